#pragma once

#include "core/reader.h"
#include "segmentrecord.h"

#include <vector>

namespace pelmora {

// What a pass looks for; `makeBreaks`: the markers hold a line break, so
// every lone CR and LF is made CR LF first.
struct PassMarkers {
    QStringView start;
    QStringView end;
    bool makeBreaks = false;
};

// Where a pass hands on what it finds, as a search hands its matches to a
// printer: in the text's order, on the thread that runs the pass. The
// threads of a large text search its segments ahead, each keeping what it
// finds in a record until the segment's turn; the sink says what a record
// keeps and how it is handed on.
class PassSink {
public:
    virtual ~PassSink() = default;
    // Whether the snippets need their lines (they cost a count of the text).
    virtual bool wantsLines() const = 0;
    // Whether they need their lengths.
    virtual bool wantsLengths() const = 0;
    // A snippet, in order.
    virtual void take(const FileSnippet &snippet) = 0;
    // On a segment's thread: keeps a snippet its guess found (`f` made of it).
    virtual void record(SegmentRecord &rec, const Snippet &sn, const FileSnippet &f) = 0;
    // Hands on what a segment's guess kept from its snippet `from` on, the
    // lines counted from `lineBase`, and counts them into `result`.
    virtual void takeRecord(const SegmentRecord &rec, size_t from, qint64 lineBase, const SnippetInFile &inFile,
                            FilePassResult &result) = 0;
    // While the encoding is a guess (CheckingSink): the segment's check.
    virtual bool checksEncoding() const { return false; }
    virtual void noteSegment(size_t i, const SegmentRecord &rec)
    {
        Q_UNUSED(i);
        Q_UNUSED(rec);
    }
};

// Hands each snippet to a function, with its bytes.
class CollectSink final : public PassSink {
public:
    CollectSink(const TextReader::Found &found, bool lines) : m_found(found), m_lines(lines) {}
    bool wantsLines() const override { return m_lines; }
    bool wantsLengths() const override { return true; }
    void take(const FileSnippet &snippet) override { m_found(snippet); }
    void record(SegmentRecord &rec, const Snippet &sn, const FileSnippet &f) override;
    void takeRecord(const SegmentRecord &rec, size_t from, qint64 lineBase, const SnippetInFile &inFile,
                    FilePassResult &result) override;

private:
    const TextReader::Found &m_found;
    const bool m_lines;
};

// Formats each snippet into the output, handed on in parts; a segment's
// thread formats its own snippets, so this thread only appends their output.
class FormatSink final : public PassSink {
public:
    FormatSink(const TextReader::Format &format, OutputBuffer &out, const TextReader::HandOn &handOn)
        : m_format(format), m_out(out), m_handOn(handOn)
    {
    }
    bool wantsLines() const override { return false; }
    bool wantsLengths() const override { return false; }
    void take(const FileSnippet &snippet) override;
    void record(SegmentRecord &rec, const Snippet &sn, const FileSnippet &f) override;
    void takeRecord(const SegmentRecord &rec, size_t from, qint64 lineBase, const SnippetInFile &inFile,
                    FilePassResult &result) override;

private:
    void handOnWhenFull();

    const TextReader::Format &m_format;
    OutputBuffer &m_out;
    const TextReader::HandOn &m_handOn;
};

// While the encoding is a guess (valid UTF-8, or Windows-1252): hands all on
// to another sink, and notes what the segments' checks found (`known`:
// 0 not read whole, 1 valid UTF-8, 2 not), so that the check of the whole
// text reads only the others. A snippet whose copy only the count of
// characters decides (UTF-8 counts fewer than Windows-1252) marks its
// segment `mixed`.
class CheckingSink final : public PassSink {
public:
    CheckingSink(PassSink &inner, size_t segments) : m_inner(inner), m_known(segments, 0) {}
    bool wantsLines() const override { return m_inner.wantsLines(); }
    bool wantsLengths() const override { return m_inner.wantsLengths(); }
    void take(const FileSnippet &snippet) override { m_inner.take(snippet); }
    void record(SegmentRecord &rec, const Snippet &sn, const FileSnippet &f) override;
    void takeRecord(const SegmentRecord &rec, size_t from, qint64 lineBase, const SnippetInFile &inFile,
                    FilePassResult &result) override
    {
        m_inner.takeRecord(rec, from, lineBase, inFile, result);
    }
    bool checksEncoding() const override { return true; }
    void noteSegment(size_t i, const SegmentRecord &rec) override;

    const std::vector<char> &known() const { return m_known; }
    // Where a read met the end of the file, if one did (-1).
    qint64 fileEnd() const { return m_fileEnd; }

private:
    PassSink &m_inner;
    std::vector<char> m_known;
    qint64 m_fileEnd = -1;
};

} // namespace pelmora
