#include "segmentspass.h"

#include "segmentpool.h"
#include "utf8check.h"

#include <algorithm>
#include <limits>

namespace pelmora {

namespace {

constexpr qint64 SegmentSize = TextReader::SegmentSize;
constexpr qint64 Overrun = SegmentSize; // a guess gives up a snippet that runs on this far
constexpr qint64 TailRead = 4096;
constexpr qint64 PieceSize = qint64(128) << 10;
// What a segment's guess may hold (its snippets, their bytes or output):
// one that finds more stops there, and this thread follows up the rest,
// so the 17 segments held at most at once stay within some 26 MiB (twice
// that with their buffers' spare room).
constexpr qsizetype RecordBudget = qsizetype(3) << 19;
// This thread joins the segments and hands the snippets on: it keeps a
// core of its own. Each thread holds its segments' snippets, so their
// number is bounded whatever the machine (past some ten, more threads
// only wait for memory).
constexpr int MostWorkers = 15;
constexpr qint64 Never = std::numeric_limits<qint64>::max();

StreamUnits streamUnitsOf(TextEncoding encoding)
{
    return encoding == TextEncoding::Windows1252 ? StreamUnits::Windows1252 : StreamUnits::Utf8;
}

// What a run of the pass over a segment leaves in its record.
void noteEnd(const StreamingPass &pass, bool more, qint64 searchFrom, qint64 readTo, SegmentRecord &rec)
{
    rec.searchFrom = searchFrom;
    rec.resume = pass.resumeAt();
    rec.unfinished = pass.unfinishedAt();
    rec.reachedEnd = pass.reachedEnd() || (!pass.done() && !more);
    rec.broken = pass.result().brokenTag;
    rec.brokenAt = pass.result().brokenOffset;
    rec.brokenLine = pass.result().brokenLine;
    rec.readEnd = readTo;
    if (rec.fullAt >= 0) {
        // The rest is followed up like a snippet that runs on.
        rec.unfinished = rec.fullAt;
        rec.resume = -1;
        rec.reachedEnd = rec.broken = false;
    }
}

} // namespace

SegmentsPass::SegmentsPass(const SegmentedText &text, QStringView startMarker, QStringView endMarker,
                           PassSink &sink)
    : m_text(text), m_units(streamUnitsOf(text.encoding)), m_start(startMarker), m_end(endMarker), m_sink(sink),
      m_inFile{text.skip, text.encoding, sink.wantsLengths()}, m_count((text.size + SegmentSize - 1) / SegmentSize)
{
}

SegmentsPass::~SegmentsPass() = default;

// Runs the pass over [span.from, ...) until it is done; hands each snippet
// and its units to `take`. With `span.check`, checks the segment's UTF-8.
void SegmentsPass::runSegment(const Span &span, SegmentRecord &rec, const Take &take)
{
    StreamingPass pass(m_units, m_start, m_end);
    pass.setSegment(span.from, span.searchFrom, span.line, span.stop, span.giveUp);
    const bool lines = m_sink.wantsLines();
    if (!lines)
        pass.countNoLines();
    const Reusable<Units<uchar>>::Lease lease(m_windows);
    Units<uchar> &window = *lease;
    window.clear();
    // An open snippet is kept whole while it may be copied.
    window.reserve(size_t(2 * PieceSize + TextReader::ReadSize + maxCopiedUnits(StreamUnits::Utf8) + pass.lookahead())
                   + 128);
    // Three bytes around the segment more: its sequences may begin or end
    // beyond it.
    qint64 winStart = alignedStart(window.data(), span.from, 3);
    qint64 base = span.from;
    qint64 readTo = winStart;
    const auto readMore = [&](qint64 n) {
        n = std::min(n, m_text.size - readTo);
        const size_t at = window.size();
        window.resize(at + size_t(n));
        const qint64 got = readFullyAt(m_text.source, m_text.skip + readTo,
                                       reinterpret_cast<char *>(window.data() + at), n, m_text.name);
        window.resize(at + size_t(got));
        readTo += got;
        if (got < n)
            rec.fileEnd = readTo;
        return got == n && readTo < m_text.size;
    };
    // The segment and three bytes behind it in pieces that stay in the
    // processor's cache (the last at least three bytes long); past it a pass
    // mostly needs only a marker's length more to finish: read on in steps
    // that start small.
    const auto nextRead = [&] {
        const qint64 left = span.stop + 3 - readTo;
        return left > 2 * PieceSize ? PieceSize
               : left > 0           ? left
                                    : std::clamp<qint64>(readTo - span.stop, TailRead, TextReader::ReadSize);
    };
    SegmentCheck segmentCheck(span.from, span.stop);
    qint64 linesTo = span.from; // lines that end before it are counted
    bool more = true;
    for (;;) {
        const qint64 readFrom = readTo;
        more = readMore(nextRead());
        if (span.check && !segmentCheck.done())
            segmentCheck.feed(window.data() + (readFrom - winStart), readFrom, readTo,
                              readTo >= span.stop + 3 || !more);
        if (lines && linesTo < span.stop) {
            // A CR at the end is lone or not by the byte behind it.
            const qint64 to = std::min(span.stop, more ? readTo - 1 : readTo);
            rec.breaks += countLineEnds(m_units, window.data(), qsizetype(window.size()),
                                        qsizetype(linesTo - winStart), qsizetype(to - winStart));
            linesTo = std::max(linesTo, to);
        }
        const qsizetype at = qsizetype(base - winStart);
        const qint64 keep = pass.feed(window.data() + at, base, qsizetype(window.size()) - at, !more,
                                      [&](const Snippet &sn, const void *u) { take(sn, static_cast<const uchar *>(u)); });
        if (pass.done() || !more || rec.fullAt >= 0)
            break;
        // Whole lines of 64 bytes go, so the reads stay lined up.
        const qint64 drop = winStart + (std::max<qint64>(keep - 1 - winStart, 0) & ~qint64(63));
        window.dropFront(size_t(drop - winStart));
        winStart = drop;
        base = keep;
    }
    rec.checked = segmentCheck.done();
    rec.valid = segmentCheck.valid();
    noteEnd(pass, more, span.searchFrom, readTo, rec);
}

// On a worker: the guess over segment i.
void SegmentsPass::guess(qint64 i)
{
    SegmentRecord &rec = m_records[size_t(i - m_first)];
    const qint64 a = i * SegmentSize;
    {
        std::lock_guard lock(m_keptMutex);
        if (!m_kept.empty()) {
            rec.snippets = std::move(m_kept.back().snippets);
            rec.output = std::move(m_kept.back().output);
            rec.outputAt = std::move(m_kept.back().outputAt);
            m_kept.pop_back();
        }
    }
    try {
        runSegment({a, a, 0, std::min(m_text.size, a + SegmentSize), a + SegmentSize + Overrun, m_sink.checksEncoding()},
                   rec, [&](const Snippet &sn, const uchar *u) { recordSnippet(rec, sn, u); });
    } catch (const Error &e) {
        rec.failure = e.text();
    }
}

void SegmentsPass::recordSnippet(SegmentRecord &rec, const Snippet &sn, const uchar *units)
{
    if (rec.fullAt >= 0)
        return;
    m_sink.record(rec, sn, m_inFile(sn, reinterpret_cast<const char *>(units), 0));
    const qsizetype held =
        qsizetype(rec.snippets.size() * sizeof(Snippet) + rec.outputAt.size() * sizeof(qsizetype)) + rec.bytes.size()
        + rec.output.size();
    if (held > RecordBudget)
        rec.fullAt = sn.offset + sn.size;
}

// Waits for a segment; notes what its check found.
SegmentRecord &SegmentsPass::waitFor(qint64 i)
{
    m_pool->waitFor(size_t(i - m_first), false);
    SegmentRecord &rec = m_records[size_t(i - m_first)];
    if (!rec.failure.isEmpty())
        throw Error(rec.failure);
    m_sink.noteSegment(size_t(i), rec);
    return rec;
}

// The first guessed search that began at or before `pos` and found its
// start marker at or behind it: past the snippets held, the tail, if any,
// then where the guess ended (a broken tag, a snippet that runs on, or
// none); the number of snippets held + 2 where none does.
size_t SegmentsPass::meeting(const SegmentRecord &rec, qint64 pos) const
{
    const size_t held = rec.snippets.size();
    const bool tail = rec.tailStart >= 0;
    qint64 searchFrom = rec.searchFrom;
    for (size_t j = 0; j <= held + tail; ++j) {
        const qint64 start = j < held              ? rec.snippets[j].offset
                             : tail && j == held   ? rec.tailStart
                             : rec.broken          ? rec.brokenAt
                             : rec.unfinished >= 0 ? rec.unfinished
                                                   : Never;
        if (searchFrom <= pos && pos <= start)
            return j;
        searchFrom = j < held ? rec.snippets[j].offset + rec.snippets[j].size : rec.tailEnd;
    }
    return held + 2;
}

// While the encoding is a guess, a segment's guess is kept only as both
// encodings would give it: it holds to the segment's end, every byte its
// pass looked at is valid UTF-8 (then Windows-1252 finds the same markers),
// and no copy depends on the count of characters.
bool SegmentsPass::keepsGuess(qint64 i, const SegmentRecord &rec, size_t from)
{
    bool alike = from != rec.snippets.size() + 2 && rec.unfinished < 0 && !rec.mixed && rec.checked && rec.valid;
    const qint64 last = std::min(m_count - 1, (rec.readEnd - 1) / SegmentSize);
    for (qint64 j = i + 1; alike && j <= last; ++j) {
        const SegmentRecord &next = waitFor(j);
        alike = next.checked && next.valid;
    }
    return alike;
}

void SegmentsPass::deliver(const Snippet &sn, const uchar *units, FilePassResult &result)
{
    const FileSnippet f = m_inFile(sn, reinterpret_cast<const char *>(units), 0);
    ++(f.copied ? result.exported : result.failed);
    m_sink.take(f);
}

// Hands on segment i's part of the true pass.
SegmentsPass::Step SegmentsPass::join(qint64 i, SegmentPlace &place, FilePassResult &result)
{
    SegmentRecord &rec = waitFor(i);
    const qint64 a = i * SegmentSize;
    const qint64 b = std::min(m_text.size, a + SegmentSize);
    const qint64 breaks = rec.breaks;
    if (place.pos < b) {
        const size_t from = meeting(rec, place.pos);
        if (m_sink.checksEncoding() && !keepsGuess(i, rec, from)) {
            place.segment = i;
            return Step::Stopped;
        }
        const auto deliverHere = [&](const Snippet &sn, const uchar *u) { deliver(sn, u, result); };
        SegmentRecord own;
        const SegmentRecord *used = &rec;
        qint64 usedLineBase = place.lineBase;
        if (from == rec.snippets.size() + 2 || rec.unfinished >= 0) {
            // No guess holds, or a snippet runs on past it: this thread runs
            // the pass over the segment from there.
            if (from != rec.snippets.size() + 2)
                m_sink.takeRecord(rec, from, place.lineBase, m_inFile, result);
            const qint64 searchFrom = from == rec.snippets.size() + 2 ? place.pos : rec.unfinished;
            runSegment({a, searchFrom, place.lineBase, b, Never, false}, own, deliverHere);
            used = &own;
            usedLineBase = 0;
        } else {
            m_sink.takeRecord(rec, from, place.lineBase, m_inFile, result);
        }
        if (used->broken) {
            result.brokenTag = true;
            result.brokenOffset = m_text.skip + used->brokenAt;
            result.brokenLine = used->brokenLine < 0 ? -1 : usedLineBase + used->brokenLine;
        }
        if (used->broken || used->reachedEnd)
            return Step::Ended;
        place.pos = std::max(place.pos, used->resume);
    }
    place.lineBase += breaks;
    recycle(rec);
    return Step::Next;
}

void SegmentsPass::recycle(SegmentRecord &rec)
{
    rec.snippets.clear();
    rec.output.clear();
    rec.outputAt.clear();
    {
        std::lock_guard lock(m_keptMutex);
        m_kept.push_back({std::move(rec.snippets), std::move(rec.output), std::move(rec.outputAt)});
    }
    rec = SegmentRecord(); // frees the rest
}

bool SegmentsPass::run(SegmentPlace &place, FilePassResult &result)
{
    m_first = place.segment;
    if (m_first >= m_count)
        return true;
    m_records = std::vector<SegmentRecord>(size_t(m_count - m_first));
    const int workers = std::clamp(m_text.executor.workers(), 1, MostWorkers);
    SegmentPool pool(m_text.executor, size_t(m_count - m_first), {size_t(workers) + 2, workers},
                     [this](size_t k) { guess(m_first + qint64(k)); });
    m_pool = &pool;
    for (qint64 i = m_first; i < m_count; ++i) {
        const Step step = join(i, place, result);
        if (step != Step::Next) {
            m_pool = nullptr;
            return step == Step::Ended;
        }
    }
    m_pool = nullptr;
    return true;
}

} // namespace pelmora
