#pragma once

// The engine's marker matchers: case folding, the code units of each text
// kind, the vector probes and the folded-code-point matcher. Only the pass
// (extract.cpp) uses them.

#include "cp1252.h"
#include "simd.h"
#include "utf8.h"

#include <QChar>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace pelmora::match {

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

inline char32_t fold(char32_t c)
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
inline std::vector<char32_t> foldEquivalents(char32_t folded)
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
inline int bitCount(unsigned x)
{
    x = x - ((x >> 1) & 0x5555);
    x = (x & 0x3333) + ((x >> 2) & 0x3333);
    x = (x + (x >> 4)) & 0x0F0F;
    return int((x + (x >> 8)) & 0x1F);
}

inline __m128i load(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
#endif

// UTF-16 units of valid UTF-8: one per sequence, two for the four-byte ones.
inline qsizetype utf8Utf16Length(const uchar *p, qsizetype n)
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

__attribute__((target("avx2"))) inline qsizetype probeScanAvx2(const uchar *p, qsizetype i, qsizetype n, qsizetype span,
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
        const int len = b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 0;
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
    const std::vector<char32_t> &m_folded; // the quick finder's
    std::vector<quint32> m_fail;  // longest proper border of each prefix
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

} // namespace pelmora::match
