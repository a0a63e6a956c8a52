/*
 * Carries snippets from the segments' threads to the thread that runs the pass. record() fills a
 * segment's record while that segment is searched; takeRecord() later hands on the part from a
 * given snippet on and adds it to the counts. Snippets that come through take() need no record.
 * The checking sink adds notes on the encoding and leaves the rest to the sink it wraps.
 */
#include "sink.h"

#include "utf8check.h"

#include <algorithm>

namespace pelmora {

namespace {

// A formatting guess keeps its first snippets apart and only counts the
// rest (the true pass meets a guess early on).
constexpr size_t KeptSnippets = 4096;
// A segment's output handed on by itself: copying it would hold up every
// thread.
constexpr qsizetype OwnPart = qsizetype(64) << 10;

} // namespace

void CollectSink::record(SegmentRecord &rec, const Snippet &sn, const FileSnippet &f)
{
    rec.snippets.push_back(sn);
    if (f.copied)
        rec.bytes.append(f.bytes);
}

void CollectSink::takeRecord(const SegmentRecord &rec, size_t from, qint64 lineBase, const SnippetInFile &inFile,
                             FilePassResult &result)
{
    // The bytes of copied snippets lie end to end, so the offset must move past those before
    // `from` too. With copied sizes 5 and 7 and a failed snippet between them, the third one's
    // bytes start at 5.
    qsizetype at = 0;
    for (size_t j = 0; j < rec.snippets.size(); ++j) {
        const Snippet &sn = rec.snippets[j];
        if (j >= from) {
            const FileSnippet f = inFile(sn, rec.bytes.constData() + at, lineBase);
            ++(f.copied ? result.exported : result.failed);
            m_found(f);
        }
        at += sn.copied() ? sn.size : 0;
    }
}

void FormatSink::handOnWhenFull()
{
    if (m_out.size() >= TextReader::OutputPart)
        m_handOn({});
}

void FormatSink::take(const FileSnippet &snippet)
{
    FileSnippet lean = snippet;
    lean.length = -1;
    m_format(m_out, lean);
    handOnWhenFull();
}

void FormatSink::record(SegmentRecord &rec, const Snippet &sn, const FileSnippet &f)
{
    // Snippet 4097 opens the tail and all later ones join it. Only the start of its output is
    // noted, so the tail can be handed on only as a whole.
    if (rec.tailStart >= 0 || rec.snippets.size() >= KeptSnippets) {
        if (rec.tailStart < 0) {
            rec.tailStart = sn.offset;
            rec.tailAt = rec.output.size();
        }
        rec.tailEnd = sn.offset + sn.size;
        ++(sn.copied() ? rec.tailCopied : rec.tailFailed);
    } else {
        rec.snippets.push_back(sn);
        // Noted before formatting, so the entry is where this snippet's own output starts.
        rec.outputAt.push_back(rec.output.size());
    }
    m_format(rec.output, f);
}

void FormatSink::takeRecord(const SegmentRecord &rec, size_t from, qint64 lineBase, const SnippetInFile &inFile,
                            FilePassResult &result)
{
    Q_UNUSED(lineBase);
    Q_UNUSED(inFile);
    const size_t held = rec.snippets.size();
    const bool tail = rec.tailStart >= 0;
    // A `from` below `held` takes the snippets from there and the tail, one equal to `held` only
    // the tail, a greater one nothing. With 10 held, no tail, `from` 4 and 5 copied, 1 counts as
    // failed.
    const size_t first = std::min(from, held);
    const auto copied = std::count_if(rec.snippets.begin() + qsizetype(first), rec.snippets.end(),
                                      [](const Snippet &sn) { return sn.copied(); });
    const bool withTail = tail && from <= held;
    result.exported += qint64(copied) + (withTail ? rec.tailCopied : 0);
    result.failed += qint64(held - first) - qint64(copied) + (withTail ? rec.tailFailed : 0);
    const QByteArrayView part = from < held ? rec.output.view().sliced(rec.outputAt[from])
                                : withTail  ? rec.output.view().sliced(rec.tailAt)
                                            : QByteArrayView();
    if (part.size() >= OwnPart) {
        m_handOn(part);
    } else {
        m_out.append(part);
        handOnWhenFull();
    }
}

// Adds to the length the bytes beyond the text's UTF-16 units: ten bytes with one two-byte
// character make nine units, so one is added.
void CheckingSink::record(SegmentRecord &rec, const Snippet &sn, const FileSnippet &f)
{
    // Windows-1252 counts every byte a character.
    if (sn.length >= 0 && sn.copied()
        && sn.size + (sn.length - utf16Units(reinterpret_cast<const uchar *>(f.bytes.data()), sn.size))
               > MaxSnippetLength)
        rec.mixed = true;
    m_inner.record(rec, sn, f);
}

void CheckingSink::noteSegment(size_t i, const SegmentRecord &rec)
{
    m_known[i] = !rec.checked ? 0 : rec.valid ? 1 : 2;
    // -1 stands for no end met and must stay out of std::min, where it would beat every real
    // place.
    if (rec.fileEnd >= 0)
        m_fileEnd = m_fileEnd < 0 ? rec.fileEnd : std::min(m_fileEnd, rec.fileEnd);
}

} // namespace pelmora
