#pragma once

#include <QByteArrayView>
#include <QStringView>
#include <functional>
#include <vector>

namespace pelmora {

// The longest snippet, in characters, that a pass copies.
inline constexpr int MaxSnippetLength = 4091;

// How the code units of a byte text are to be read.
enum class ByteUnits { Utf8, Windows1252 };

struct Snippet {
    qsizetype offset = 0; // first code unit of the snippet in the text
    qsizetype size = 0;   // code units of the snippet in the text
    qsizetype length = 0; // characters as the limit counts them (UTF-16 units)
    qsizetype line = 0;   // line of the first character, from 0
    bool copied() const { return length <= MaxSnippetLength; }
};

struct PassResult {
    std::vector<Snippet> snippets; // copied and failed ones, in source order
    qint64 exported = 0; // a text of gigabytes holds more than an int counts
    qint64 failed = 0;
    bool brokenTag = false;        // a start marker with no end marker behind it
    qsizetype brokenOffset = -1;   // that start marker's first code unit
    qsizetype brokenLine = -1;     // and its line, from 0
};

// One extraction pass over a text. Each line break (CR LF, lone LF, lone CR)
// counts as the two characters CR LF in a snippet's length and ends a line;
// markers that hold CR or LF need a text whose breaks are all CR LF (they
// could match half of one). Markers match without regard to case; an empty
// marker is never found.
PassResult extractTags(QStringView text, QStringView startMarker, QStringView endMarker);
PassResult extractTags(QByteArrayView text, ByteUnits units, QStringView startMarker,
                       QStringView endMarker);

// The same passes, handing each snippet (copied or failed) to `found` as soon
// as it is met instead of collecting them: PassResult::snippets stays empty.
using SnippetFound = std::function<void(const Snippet &)>;
PassResult extractTags(QStringView text, QStringView startMarker, QStringView endMarker,
                       const SnippetFound &found);
PassResult extractTags(QByteArrayView text, ByteUnits units, QStringView startMarker,
                       QStringView endMarker, const SnippetFound &found);

// The code units a streamed text is made of.
enum class StreamUnits { Utf8, Windows1252, Utf16 };

// One pass over a text too large to hold, fed window by window in order.
// Line breaks may be CR LF, lone LF or lone CR, mixed: each counts two
// characters toward the limit and ends one line, as in a text whose breaks
// were all made CR LF (markers that hold CR or LF need such a text).
// Memory stays bounded: a window need only reach a little past what was
// already decided, and from a snippet's start only while it may be copied.
class StreamingPass {
public:
    StreamingPass(StreamUnits units, QStringView startMarker, QStringView endMarker);
    ~StreamingPass();
    StreamingPass(const StreamingPass &) = delete;
    StreamingPass &operator=(const StreamingPass &) = delete;

    // `units` point at the snippet's own units when it is copied, else null.
    using Found = std::function<void(const Snippet &, const void *units)>;

    // `data` holds units [base, base + size) of the text (bytes, or char16_t
    // for Utf16), and one unit before base unless base is 0; `final`: the
    // text ends there. Returns where the next window must begin at the
    // latest (it must again hold one unit before that).
    qint64 feed(const void *data, qint64 base, qsizetype size, bool final, const Found &found);

    // The units a window must reach past a point to decide on it; a window
    // larger than this and the longest copied snippet always moves on.
    qsizetype lookahead() const;
    bool done() const;
    // The counts and the broken tag; `snippets` stays empty.
    const PassResult &result() const;

    // A part of the pass, for threads that take the text in segments: it
    // begins at `from` (which is on line `line`) looking for a start marker
    // at or after `searchFrom`. It is done once the next start marker would
    // be looked for at or after `stop` (resumeAt() says where), or when a
    // snippet's end marker is not found before `giveUp` (unfinishedAt()
    // gives its start); or at the end of the text (reachedEnd()), or on a
    // broken tag. Call before the first feed().
    void setSegment(qint64 from, qint64 searchFrom, qint64 line, qint64 stop, qint64 giveUp);
    // Lines cost a count of the whole text: without them, snippets and the
    // broken tag get line -1, and a snippet of at most half the limit in
    // units, copied whatever it holds, length -1.
    void countNoLines();
    // The start of the snippet whose end marker is being looked for, or -1.
    qint64 openSnippet() const;
    qint64 resumeAt() const;    // -1 unless it stopped at `stop`
    qint64 unfinishedAt() const; // -1 unless it gave up
    bool reachedEnd() const;

    class Impl;

private:
    Impl *m_impl;
};

// Lines that end in units [from, to) of a text of `size` units (a lone CR
// at to - 1 is told by the unit at to).
qint64 countLineEnds(StreamUnits units, const void *data, qsizetype size, qsizetype from, qsizetype to);

// Whether a marker finds the same places in valid UTF-8 whether its bytes
// are read as UTF-8 or as Windows-1252: it is ASCII that no other character
// folds to.
bool matchesAlikeInUtf8And1252(QStringView marker);

// The longest copied snippet in units of the text.
qsizetype maxCopiedUnits(StreamUnits units);

} // namespace pelmora
