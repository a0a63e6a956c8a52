#pragma once

#include "error.h"
#include "executor.h"
#include "extract.h"
#include "outputbuffer.h"
#include "reader/source.h"
#include "reader/spool.h"
#include "textfile.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QFile;

namespace pelmora {

class PassSink;
struct PassMarkers;
struct SegmentedText;

// A snippet in the terms of the file it came from.
struct FileSnippet {
    qint64 line = 0;      // of its first character, from 0
    qint64 offset = 0;    // of its first byte in the file (a UTF-16 file's mark included)
    qint64 size = 0;      // its bytes in the file
    qint64 length = 0;    // characters, as the limit counts them (see pass())
    bool copied = true;   // false: over the limit
    QByteArrayView bytes; // when copied: its bytes in the file, read as `encoding` says
    QStringView text;     // when copied from a decoded text: its characters, breaks as the file holds them
    TextEncoding encoding = TextEncoding::Utf8;
    // When copied, by markers that take half of a CR LF: its first unit is
    // the LF of a CR LF that begins before it, its last the CR of one that
    // ends behind it. Such a half is the file's unit, no line break.
    bool beginsInHalfBreak = false;
    bool endsInHalfBreak = false;
};

// What a pass over a file found besides its snippets; the broken tag's
// offset is in the file's bytes.
struct FilePassResult {
    qint64 exported = 0;
    qint64 failed = 0;
    bool brokenTag = false;
    qint64 brokenOffset = -1;
    qint64 brokenLine = -1;
};

// The streaming reader: reads its source once to learn the encoding (the
// reading rule needs all of it: is it all valid UTF-8?), keeping the text in
// memory when it is small and copying an input that cannot be read again
// (a pipe, a device) into an unnamed temporary file; then reads it once more
// for each pass. (A large text read in segments may leave that check to
// its first pass; see the formatted pass.) Memory stays bounded whatever
// the size. A file that changes meanwhile gives the snippets of the bytes
// read, never more than the first reading saw. Each pass hands on what it
// finds through a sink (reader/sink.h): collected, or formatted.
class TextReader {
public:
    // `name` is used in messages. Raises Error naming it and the reason when
    // the source cannot be read or copied. A large text that can be read at
    // any place is read in segments by `threads` threads (the caller's and
    // the workers of an executor of its own), or by the caller's thread and
    // the workers of `executor`, which the run shares.
    // `forced`: the encoding it is read in, whatever the reading rule says;
    // `carried`: the one its carrier declares (a web archive record's HTTP
    // charset), which the rule takes before the page's own declaration.
    TextReader(std::unique_ptr<ByteSource> source, const QString &name, int threads = 1,
               std::optional<TextEncoding> forced = std::nullopt, std::optional<TextEncoding> carried = std::nullopt);
    TextReader(std::unique_ptr<ByteSource> source, const QString &name, Executor &executor,
               std::optional<TextEncoding> forced = std::nullopt, std::optional<TextEncoding> carried = std::nullopt);
    ~TextReader();
    TextReader(const TextReader &) = delete;
    TextReader &operator=(const TextReader &) = delete;

    TextEncoding encoding();
    bool heldInMemory() const { return m_inMemory; }
    qint64 size();

    using Found = std::function<void(const FileSnippet &)>;
    // One pass from the start of the text. Raises Error when reading fails.
    // Without `lines` the snippets' lines may be -1 (they cost a count of the
    // whole text), and so may the lengths of snippets too short to fail; a
    // broken tag's line is always given.
    FilePassResult pass(QStringView startMarker, QStringView endMarker, const Found &found, bool lines = true);

    // Appends a snippet's output to a buffer. It is given no line and no
    // length (-1), and may run on several threads at once, each with a
    // buffer of its own. It must treat UTF-8 and Windows-1252 alike: the
    // first pass over a large text may format before it knows which it is.
    using Format = std::function<void(OutputBuffer &out, const FileSnippet &)>;
    // The same pass, its snippets formatted in order: the threads of a large
    // text format their segments side by side. `handOn(part)` takes what
    // `out` holds, then `part`: it is called with no part whenever `out`
    // holds OutputPart bytes or more, and with a thread's large part
    // (handed on without a copy). It may empty `out`.
    using HandOn = std::function<void(QByteArrayView part)>;
    FilePassResult pass(QStringView startMarker, QStringView endMarker, const Format &format, OutputBuffer &out,
                        const HandOn &handOn);

    // Bytes read at once; a text of at most this size is read only once.
    static constexpr qint64 BlockSize = qint64(1) << 20;
    // Bytes read at once from a larger text: they stay in the processor's
    // cache while they are checked and searched.
    static constexpr qint64 ReadSize = qint64(256) << 10;
    // The part of a large text one thread takes at a time.
    static constexpr qint64 SegmentSize = qint64(512) << 10;
    // Formatted output gathered before it is handed on.
    static constexpr qsizetype OutputPart = qsizetype(1) << 20;

private:
    void startInSegments(qint64 size);
    void settle();
    void checkSegments(const std::vector<char> &known);
    FilePassResult run(QStringView startMarker, QStringView endMarker, PassSink &sink);
    FilePassResult streamPass(const PassMarkers &markers, PassSink &sink);
    FilePassResult parallelPass(QStringView startMarker, QStringView endMarker, PassSink &sink);
    SegmentedText segmentedText();
    qint64 linesBefore(qint64 textBytes);
    bool parallel() const;

    void firstReading();
    void decide(bool validUtf8, const std::function<bool()> &iso2022Jp);
    bool fileHoldsIso2022JpEscapes();
    void start();
    // Threads that take part: the caller's and the executor's workers.
    int threads() const;
    Executor &executor();
    // Where the passes read: the source, or its copy.
    ByteSource &text() const;

    std::unique_ptr<ByteSource> m_source;
    std::unique_ptr<Spool> m_spool; // the copy, when the source cannot be read again
    QString m_name;
    QByteArray m_head;  // its first bytes, for the mark and a declared encoding
    QByteArray m_whole; // the text, when it fits in one block
    bool m_inMemory = false;
    qint64 m_size = 0;  // bytes the first reading saw
    int m_ownThreads = 1;                  // threads of an executor made when first needed
    std::unique_ptr<Executor> m_ownExecutor;
    Executor *m_executor = nullptr;
    TextEncoding m_encoding = TextEncoding::Utf8;
    std::optional<TextEncoding> m_forced;
    std::optional<TextEncoding> m_carried;
    // The encoding declared for the text: by its carrier, else in its first bytes.
    std::optional<TextEncoding> declared() const;
    bool m_decoded = false; // read through the decoder, not as bytes or UTF-16 units
    bool m_pending = false; // UTF-8 is a guess until a check of the whole text
};

} // namespace pelmora
