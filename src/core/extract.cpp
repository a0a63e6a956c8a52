#include "extract.h"

#include "cp1252.h"
#include "simd.h"
#include "utf8.h"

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

// ---- Case folding ------------------------------------------------------------

// Code points past U+10FFFF stand for bytes that do not decode; they fold to
// themselves and match nothing a marker holds.
constexpr char32_t NoChar = 0x110000;

constexpr bool isAsciiLetter(char32_t c)
{
    return (c | 0x20) - 'a' < 26u;
}

constexpr char32_t asciiLower(char32_t c)
{
    return c - 'A' < 26u ? c + 0x20 : c;
}

char32_t fold(char32_t c)
{
    if (c < 0x80)
        return asciiLower(c);
    return c >= NoChar ? c : QChar::toCaseFolded(c);
}

constexpr char32_t KelvinSign = 0x212A;
constexpr char32_t LongS = 0x017F;

// Whether the text can match `folded` only with one ASCII unit: the only
// characters outside ASCII that fold into it are KELVIN SIGN and LONG S.
constexpr bool foldsOnlyFromAscii(char32_t folded)
{
    return folded < 0x80 && folded != 'k' && folded != 's';
}

// Every code point whose case fold is `folded` (itself included). Only
// letters fold to something else, and none past plane 1 does.
std::vector<char32_t> foldEquivalents(char32_t folded)
{
    if (folded < 0x80 && !isAsciiLetter(folded))
        return {folded};
    if (folded < 0x80) {
        std::vector<char32_t> result{folded, folded - 0x20};
        if (folded == 'k')
            result.push_back(KelvinSign);
        if (folded == 's')
            result.push_back(LongS);
        return result;
    }
    using Pair = std::pair<char32_t, char32_t>; // fold, code point
    static const std::vector<Pair> index = [] {
        std::vector<Pair> pairs;
        for (char32_t c = 0; c < 0x20000; ++c) {
            const char32_t f = QChar::toCaseFolded(c);
            if (f != c)
                pairs.emplace_back(f, c);
        }
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    }();
    std::vector<char32_t> result{folded};
    auto it = std::lower_bound(index.begin(), index.end(), Pair(folded, 0));
    for (; it != index.end() && it->first == folded; ++it)
        result.push_back(it->second);
    return result;
}

// ---- Vector helpers ------------------------------------------------------------

#ifdef PELMORA_SSE2
using simd::lowestBit;

// Set bits of a 16-bit mask (no POPCNT instruction in the baseline x86-64).
int bitCount(unsigned x)
{
    x = x - ((x >> 1) & 0x5555);
    x = (x & 0x3333) + ((x >> 2) & 0x3333);
    x = (x + (x >> 4)) & 0x0F0F;
    return int((x + (x >> 8)) & 0x1F);
}

__m128i load(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
#endif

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

// UTF-16 units of valid UTF-8: one per sequence, two for the four-byte ones.
qsizetype utf8Utf16Length(const uchar *p, qsizetype n)
{
    qsizetype len = n;
    qsizetype i = 0;
#ifdef PELMORA_SSE2
    // Snippets are short and mostly ASCII: test 16 bytes at once, and cover
    // the rest with one block that ends at the end, its overlap masked off.
    const __m128i contLimit = _mm_set1_epi8(char(0xC0)); // signed: 0x80..0xBF lie below
    const __m128i fourStart = _mm_set1_epi8(char(0xF0));
    const auto block = [&](const uchar *at, unsigned keep) {
        const __m128i v = load(at);
        if (!(unsigned(_mm_movemask_epi8(v)) & keep))
            return;
        const unsigned cont = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(v, contLimit))) & keep;
        const unsigned four = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, fourStart), v))) & keep;
        len += bitCount(four) - bitCount(cont);
    };
    for (; i + 16 <= n; i += 16)
        block(p + i, 0xFFFF);
    if (i < n && n >= 16) {
        block(p + n - 16, (0xFFFFu << (16 - (n - i))) & 0xFFFF);
        return len;
    }
#endif
    for (; i < n; ++i)
        len += (p[i] >= 0xF0) - ((p[i] & 0xC0) == 0x80);
    return len;
}

// Wider vectors, where the processor has them (chosen at run time; the
// SSE2 and plain paths stay for the rest and for other compilers).
#ifdef PELMORA_AVX2
using simd::haveAvx2;

// The probes of a byte text, 32 at a time: the first i at which all three
// hold, or -1 with *next where the narrower loops go on.
struct ByteProbes {
    qsizetype at[3];
    uchar value[3];
    uchar caseBit[3];
    uchar extra[2]; // of the second probe
};

__attribute__((target("avx2"))) qsizetype probeScanAvx2(const uchar *p, qsizetype i, qsizetype n, qsizetype span,
                                                         const ByteProbes &pr, qsizetype *next)
{
#define PELMORA_SPLAT(u) _mm256_set1_epi8(char(u))
#define PELMORA_AT(k) _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + (k)))
    const __m256i av = PELMORA_SPLAT(pr.value[0]), ac = PELMORA_SPLAT(pr.caseBit[0]);
    const __m256i bv = PELMORA_SPLAT(pr.value[1]), bc = PELMORA_SPLAT(pr.caseBit[1]);
    const __m256i cv = PELMORA_SPLAT(pr.value[2]), cc = PELMORA_SPLAT(pr.caseBit[2]);
    const __m256i bx = PELMORA_SPLAT(pr.extra[0]), by = PELMORA_SPLAT(pr.extra[1]);
    for (; i + span - 1 + 32 <= n; i += 32) {
        const __m256i vb = PELMORA_AT(i + pr.at[1]);
        const __m256i hitB = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(vb, bc), bv),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(vb, bx), _mm256_cmpeq_epi8(vb, by)));
        const __m256i hits =
            _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(PELMORA_AT(i + pr.at[0]), ac), av), hitB),
                             _mm256_cmpeq_epi8(_mm256_or_si256(PELMORA_AT(i + pr.at[2]), cc), cv));
        if (const unsigned mask = unsigned(_mm256_movemask_epi8(hits)))
            return i + lowestBit(mask);
    }
#undef PELMORA_SPLAT
#undef PELMORA_AT
    *next = i;
    return -1;
}
#endif

// ---- Code units ----------------------------------------------------------------
// Each codec reads one kind of code unit: how a code point is decoded, which
// unit a code point begins with, and how to find one unit fast.

struct Utf16Codec {
    using Unit = char16_t;

    static char32_t decode(const Unit *p, qsizetype i, qsizetype n, qsizetype *next)
    {
        const char16_t u = p[i];
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            *next = i + 2;
            return QChar::surrogateToUcs4(u, p[i + 1]);
        }
        *next = i + 1; // a lone surrogate stands for itself
        return u;
    }
    // Not the second half of a surrogate pair.
    static bool startsChar(const Unit *p, qsizetype i)
    {
        return !(QChar::isLowSurrogate(p[i]) && i > 0 && QChar::isHighSurrogate(p[i - 1]));
    }
    static int firstUnit(char32_t c)
    {
        return c < 0x10000 ? int(c) : int(QChar::highSurrogate(c));
    }
    static qsizetype find(const Unit *p, qsizetype from, qsizetype n, Unit u)
    {
        const qsizetype i = QStringView(p + from, n - from).indexOf(QChar(u));
        return i < 0 ? -1 : from + i;
    }
    static qsizetype utf16Length(const Unit *, qsizetype size) { return size; }
};

struct ByteCodecBase {
    using Unit = uchar;

    static qsizetype find(const Unit *p, qsizetype from, qsizetype n, Unit u)
    {
        const void *hit = std::memchr(p + from, u, size_t(n - from));
        return hit ? static_cast<const Unit *>(hit) - p : -1;
    }
};

struct Utf8Codec : ByteCodecBase {
    static char32_t decode(const Unit *p, qsizetype i, qsizetype n, qsizetype *next)
    {
        const uchar b = p[i];
        *next = i + 1;
        if (b < 0x80)
            return b;
        const int len = b < 0xF8 ? utf8::sequenceLength(b) : 0;
        if (len == 0 || len > n - i)
            return NoChar + b; // the caller promised valid UTF-8; stay in bounds anyway
        char32_t c = b & (0x7F >> len);
        for (int k = 1; k < len; ++k)
            c = (c << 6) | (p[i + k] & 0x3F);
        *next = i + len;
        return c;
    }
    static bool startsChar(const Unit *p, qsizetype i) { return (p[i] & 0xC0) != 0x80; }
    static int firstUnit(char32_t c)
    {
        if (c < 0x80)
            return int(c);
        if (c < 0x800)
            return int(0xC0 | (c >> 6));
        if (c < 0x10000)
            return int(0xE0 | (c >> 12));
        return int(0xF0 | (c >> 18));
    }
    static qsizetype utf16Length(const Unit *p, qsizetype size) { return utf8Utf16Length(p, size); }
};

struct Cp1252Codec : ByteCodecBase {
    static char32_t decode(const Unit *p, qsizetype i, qsizetype, qsizetype *next)
    {
        *next = i + 1;
        return Windows1252Chars[p[i]];
    }
    static bool startsChar(const Unit *, qsizetype) { return true; }
    static int firstUnit(char32_t c)
    {
        const auto &t = Windows1252Chars;
        const auto it = std::find(t.begin(), t.end(), c);
        return it == t.end() ? -1 : int(it - t.begin());
    }
    static qsizetype utf16Length(const Unit *, qsizetype size) { return size; }
};

// ---- Marker search ---------------------------------------------------------------

// Finds a marker without regard to case. A marker that begins with two or
// more characters the text can only hold as single ASCII units ("<a href")
// is searched 16 bytes at a time for three of them at once. Otherwise the
// first character is searched as the set of units that can begin it (one
// unit, as for '<', means a memchr/indexOf scan). Each hit is then compared
// character by character.
template <typename Codec>
class Finder {
    using Unit = typename Codec::Unit;

public:
    explicit Finder(QStringView marker)
    {
        for (qsizetype i = 0; i < marker.size();) {
            qsizetype next;
            m_folded.push_back(fold(Utf16Codec::decode(marker.utf16(), i, marker.size(), &next)));
            i = next;
        }
        if (m_folded.empty())
            return;
        m_ascii = std::all_of(m_folded.begin(), m_folded.end(), [](char32_t c) { return c < 0x80; });
        int count = 0;
        for (char32_t c : foldEquivalents(m_folded.front())) {
            const int u = Codec::firstUnit(c);
            if (u < 0)
                continue;
            if (u < 256) {
                count += !m_first[u];
                m_first[u] = true;
            } else if (std::find(m_wideFirst.begin(), m_wideFirst.end(), Unit(u)) == m_wideFirst.end()) {
                m_wideFirst.push_back(Unit(u));
                ++count;
            }
            m_onlyFirst = u;
        }
        if (count != 1)
            m_onlyFirst = -1;
#ifdef PELMORA_SSE2
        // Windows-1252 holds neither KELVIN SIGN nor LONG S.
        const auto plainChar = [](char32_t c) {
            return std::is_same_v<Codec, Cp1252Codec> ? c < 0x80 : foldsOnlyFromAscii(c);
        };
        size_t plain = 0;
        while (plain < m_folded.size() && plainChar(m_folded[plain]))
            ++plain;
        const auto probeOf = [this](size_t at) {
            const char32_t c = m_folded[at];
            return Probe{qsizetype(at), Unit(c), Unit(isAsciiLetter(c) ? 0x20 : 0), {Unit(c), Unit(c)}};
        };
        if (plain >= 2) {
            m_probes = {probeOf(0), probeOf(1), probeOf(plain - 1)};
            m_span = qsizetype(plain);
        } else if (plain == 1 && m_folded.size() >= 2) {
            // "<script": the second character begins with one of a few
            // units ('s', 'S', or the lead of LONG S in UTF-8).
            std::vector<Unit> units;
            for (char32_t c : foldEquivalents(m_folded[1])) {
                const int u = Codec::firstUnit(c);
                if (u >= 0 && std::find(units.begin(), units.end(), Unit(u)) == units.end())
                    units.push_back(Unit(u));
            }
            Probe second{1, 0, 0, {}};
            const auto letter = std::find_if(units.begin(), units.end(), [](Unit u) { return isAsciiLetter(u); });
            if (letter != units.end()) {
                second.value = Unit(*letter | 0x20);
                second.caseBit = 0x20;
                units.erase(std::remove_if(units.begin(), units.end(),
                                           [&](Unit u) { return Unit(u | 0x20) == second.value; }),
                            units.end());
            } else if (!units.empty()) {
                second.value = units.front();
                units.erase(units.begin());
            }
            if (units.size() <= 2) {
                for (size_t k = 0; k < 2; ++k)
                    second.extra[k] = k < units.size() ? units[k] : second.value;
                m_probes = {probeOf(0), second, probeOf(0)};
                m_span = 2;
            }
        }
        if (m_span > 0) {
            const auto splat = [](Unit u) {
                return sizeof(Unit) == 1 ? _mm_set1_epi8(char(u)) : _mm_set1_epi16(short(u));
            };
            for (int k = 0; k < 3; ++k) {
                m_splat[2 * k] = splat(m_probes[k].value);
                m_splat[2 * k + 1] = splat(m_probes[k].caseBit);
            }
            m_splat[6] = splat(m_probes[1].extra[0]);
            m_splat[7] = splat(m_probes[1].extra[1]);
        }
#endif
    }

    qsizetype chars() const { return qsizetype(m_folded.size()); }
    const std::vector<char32_t> &folded() const { return m_folded; }

    // The first unit at or after i where a match may begin, or n.
    qsizetype skipToCandidate(const Unit *p, qsizetype i, qsizetype n) const
    {
        if (m_onlyFirst >= 0) {
            const qsizetype at = Codec::find(p, i, n, Unit(m_onlyFirst));
            return at < 0 ? n : at;
        }
        while (i < n && !mayBegin(p[i]))
            ++i;
        return i;
    }

    // The first occurrence that begins at or after `from`, or -1; *end gets
    // the unit behind it (the text's length of a match may differ from the
    // marker's, e.g. KELVIN SIGN for 'k' in UTF-8).
    qsizetype find(const Unit *p, qsizetype n, qsizetype from, qsizetype *end) const
    {
        if (m_folded.empty())
            return -1;
        for (qsizetype i = from; i < n; ++i) {
            if (m_span > 0) {
                i = probeScan(p, i, n);
                if (i < 0)
                    return -1;
            } else if (m_onlyFirst >= 0) {
                i = Codec::find(p, i, n, Unit(m_onlyFirst));
                if (i < 0)
                    return -1;
            } else {
                while (i < n && !mayBegin(p[i]))
                    ++i;
                if (i == n)
                    return -1;
            }
            const qsizetype e = matchAt(p, n, i);
            if (e >= 0) {
                *end = e;
                return i;
            }
        }
        return -1;
    }

private:
    // A letter probe matches either case: the unit with 0x20 set.
    // Also either of two other units.
    struct Probe {
        qsizetype at = 0;
        Unit value = 0;
        Unit caseBit = 0;
        Unit extra[2] = {};
    };

    bool probesHold(const Unit *p) const
    {
        return std::all_of(m_probes.begin(), m_probes.end(), [p](const Probe &pr) {
            const Unit u = p[pr.at];
            return Unit(u | pr.caseBit) == pr.value || u == pr.extra[0] || u == pr.extra[1];
        });
    }

    // The first i >= from at which all probes hold, or -1.
    qsizetype probeScan(const Unit *p, qsizetype from, qsizetype n) const
    {
        qsizetype i = from;
#ifdef PELMORA_AVX2
        if constexpr (sizeof(Unit) == 1) {
            if (haveAvx2()) {
                const ByteProbes pr{{m_probes[0].at, m_probes[1].at, m_probes[2].at},
                                    {m_probes[0].value, m_probes[1].value, m_probes[2].value},
                                    {m_probes[0].caseBit, m_probes[1].caseBit, m_probes[2].caseBit},
                                    {m_probes[1].extra[0], m_probes[1].extra[1]}};
                const qsizetype hit = probeScanAvx2(p, i, n, m_span, pr, &i);
                if (hit >= 0)
                    return hit;
            }
        }
#endif
#ifdef PELMORA_SSE2
        constexpr qsizetype lanes = 16 / sizeof(Unit);
        const auto equal = [](__m128i a, __m128i b) {
            return sizeof(Unit) == 1 ? _mm_cmpeq_epi8(a, b) : _mm_cmpeq_epi16(a, b);
        };
        const Probe &a = m_probes[0], &b = m_probes[1], &c = m_probes[2];
        const __m128i av = m_splat[0], ac = m_splat[1], bv = m_splat[2], bc = m_splat[3];
        const __m128i cv = m_splat[4], cc = m_splat[5], bx = m_splat[6], by = m_splat[7];
        for (; i + m_span - 1 + lanes <= n; i += lanes) {
            const __m128i vb = load(p + i + b.at);
            const __m128i hitB = _mm_or_si128(equal(_mm_or_si128(vb, bc), bv),
                                              _mm_or_si128(equal(vb, bx), equal(vb, by)));
            const __m128i hits = _mm_and_si128(_mm_and_si128(equal(_mm_or_si128(load(p + i + a.at), ac), av), hitB),
                                               equal(_mm_or_si128(load(p + i + c.at), cc), cv));
            if (const unsigned mask = unsigned(_mm_movemask_epi8(hits)))
                return i + lowestBit(mask) / qsizetype(sizeof(Unit));
        }
#endif
        for (; i + m_span <= n; ++i)
            if (probesHold(p + i))
                return i;
        return -1;
    }

    bool mayBegin(Unit u) const
    {
        if constexpr (sizeof(Unit) == 1)
            return m_first[u];
        if (u < 256)
            return m_first[u];
        return std::find(m_wideFirst.begin(), m_wideFirst.end(), u) != m_wideFirst.end();
    }

    // Behind the match that begins at i, or -1.
    qsizetype matchAt(const Unit *p, qsizetype n, qsizetype i) const
    {
        if (m_ascii && p[i] < 0x80) {
            // An ASCII first unit was matched exactly by the candidate set.
            qsizetype j = i + 1;
            for (size_t k = 1; k < m_folded.size(); ++k, ++j) {
                if (j >= n)
                    return -1;
                if (p[j] >= 0x80) // may still fold to an ASCII letter
                    return matchAtGeneric(p, n, i);
                if (asciiLower(p[j]) != m_folded[k])
                    return -1;
            }
            return j;
        }
        return matchAtGeneric(p, n, i);
    }

    qsizetype matchAtGeneric(const Unit *p, qsizetype n, qsizetype i) const
    {
        if (!Codec::startsChar(p, i))
            return -1;
        qsizetype j = i;
        for (char32_t want : m_folded) {
            if (j >= n)
                return -1;
            qsizetype next;
            if (fold(Codec::decode(p, j, n, &next)) != want)
                return -1;
            j = next;
        }
        return j;
    }

    std::vector<char32_t> m_folded; // the marker's code points, case-folded
    bool m_ascii = false;           // all of them ASCII
    std::array<bool, 256> m_first{}; // units below 256 that may begin a match
    std::vector<Unit> m_wideFirst;  // the others (UTF-16 only)
    int m_onlyFirst = -1;           // the one unit that begins every match, or -1
    std::array<Probe, 3> m_probes{}; // first, second and last of the ASCII-only head
    qsizetype m_span = 0;            // length of that head; 0: no probes
#ifdef PELMORA_SSE2
    __m128i m_splat[8];              // value and case bit of each probe, in every lane; the extras
#endif
};

template <typename Codec>
qsizetype unitsPerChar()
{
    if constexpr (sizeof(typename Codec::Unit) == 2)
        return 2;
    else if constexpr (std::is_same_v<Codec, Cp1252Codec>)
        return 1;
    else
        return 4;
}

// Knuth-Morris-Pratt over case-folded code points, for markers longer than
// the probes take: each unit of the text is read once whatever the marker
// (the probes compare a marker at every candidate, which grows with text
// times marker), and the state carries from one window to the next.
template <typename Codec>
class LinearFinder {
    using Unit = typename Codec::Unit;

public:
    explicit LinearFinder(const Finder<Codec> &quick) : m_quick(quick), m_folded(quick.folded())
    {
        const size_t m = m_folded.size();
        m_fail.assign(m + 1, 0);
        for (size_t q = 1, k = 0; q < m; ++q) {
            while (k > 0 && m_folded[q] != m_folded[k])
                k = m_fail[k];
            if (m_folded[q] == m_folded[k])
                ++k;
            m_fail[q + 1] = k;
        }
        m_starts.assign(std::max<size_t>(m, 1), 0);
    }

    // The first match that begins at or after `from` and ends in the window
    // [base, base + n), or -1 when none does yet; *end gets the unit behind
    // it. The window must hold the units from `from` on, or from where the
    // last call stopped if that is later.
    qint64 find(const Unit *p, qint64 base, qsizetype n, qint64 from, bool final, qint64 *end)
    {
        const size_t m = m_folded.size();
        if (m == 0)
            return -1;
        if (from >= m_scanned) {
            m_q = 0;
            m_scanned = from;
        } else {
            // Drop the partial matches that begin before `from`.
            while (m_q > 0 && startOf(m_q) < from)
                m_q = m_fail[m_q];
        }
        // A character cut by the window's end waits for the next window.
        const qsizetype stop = final ? n : std::max<qsizetype>(0, n - (sizeof(Unit) == 2 ? 2 : 4));
        qsizetype j = qsizetype(m_scanned - base);
        while (j < stop) {
            if (m_q == 0) {
                j = m_quick.skipToCandidate(p, j, stop);
                if (j >= stop)
                    break;
            }
            qsizetype next = j + 1;
            char32_t c = NoChar;
            if (Codec::startsChar(p, j))
                c = fold(Codec::decode(p, j, n, &next));
            m_starts[m_count % m] = base + j;
            ++m_count;
            while (m_q > 0 && m_folded[m_q] != c)
                m_q = m_fail[m_q];
            if (m_folded[m_q] == c)
                ++m_q;
            j = next;
            if (m_q == m) {
                const qint64 start = startOf(m);
                m_q = m_fail[m];
                m_scanned = base + j;
                *end = base + j;
                return start;
            }
        }
        m_scanned = base + std::max(j, stop);
        return -1;
    }

    // Where the earliest match still open may begin: no earlier one can.
    qint64 undecided() const { return m_q > 0 ? startOf(m_q) : m_scanned; }

private:
    qint64 startOf(size_t q) const { return m_starts[(m_count - q) % m_folded.size()]; }

    const Finder<Codec> &m_quick;
    std::vector<char32_t> m_folded;
    std::vector<size_t> m_fail;   // longest proper border of each prefix
    std::vector<qint64> m_starts; // where the last code points began, a ring
    quint64 m_count = 0;          // code points read into the state
    size_t m_q = 0;               // code points of the marker matched
    qint64 m_scanned = 0;         // units read up to here
};

// A marker's search in a pass: the probes and a comparison at each
// candidate for short markers, the linear matcher for long ones.
template <typename Codec>
class MarkerSearch {
    using Unit = typename Codec::Unit;

public:
    // Longer markers than this go to the linear matcher.
    static constexpr qsizetype ShortMarker = 16;

    explicit MarkerSearch(QStringView marker) : m_quick(marker), m_linear(m_quick) {}

    bool linear() const { return m_quick.chars() > ShortMarker; }
    // Units a window must reach past a candidate to decide on it.
    qsizetype lookahead() const { return linear() ? 4 : m_quick.chars() * unitsPerChar<Codec>(); }

    // No match begins before this that find() has not returned.
    qint64 undecided(qint64 base, qsizetype limit) const { return linear() ? m_linear.undecided() : base + limit; }

    // As LinearFinder::find; a short marker's match is also returned only
    // when it begins before the window's `limit` (behind it, it may be cut).
    qint64 find(const Unit *p, qint64 base, qsizetype n, qsizetype limit, qint64 from, bool final, qint64 *end)
    {
        if (linear())
            return m_linear.find(p, base, n, from, final, end);
        qsizetype e;
        const qsizetype s = m_quick.find(p, n, qsizetype(std::max(from, base) - base), &e);
        if (s < 0 || (!final && s >= limit))
            return -1;
        *end = base + e;
        return base + s;
    }

private:
    Finder<Codec> m_quick;
    LinearFinder<Codec> m_linear;
};

// ---- Line breaks -------------------------------------------------------------------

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
    const auto pass = makePass(units, start, end);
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
