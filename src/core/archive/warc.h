#pragma once

#include "core/error.h"
#include "core/reader.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace pelmora::archive {

class CompressedSource;

// Damage of an archive at a record: "record at OFFSET: REASON".
class ArchiveError : public Error {
public:
    ArchiveError(qint64 offset, const QString &reason)
        : Error(QStringLiteral("record at %1: %2").arg(offset).arg(reason)), m_offset(offset)
    {
    }
    qint64 offset() const { return m_offset; }

private:
    qint64 m_offset;
};

// Whether a (decompressed) stream's first bytes are those of a WARC file.
bool isWarc(QByteArrayView head);

// A record's header, as far as a run needs it.
struct WarcRecord {
    QByteArray type;        // WARC-Type, as written
    QByteArray uri;         // WARC-Target-URI
    QByteArray id;          // WARC-Record-ID
    QByteArray date;        // WARC-Date
    QByteArray contentType; // of the block
    qint64 contentLength = 0;
    // The record as stored: for a compressed archive, the members that
    // hold it (so that one range request fetches it); length -1 until
    // finish().
    qint64 offset = 0;
    qint64 length = -1;
};

// Reads a WARC 1.0 or 1.1 stream record by record: next() reads a header,
// block() gives its block, finish() skips what is left of it. Damage raises
// ArchiveError; after it the archive is not read on.
class WarcReader {
public:
    // `compressed`, when `source` is one: it tells the records' places as
    // stored.
    WarcReader(ByteSource &source, CompressedSource *compressed);
    ~WarcReader();
    WarcReader(const WarcReader &) = delete;
    WarcReader &operator=(const WarcReader &) = delete;

    // The next record's header; false at the end of the archive.
    bool next(WarcRecord &record);
    // The current record's block, ending where its Content-Length says; it
    // stays the reader's. A damaged stream makes it fail; failure() says why.
    ByteSource &block();
    // Skips the rest of the block and the two line breaks behind it, and
    // sets the record's length as stored.
    void finish(WarcRecord &record);
    // Where in the (decompressed) stream the next record would begin.
    qint64 position() const { return m_bufferStart + m_pos; }
    // Why the block failed, when the archive itself is damaged there.
    const std::optional<ArchiveError> &failure() const { return m_failure; }

    // The most a header may hold.
    static constexpr qsizetype HeaderLimit = qsizetype(256) << 10;

private:
    class Block;
    friend class Block;
    qsizetype ensure(qsizetype n); // bytes buffered, at least n unless at the end
    qint64 readBlock(char *data, qint64 max);
    qint64 storedOffset(qint64 at) const;
    [[noreturn]] void damage(const QString &reason);

    ByteSource &m_source;
    CompressedSource *m_compressed;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_pos = 0, m_end = 0;
    qint64 m_bufferStart = 0; // stream position of m_buffer[0]
    bool m_atEnd = false;
    qint64 m_recordStart = 0; // of the current record, in the stream
    qint64 m_blockLeft = 0;
    bool m_inRecord = false;
    std::unique_ptr<Block> m_block;
    std::optional<ArchiveError> m_failure;
    QString m_next; // damage met behind the last record, raised for the next
};

} // namespace pelmora::archive
