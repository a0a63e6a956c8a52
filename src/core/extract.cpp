#include "extract.h"

#include "match.h"
#include "simd.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace pelmora {

namespace {

using namespace match;

// ---- Line breaks -------------------------------------------------------------------

// Line feeds and carriage returns in [0, n), and how many of the CRs an LF
// follows (the unit behind the stretch is `after`), in one sweep of vector
// lanes: a search per CR would cost a call for every line of a CR LF text.
struct CrCounts {
    qint64 lf = 0;
    qint64 cr = 0;
    qint64 pairs = 0;
};

template <typename Unit>
CrCounts countCarriageReturns(const Unit *p, qsizetype n, Unit after)
{
    CrCounts c;
    qsizetype i = 0;
#ifdef PELMORA_SSE2
    constexpr qsizetype lanes = 16 / sizeof(Unit);
    constexpr bool bytes = sizeof(Unit) == 1;
    const __m128i cr = bytes ? _mm_set1_epi8('\r') : _mm_set1_epi16('\r');
    const __m128i lf = bytes ? _mm_set1_epi8('\n') : _mm_set1_epi16('\n');
    const auto equal = [](__m128i a, __m128i b) { return bytes ? _mm_cmpeq_epi8(a, b) : _mm_cmpeq_epi16(a, b); };
    const auto sub = [](__m128i a, __m128i b) { return bytes ? _mm_sub_epi8(a, b) : _mm_sub_epi16(a, b); };
    const auto sum = [](__m128i counts) -> qint64 {
        if (bytes) {
            const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
            return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
        }
        __m128i sums = _mm_madd_epi16(counts, _mm_set1_epi16(1));
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
        return _mm_cvtsi128_si32(sums);
    };
    // A block reads one unit past itself, for the LF behind its last CR.
    while (n - i > lanes) {
        const qsizetype blocks = std::min<qsizetype>((n - i - 1) / lanes, bytes ? 255 : 32767);
        __m128i lfs = _mm_setzero_si128();
        __m128i crs = _mm_setzero_si128();
        __m128i pairs = _mm_setzero_si128();
        for (qsizetype b = 0; b < blocks; ++b, i += lanes) {
            const __m128i v = load(p + i);
            const __m128i isCr = equal(v, cr);
            lfs = sub(lfs, equal(v, lf));
            crs = sub(crs, isCr);
            pairs = sub(pairs, _mm_and_si128(isCr, equal(load(p + i + 1), lf)));
        }
        c.lf += sum(lfs);
        c.cr += sum(crs);
        c.pairs += sum(pairs);
    }
#endif
    for (; i < n; ++i) {
        c.lf += p[i] == Unit('\n');
        if (p[i] != Unit('\r'))
            continue;
        ++c.cr;
        c.pairs += (i + 1 < n ? p[i + 1] : after) == Unit('\n');
    }
    return c;
}

// What the breaks of a stretch [a, b) of the text add up to, as if every
// break were CR LF: each lone LF or lone CR counts one unit more, and each
// LF or lone CR ends a line. Whether a CR at b - 1 is lone, or an LF at a,
// depends on the units around the stretch: `before` and `after` (0 where
// the text has none), so that stretches side by side add up.
struct BreakCounts {
    qint64 extra = 0;
    qint64 lines = 0;
};

template <typename Codec>
BreakCounts countBreaks(const typename Codec::Unit *p, qsizetype a, qsizetype b, typename Codec::Unit before,
                        typename Codec::Unit after)
{
    using Unit = typename Codec::Unit;
    BreakCounts c;
    if (a >= b)
        return c;
    const CrCounts crs = countCarriageReturns<Unit>(p + a, b - a, after);
    const qint64 lf = crs.lf;
    const qint64 cr = crs.cr;
    const qint64 pairs = crs.pairs;
    // An LF at a whose CR lies before the stretch belongs to a pair too.
    const qint64 lfPaired = (pairs - (b > a && p[b - 1] == Unit('\r') && after == Unit('\n')))
                            + (p[a] == Unit('\n') && before == Unit('\r'));
    const qint64 loneCr = cr - pairs;
    const qint64 loneLf = lf - lfPaired;
    c.extra = loneCr + loneLf;
    c.lines = lf + loneCr;
    return c;
}

// ---- The pass ----------------------------------------------------------------------

struct StreamingPassBase {
    virtual ~StreamingPassBase() = default;
    virtual qint64 feed(const void *data, qint64 base, qsizetype size, bool final,
                        const StreamingPass::Found &found) = 0;
    virtual qsizetype lookahead() const = 0;
    virtual bool done() const = 0;
    virtual const PassResult &result() const = 0;
    virtual void setSegment(qint64 from, qint64 searchFrom, qint64 line, qint64 stop, qint64 giveUp) = 0;
    virtual void countNoLines() = 0;
    virtual qint64 openSnippet() const = 0;
    virtual qint64 resumeAt() const = 0;
    virtual qint64 unfinishedAt() const = 0;
    virtual bool reachedEnd() const = 0;
};

// The pass of the rules, window by window: find a start marker from `pos`,
// then the end marker from the start marker's own first unit; a snippet runs
// through that end marker; the next search begins right behind it.
template <typename Codec>
class StreamPass final : public StreamingPassBase {
    using Unit = typename Codec::Unit;

public:
    StreamPass(QStringView startMarker, QStringView endMarker, qsizetype copyBound)
        : m_start(startMarker), m_end(endMarker), m_copyBound(copyBound)
    {
        // One unit more for a break: is a CR lone?
        m_lookahead = std::max(m_start.lookahead(), m_end.lookahead()) + unitsPerChar<Codec>() + 1;
    }

    qsizetype lookahead() const override { return m_lookahead; }
    bool done() const override { return m_state == Done; }
    const PassResult &result() const override { return m_result; }

    qint64 feed(const void *data, qint64 base, qsizetype n, bool final, const StreamingPass::Found &found) override
    {
        const Unit *p = static_cast<const Unit *>(data);
        // Decisions are made only on what the window shows whole: a match or
        // a break that begins before `limit` ends inside the window.
        const qsizetype limit = final ? n : std::max<qsizetype>(0, n - m_lookahead);
        const auto unitAt = [&](qint64 at) -> Unit {
            const qint64 i = at - base;
            return i >= -1 && i < n && at >= 0 && (i >= 0 || base > 0) ? p[i] : Unit(0);
        };
        const auto breaks = [&](qint64 from, qint64 to) {
            return countBreaks<Codec>(p, qsizetype(from - base), qsizetype(to - base), unitAt(from - 1), unitAt(to));
        };
        while (m_state != Done) {
            if (m_state == SeekStart) {
                if (!final && m_pos > base + limit) {
                    // A segment that begins its search further on than this
                    // window decides: its lines are counted on the way there,
                    // and a window never has to jump.
                    const qint64 to = base + limit;
                    if (m_countLines && to > m_linePos) {
                        m_line += breaks(m_linePos, to).lines;
                        m_linePos = to;
                    }
                    return std::max(to, m_linePos);
                }
                qint64 startEnd;
                const qint64 s = m_start.find(p, base, n, limit, m_pos, final, &startEnd);
                if (s >= m_stop) { // nothing starts in [m_pos, m_stop)
                    m_resume = std::max(m_pos, m_stop);
                    m_state = Done;
                    break;
                }
                if (s < 0) {
                    if (final) {
                        m_reachedEnd = true;
                        m_state = Done;
                        break;
                    }
                    // Nothing starts before the limit: count the lines up
                    // to it and come back there.
                    const qint64 to = std::max(m_pos, m_start.undecided(base, limit));
                    if (to >= m_stop) {
                        m_resume = std::max(m_pos, m_stop);
                        m_state = Done;
                        break;
                    }
                    if (m_countLines)
                        m_line += breaks(m_linePos, to).lines;
                    m_linePos = m_pos = to;
                    return m_pos;
                }
                m_s = s;
                if (m_countLines)
                    m_line += breaks(m_linePos, m_s).lines;
                m_linePos = m_s;
                m_endFrom = m_s;
                m_counted = m_s;
                m_extra = 0;
                m_snippetLines = 0;
                m_units = 0;
                m_state = SeekEnd;
            }
            qint64 stop;
            if (m_end.find(p, base, n, limit, m_endFrom, final, &stop) < 0) {
                if (final) {
                    m_result.brokenTag = true;
                    m_result.brokenOffset = m_s;
                    m_result.brokenLine = m_countLines ? m_line : -1;
                    m_state = Done;
                    break;
                }
                m_endFrom = std::max(m_endFrom, m_end.undecided(base, limit));
                if (m_endFrom >= m_giveUp) {
                    m_unfinished = m_s;
                    m_state = Done;
                    break;
                }
                if (m_endFrom - m_s <= m_copyBound)
                    return m_s; // may still be copied: keep it whole
                // Too long to be copied whatever follows: count as it goes.
                count(p, base, m_counted, m_endFrom, breaks);
                return m_counted;
            }
            Snippet snippet;
            snippet.offset = m_s;
            snippet.size = stop - m_s;
            snippet.line = m_countLines ? m_line : -1;
            if (!m_countLines && m_counted == m_s && 2 * snippet.size <= MaxSnippetLength) {
                // No unit counts more than two: it is copied whatever it
                // holds, and a pass without lines is not asked its length.
                snippet.length = -1;
            } else {
                count(p, base, m_counted, stop, breaks);
                snippet.length = m_units + m_extra;
                // A text that changed under the reader may be no valid
                // UTF-8 any more and count short: never copy past what is held.
                if (snippet.size > m_copyBound)
                    snippet.length = std::max<qsizetype>(snippet.length, MaxSnippetLength + 1);
            }
            ++(snippet.copied() ? m_result.exported : m_result.failed);
            found(snippet, snippet.copied() ? static_cast<const void *>(p + (m_s - base)) : nullptr);
            m_line += m_snippetLines;
            m_linePos = stop;
            // Resume right behind the snippet, so a start marker that follows
            // it directly is found too; always move on, so the pass ends.
            m_pos = std::max(stop, m_s + 1);
            m_state = SeekStart;
        }
        return base + n;
    }

    void setSegment(qint64 from, qint64 searchFrom, qint64 line, qint64 stop, qint64 giveUp) override
    {
        m_linePos = from;
        m_pos = searchFrom;
        m_line = line;
        m_stop = stop;
        m_giveUp = giveUp;
    }
    void countNoLines() override { m_countLines = false; }
    qint64 openSnippet() const override { return m_state == SeekEnd ? m_s : -1; }
    qint64 resumeAt() const override { return m_resume; }
    qint64 unfinishedAt() const override { return m_unfinished; }
    bool reachedEnd() const override { return m_reachedEnd; }

private:
    template <typename Breaks>
    void count(const Unit *p, qint64 base, qint64 from, qint64 to, const Breaks &breaks)
    {
        if (to <= from)
            return;
        m_units += Codec::utf16Length(p + (from - base), qsizetype(to - from));
        const BreakCounts b = breaks(from, to);
        m_extra += b.extra;
        m_snippetLines += b.lines;
        m_counted = to;
    }

    enum State { SeekStart, SeekEnd, Done };

    MarkerSearch<Codec> m_start;
    MarkerSearch<Codec> m_end;
    const qsizetype m_copyBound;
    qsizetype m_lookahead = 0;
    PassResult m_result;
    State m_state = SeekStart;
    qint64 m_pos = 0;      // where the next start marker is looked for
    qint64 m_line = 0;     // the line of m_linePos
    qint64 m_linePos = 0;
    qint64 m_s = 0;        // the snippet's start
    qint64 m_endFrom = 0;  // where its end marker is looked for
    qint64 m_counted = 0;  // [m_s, m_counted) is counted in:
    qint64 m_units = 0;
    qint64 m_extra = 0;
    qint64 m_snippetLines = 0;
    qint64 m_stop = std::numeric_limits<qint64>::max();
    qint64 m_giveUp = std::numeric_limits<qint64>::max();
    qint64 m_resume = -1;
    qint64 m_unfinished = -1;
    bool m_reachedEnd = false;
    bool m_countLines = true;
};

std::unique_ptr<StreamingPassBase> makePass(StreamUnits units, QStringView start, QStringView end)
{
    const qsizetype bound = maxCopiedUnits(units);
    switch (units) {
    case StreamUnits::Utf8:
        return std::make_unique<StreamPass<Utf8Codec>>(start, end, bound);
    case StreamUnits::Windows1252:
        return std::make_unique<StreamPass<Cp1252Codec>>(start, end, bound);
    case StreamUnits::Utf16:
        break;
    }
    return std::make_unique<StreamPass<Utf16Codec>>(start, end, bound);
}

PassResult wholePass(StreamUnits units, const void *data, qsizetype n, QStringView start, QStringView end,
                     const SnippetFound *found)
{
    // A match takes at least a unit of the text for each UTF-16 unit of the
    // marker: a longer one is never found, so its search is never built.
    const auto fitting = [n](QStringView marker) { return marker.size() > n ? QStringView() : marker; };
    const auto pass = makePass(units, fitting(start), fitting(end));
    PassResult collected;
    pass->feed(data, 0, n, true, [&](const Snippet &s, const void *) {
        if (found)
            (*found)(s);
        else
            collected.snippets.push_back(s);
    });
    PassResult result = pass->result();
    result.snippets = std::move(collected.snippets);
    return result;
}

StreamUnits streamUnits(ByteUnits units)
{
    return units == ByteUnits::Windows1252 ? StreamUnits::Windows1252 : StreamUnits::Utf8;
}

} // namespace

qint64 countLineEnds(StreamUnits units, const void *data, qsizetype size, qsizetype from, qsizetype to)
{
    const auto count = [&](auto codec) {
        using Codec = decltype(codec);
        using Unit = typename Codec::Unit;
        const Unit *p = static_cast<const Unit *>(data);
        return countBreaks<Codec>(p, from, to, from > 0 ? p[from - 1] : Unit(0), to < size ? p[to] : Unit(0)).lines;
    };
    return units == StreamUnits::Utf16 ? count(Utf16Codec()) : count(Cp1252Codec());
}

bool matchesAlikeInUtf8And1252(QStringView marker)
{
    return std::all_of(marker.begin(), marker.end(), [](QChar c) { return foldsOnlyFromAscii(fold(c.unicode())); });
}

qsizetype maxCopiedUnits(StreamUnits units)
{
    // Three UTF-8 bytes make at least one unit of the limit; every other
    // unit counts at least one.
    return units == StreamUnits::Utf8 ? 3 * MaxSnippetLength : MaxSnippetLength;
}

class StreamingPass::Impl {
public:
    std::unique_ptr<StreamingPassBase> pass;
};

StreamingPass::StreamingPass(StreamUnits units, QStringView startMarker, QStringView endMarker)
    : m_impl(new Impl{makePass(units, startMarker, endMarker)})
{
}

StreamingPass::~StreamingPass()
{
    delete m_impl;
}

qint64 StreamingPass::feed(const void *data, qint64 base, qsizetype size, bool final, const Found &found)
{
    return m_impl->pass->feed(data, base, size, final, found);
}

qsizetype StreamingPass::lookahead() const
{
    return m_impl->pass->lookahead();
}

bool StreamingPass::done() const
{
    return m_impl->pass->done();
}

const PassResult &StreamingPass::result() const
{
    return m_impl->pass->result();
}

void StreamingPass::setSegment(qint64 from, qint64 searchFrom, qint64 line, qint64 stop, qint64 giveUp)
{
    m_impl->pass->setSegment(from, searchFrom, line, stop, giveUp);
}

qint64 StreamingPass::openSnippet() const
{
    return m_impl->pass->openSnippet();
}

void StreamingPass::countNoLines()
{
    m_impl->pass->countNoLines();
}

qint64 StreamingPass::resumeAt() const
{
    return m_impl->pass->resumeAt();
}

qint64 StreamingPass::unfinishedAt() const
{
    return m_impl->pass->unfinishedAt();
}

bool StreamingPass::reachedEnd() const
{
    return m_impl->pass->reachedEnd();
}

PassResult extractTags(QStringView text, QStringView startMarker, QStringView endMarker)
{
    return wholePass(StreamUnits::Utf16, text.utf16(), text.size(), startMarker, endMarker, nullptr);
}

PassResult extractTags(QByteArrayView text, ByteUnits units, QStringView startMarker,
                       QStringView endMarker)
{
    return wholePass(streamUnits(units), text.data(), text.size(), startMarker, endMarker, nullptr);
}

PassResult extractTags(QStringView text, QStringView startMarker, QStringView endMarker,
                       const SnippetFound &found)
{
    return wholePass(StreamUnits::Utf16, text.utf16(), text.size(), startMarker, endMarker, &found);
}

PassResult extractTags(QByteArrayView text, ByteUnits units, QStringView startMarker,
                       QStringView endMarker, const SnippetFound &found)
{
    return wholePass(streamUnits(units), text.data(), text.size(), startMarker, endMarker, &found);
}

} // namespace pelmora
