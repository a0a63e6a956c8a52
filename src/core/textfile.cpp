#include "textfile.h"

#include "cp1252.h"
#include "encoding/encoder.h"
#include "encoding/exactdecode.h"
#include "encoding/prescan.h"
#include "encoding/readingrule.h"
#include "error.h"
#include "platform/platform.h"
#include "writer.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#include "simd.h"
#include "utf8.h"

namespace pelmora {

namespace {

// ---- Windows-1252 -------------------------------------------------------

// The byte for `u`, or -1 when Windows-1252 has none.
int cp1252Byte(char16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    for (int b = 0x80; b < 0xA0; ++b)
        if (Windows1252Chars[b] == u)
            return b;
    return -1;
}

// ---- UTF-8 ---------------------------------------------------------------

// Length of the sequence that starts at p (*p >= 0x80), or 0 if it is not
// valid. `surrogates` also accepts encoded lone surrogates (ED A0..BF xx).
int sequenceLength(const uchar *p, const uchar *end, bool surrogates)
{
    const uchar b0 = p[0];
    const qsizetype left = end - p;
    auto cont = [p](int i) { return (p[i] & 0xC0) == 0x80; };
    if (b0 < 0xC2) // stray continuation byte, or overlong two-byte form
        return 0;
    if (b0 < 0xE0)
        return left >= 2 && cont(1) ? 2 : 0;
    if (b0 < 0xF0) {
        if (left < 3 || !cont(1) || !cont(2))
            return 0;
        if (b0 == 0xE0 && p[1] < 0xA0)
            return 0;
        if (b0 == 0xED && p[1] >= 0xA0 && !surrogates)
            return 0;
        return 3;
    }
    if (b0 < 0xF5) {
        if (left < 4 || !cont(1) || !cont(2) || !cont(3))
            return 0;
        if (b0 == 0xF0 && p[1] < 0x90)
            return 0;
        if (b0 == 0xF4 && p[1] >= 0x90)
            return 0;
        return 4;
    }
    return 0;
}

#ifdef PELMORA_SSE2
// Strict validation 16 bytes at a time, without a branch per character: web
// pages mix a non-ASCII letter into every few words, which would defeat an
// ASCII skip. Each byte is checked against the three bytes before it.

__m128i splat(uchar b)
{
    return _mm_set1_epi8(char(b));
}

__m128i loadBlock(const uchar *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Whether any of the 16 bytes at p breaks the rules of strict UTF-8, as far
// as the bytes from p - 3 to p + 15 tell (a sequence cut off at the end of
// the block shows in the next one).
bool hasUtf8Fault(const uchar *p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = loadBlock(p);
    const __m128i back1 = loadBlock(p - 1);
    const __m128i back2 = loadBlock(p - 2);
    const __m128i back3 = loadBlock(p - 3);

    // A continuation byte (0x80..0xBF, the lowest as signed bytes) stands
    // exactly where a lead byte 1, 2 or 3 places before calls for one.
    const __m128i continuation = _mm_cmplt_epi8(v, splat(0xC0));
    const __m128i called = _mm_or_si128(_mm_or_si128(_mm_subs_epu8(back1, splat(0xBF)),  // C0..FF
                                                     _mm_subs_epu8(back2, splat(0xDF))), // E0..FF
                                        _mm_subs_epu8(back3, splat(0xEF)));              // F0..FF
    const __m128i misplaced = _mm_cmpeq_epi8(_mm_cmpeq_epi8(called, zero), continuation);

    // Lead bytes of overlong two-byte forms, and those past F4 (the only
    // bytes that leave something when F4 is taken away).
    const __m128i badLead = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(v, splat(0xFE)), splat(0xC0)),
                                         _mm_subs_epu8(v, splat(0xF4)));

    // Behind E0 and F0 a short range forbids overlong forms, behind ED
    // surrogates, behind F4 code points past U+10FFFF. Where v is no
    // continuation byte, `misplaced` has it already, so signed compares do.
    const __m128i belowA0 = _mm_cmplt_epi8(v, splat(0xA0));
    const __m128i below90 = _mm_cmplt_epi8(v, splat(0x90));
    const __m128i narrow = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(back1, splat(0xE0)), belowA0),
                     _mm_andnot_si128(belowA0, _mm_cmpeq_epi8(back1, splat(0xED)))),
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(back1, splat(0xF0)), below90),
                     _mm_andnot_si128(below90, _mm_cmpeq_epi8(back1, splat(0xF4)))));

    // Every fault left a byte that is not zero.
    const __m128i faults = _mm_or_si128(_mm_or_si128(misplaced, badLead), narrow);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(faults, zero)) != 0xFFFF;
}

#ifdef PELMORA_AVX2
// The same checks 32 bytes at a time, where the processor has AVX2 (asked
// at run time). Whole blocks from `i` on, p - 3 readable; the first block
// at which a fault shows, or -1 with *next where the narrower loop goes on.
__attribute__((target("avx2"))) bool avx2Blocks(const uchar *p, qsizetype i, qsizetype n, qsizetype *next)
{
#define PELMORA_SPLAT(b) _mm256_set1_epi8(char(b))
#define PELMORA_AT(k) _mm256_loadu_si256(reinterpret_cast<const __m256i *>(k))
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 32 <= n; i += 32) {
        const uchar *q = p + i;
        const __m256i v = PELMORA_AT(q);
        const __m256i back1 = PELMORA_AT(q - 1);
        const __m256i back2 = PELMORA_AT(q - 2);
        const __m256i back3 = PELMORA_AT(q - 3);
        const __m256i continuation = _mm256_cmpgt_epi8(PELMORA_SPLAT(0xC0), v);
        const __m256i called = _mm256_or_si256(_mm256_or_si256(_mm256_subs_epu8(back1, PELMORA_SPLAT(0xBF)),
                                                                _mm256_subs_epu8(back2, PELMORA_SPLAT(0xDF))),
                                               _mm256_subs_epu8(back3, PELMORA_SPLAT(0xEF)));
        const __m256i misplaced = _mm256_cmpeq_epi8(_mm256_cmpeq_epi8(called, zero), continuation);
        const __m256i badLead =
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_and_si256(v, PELMORA_SPLAT(0xFE)), PELMORA_SPLAT(0xC0)),
                            _mm256_subs_epu8(v, PELMORA_SPLAT(0xF4)));
        const __m256i belowA0 = _mm256_cmpgt_epi8(PELMORA_SPLAT(0xA0), v);
        const __m256i below90 = _mm256_cmpgt_epi8(PELMORA_SPLAT(0x90), v);
        const __m256i narrow = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(back1, PELMORA_SPLAT(0xE0)), belowA0),
                            _mm256_andnot_si256(belowA0, _mm256_cmpeq_epi8(back1, PELMORA_SPLAT(0xED)))),
            _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(back1, PELMORA_SPLAT(0xF0)), below90),
                            _mm256_andnot_si256(below90, _mm256_cmpeq_epi8(back1, PELMORA_SPLAT(0xF4)))));
        const __m256i faults = _mm256_or_si256(_mm256_or_si256(misplaced, badLead), narrow);
        if (unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(faults, zero))) != 0xFFFFFFFFu)
            return false;
    }
#undef PELMORA_SPLAT
#undef PELMORA_AT
    *next = i;
    return true;
}

using simd::haveAvx2;
#endif

bool isValidUtf8Sse2(const uchar *p, qsizetype n)
{
    // The first block and the rest behind the last whole one are checked in
    // a copy between zeros: the zeros in front call for no continuation, the
    // zeros behind show a sequence cut off at the end.
    qsizetype i = 0;
    if (n >= 16) {
        alignas(16) uchar first[32] = {};
        std::memcpy(first + 16, p, 16);
        if (hasUtf8Fault(first + 16))
            return false;
        i = 16;
#ifdef PELMORA_AVX2
        if (haveAvx2() && !avx2Blocks(p, i, n, &i))
            return false;
#endif
        for (; i + 16 <= n; i += 16)
            if (hasUtf8Fault(p + i))
                return false;
    }
    alignas(16) uchar rest[32] = {};
    const qsizetype back = std::min<qsizetype>(i, 3);
    if (back + n - i > 0)
        std::memcpy(rest + 16 - back, p + i - back, size_t(back + n - i));
    return !hasUtf8Fault(rest + 16);
}
#else
bool allAscii8(const uchar *p)
{
    quint64 w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ULL) == 0;
}

// Strict validation, the plain way: ASCII eight bytes at a time, each other
// sequence alone.
bool isValidUtf8Plain(const uchar *p, const uchar *end)
{
    while (p < end) {
        while (end - p >= 8 && allAscii8(p))
            p += 8;
        if (p == end)
            break;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int len = sequenceLength(p, end, false);
        if (len == 0)
            return false;
        p += len;
    }
    return true;
}
#endif

// Decodes leniently: valid sequences and encoded lone surrogates as such,
// any other byte as its Windows-1252 character, so nothing turns into U+FFFD.
QString decodeUtf8Lenient(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    const uchar *p = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            *o++ = *p++;
            continue;
        }
        const int len = sequenceLength(p, end, true);
        if (len == 0) {
            *o++ = Windows1252Chars[*p++];
        } else if (len == 2) {
            *o++ = char16_t(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
        } else if (len == 3) {
            *o++ = char16_t(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        } else {
            const char32_t c = ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6)
                               | (p[3] & 0x3F);
            *o++ = QChar::highSurrogate(c);
            *o++ = QChar::lowSurrogate(c);
        }
        p += len;
    }
    out.truncate(o - reinterpret_cast<char16_t *>(out.data()));
    return out;
}

bool hasLoneSurrogate(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0xD800 || u > 0xDFFF)
            continue;
        if (u <= 0xDBFF && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

// UTF-8, with a lone surrogate written in the three-byte form of its value
// (as decodeUtf8Lenient reads it back), so no code unit is lost.
QByteArray encodeUtf8(QStringView text)
{
    if (!hasLoneSurrogate(text))
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size() * 3);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        char bytes[4];
        out.append(bytes, utf8::encode(c, bytes));
    }
    return out;
}

QByteArray encode1252(QStringView text, bool *ok)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    char *o = out.data();
    bool all = true;
    for (QChar ch : text) {
        const int b = cp1252Byte(ch.unicode());
        all = all && b >= 0;
        *o++ = b >= 0 ? char(b) : '?';
    }
    if (ok)
        *ok = all;
    return out;
}

// ---- Line breaks -----------------------------------------------------------

const char *findCr(const char *p, qsizetype n)
{
    return n > 0 ? static_cast<const char *>(std::memchr(p, '\r', size_t(n))) : nullptr;
}
const char16_t *findCr(const char16_t *p, qsizetype n)
{
    const char16_t *e = std::find(p, p + n, u'\r');
    return e == p + n ? nullptr : e;
}

// How many units CR LF breaks add: one for each lone CR and each lone LF.
template <typename C>
qsizetype missingBreakUnits(const C *p, qsizetype n)
{
    const qsizetype lf = std::count(p, p + n, C('\n'));
    qsizetype cr = 0;
    qsizetype pairs = 0;
    const C *end = p + n;
    for (const C *q = findCr(p, n); q; q = findCr(q, end - q)) {
        ++cr;
        ++q;
        if (q < end && *q == C('\n'))
            ++pairs;
    }
    return (cr - pairs) + (lf - pairs);
}

// Copies p[0..n) to out through `map`, every line break written as CR LF;
// out has room for n + missingBreakUnits(p, n) units.
template <typename C, typename O, typename Map>
void writeCrlf(const C *p, qsizetype n, O *out, Map map)
{
    for (qsizetype i = 0; i < n; ++i) {
        const C c = p[i];
        if (c == C('\r') || c == C('\n')) {
            *out++ = O('\r');
            *out++ = O('\n');
            if (c == C('\r') && i + 1 < n && p[i + 1] == C('\n'))
                ++i;
        } else {
            *out++ = map(c);
        }
    }
}

// Bytes with CR LF breaks. `owner`, when given, holds src up to its own end
// (src may skip a prefix such as a byte-order mark) and is handed back
// without a copy when no break needs changing.
QByteArray crlfBytes(QByteArrayView src, QByteArray *owner)
{
    const qsizetype extra = missingBreakUnits(src.data(), src.size());
    if (extra == 0) {
        if (!owner)
            return src.toByteArray();
        owner->remove(0, src.data() - owner->constData());
        return std::move(*owner);
    }
    QByteArray out(src.size() + extra, Qt::Uninitialized);
    if (!findCr(src.data(), src.size())) {
        // LF only: copy the stretches between them whole.
        const char *p = src.data();
        const char *end = p + src.size();
        char *o = out.data();
        while (const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))) {
            std::memcpy(o, p, size_t(lf - p));
            o += lf - p;
            *o++ = '\r';
            *o++ = '\n';
            p = lf + 1;
        }
        std::memcpy(o, p, size_t(end - p));
    } else {
        writeCrlf(src.data(), src.size(), out.data(), [](char c) { return c; });
    }
    return out;
}

// The end of the stretch of `b` before `i` that holds no CR or LF: the
// index behind the last CR or LF in front of `i`, 0 if none.
qsizetype breakBefore(const char16_t *b, qsizetype i)
{
#ifdef PELMORA_SSE2
    const __m128i lf = _mm_set1_epi16(short(u'\n')), cr = _mm_set1_epi16(short(u'\r'));
    while (i >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i - 8));
        const auto mask = quint32(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, lf), _mm_cmpeq_epi16(v, cr))));
        if (mask)
            return i - 8 + (31 - qCountLeadingZeroBits(mask)) / 2 + 1; // two bits per unit
        i -= 8;
    }
#endif
    while (i > 0 && b[i - 1] != u'\n' && b[i - 1] != u'\r')
        --i;
    return i;
}

// Valid UTF-8 (as detection has checked it) decoded with every line break
// made CR LF, in one pass: sixteen ASCII bytes at a time up to the next
// break or non-ASCII byte. `extra` is missingBreakUnits() of the bytes, or
// -1: then room for one lone break in 16 bytes is guessed, and a text with
// more gives a null string (count them and call again).
QString decodeValidUtf8Crlf(QByteArrayView bytes, qsizetype extra)
{
    const uchar *p = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *const end = p + bytes.size();
    qsizetype room = extra >= 0 ? extra : bytes.size() / 16 + 64;
    // No more units than bytes; room for one whole block past the end.
    QString out(bytes.size() + room + 16, Qt::Uninitialized);
    platform::adviseLargeBuffer(out.data(), out.size() * 2);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    char16_t *const start = o;
    while (p < end) {
#ifdef PELMORA_SSE2
        if (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
            const auto special = quint32(_mm_movemask_epi8(_mm_or_si128(v, breaks))) & 0xFFFF;
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(v, zero));
            const int plain = special ? simd::lowestBit(special) : 16;
            p += plain;
            o += plain;
            if (plain == 16)
                continue;
        }
        if (p == end)
            break;
#endif
        const uchar c = *p;
        if (c == '\r' || c == '\n') {
            const bool pair = c == '\r' && p + 1 < end && p[1] == '\n';
            if (!pair && room-- == 0)
                return QString();
            *o++ = u'\r';
            *o++ = u'\n';
            p += pair ? 2 : 1;
        } else if (c < 0x80) {
            *o++ = c;
            ++p;
        } else if (c < 0xE0) {
            *o++ = char16_t(((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (c < 0xF0) {
            *o++ = char16_t(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else {
            const char32_t u = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            *o++ = QChar::highSurrogate(u);
            *o++ = QChar::lowSurrogate(u);
            p += 4;
        }
    }
    out.truncate(o - start);
    return out;
}

// `extra`: missingBreakUnits() of the text, when the caller knows it
// (counted on the bytes it was decoded from, faster).
QString crlfString(QString text, qsizetype extra = -1)
{
    const qsizetype n = text.size();
    if (extra < 0)
        extra = missingBreakUnits(reinterpret_cast<const char16_t *>(text.constData()), n);
    if (extra == 0)
        return text;
    // Widened in place from the back: a large buffer grows where it lies
    // (no second copy of the text), and each unit moves once.
    text.resize(n + extra);
    char16_t *b = reinterpret_cast<char16_t *>(text.data());
    qsizetype o = n + extra, i = n;
    while (i > 0) {
        const qsizetype j = breakBefore(b, i);
        o -= i - j;
        std::memmove(b + o, b + j, size_t(i - j) * sizeof(char16_t));
        if (j == 0)
            break;
        // b[j - 1] is a break; a CR in front of an LF makes one with it.
        i = j - 1;
        if (b[i] == u'\n' && i > 0 && b[i - 1] == u'\r')
            --i;
        b[--o] = u'\n';
        b[--o] = u'\r';
    }
    return text;
}

qsizetype bomSize(TextEncoding encoding, QByteArrayView raw)
{
    if (encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE)
        return 2;
    if (encoding == TextEncoding::Utf8 && raw.startsWith("\xEF\xBB\xBF"))
        return 3;
    return 0;
}

// UTF-16 code units as they stand, valid or not; an odd last byte is read
// as a unit whose missing byte is zero.
QString decodeUtf16(QByteArrayView body, bool bigEndian)
{
    const qsizetype units = (body.size() + 1) / 2;
    QString out(units, Qt::Uninitialized);
    const qsizetype whole = body.size() / 2;
    if (bigEndian)
        qFromBigEndian<quint16>(body.data(), whole, out.data());
    else
        qFromLittleEndian<quint16>(body.data(), whole, out.data());
    if (units > whole) {
        const uchar last = uchar(body.back());
        out[units - 1] = QChar(char16_t(bigEndian ? last << 8 : last));
    }
    return out;
}

QString decode1252Crlf(QByteArrayView body)
{
    const qsizetype extra = missingBreakUnits(body.data(), body.size());
    QString out(body.size() + extra, Qt::Uninitialized);
    writeCrlf(body.data(), body.size(), reinterpret_cast<char16_t *>(out.data()),
              [](char c) { return Windows1252Chars[uchar(c)]; });
    return out;
}

// UTF-8, UTF-16 and Windows-1252 have paths of their own.
bool hasOwnPath(TextEncoding encoding)
{
    return encoding == TextEncoding::Utf8 || encoding == TextEncoding::Windows1252
           || encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
}

TextEncoding ruleEncoding(QByteArrayView raw, bool *valid)
{
    *valid = !startsWithUtf16Mark(raw) && isValidUtf8(raw);
    return readingEncoding(raw.first(std::min(raw.size(), PrescanBytes)), *valid,
                           [raw] { return holdsIso2022JpEscapes(raw); });
}

// The encoding the window reads a text in, and the text (breaks made CR LF)
// where it is one of the other encodings: only where its bytes come back
// exactly.
TextEncoding windowReading(QByteArrayView raw, QString *decoded)
{
    bool valid = false;
    const TextEncoding found = ruleEncoding(raw, &valid);
    if (hasOwnPath(found) && (found != TextEncoding::Utf8 || valid))
        return found;
    // Each part's breaks are made CR LF by the thread that decodes it.
    QString text = decodeExactly(found, raw, [](QString part) { return crlfString(std::move(part)); });
    if (text.isNull())
        return TextEncoding::Windows1252;
    *decoded = std::move(text);
    return found;
}

ByteText byteTextFrom(QByteArrayView raw, QByteArray *owner)
{
    ByteText result;
    QString decoded;
    result.encoding = windowReading(raw, &decoded);
    const QByteArrayView body = raw.sliced(bomSize(result.encoding, raw));
    switch (result.encoding) {
    case TextEncoding::Utf8:
    case TextEncoding::Windows1252:
        result.bytes = crlfBytes(body, owner);
        break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        result.bytes = encodeUtf8(
            crlfString(decodeUtf16(body, result.encoding == TextEncoding::Utf16BE)));
        break;
    default:
        result.bytes = encodeUtf8(decoded);
        break;
    }
    return result;
}

QByteArray readWholeFile(const QString &path)
{
    const auto fail = [&path] { return Error(QStringLiteral("Cannot open file %1").arg(path)); };
    if (QFileInfo(path).isDir())
        throw fail();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw fail();
    // One read of the known size; then read on to the end, for files that
    // report no size (pipes, /proc) or grew meanwhile.
    QByteArray data;
    const qint64 size = file.isSequential() ? 0 : file.size();
    qint64 got = 0;
    if (size > 0) {
        data.resize(size);
        platform::adviseLargeBuffer(data.data(), size);
        while (got < size) {
            const qint64 n = file.read(data.data() + got, size - got);
            if (n < 0)
                throw fail();
            if (n == 0)
                break;
            got += n;
        }
        data.truncate(got);
    }
    char chunk[65536];
    for (;;) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0)
            throw fail();
        if (n == 0)
            break;
        data.append(chunk, n);
    }
    return data;
}

} // namespace

ByteUnits ByteText::units() const
{
    return encoding == TextEncoding::Windows1252 ? ByteUnits::Windows1252 : ByteUnits::Utf8;
}

bool isValidUtf8(QByteArrayView bytes)
{
    const uchar *p = reinterpret_cast<const uchar *>(bytes.data());
#ifdef PELMORA_SSE2
    return isValidUtf8Sse2(p, bytes.size());
#else
    return isValidUtf8Plain(p, p + bytes.size());
#endif
}

TextEncoding encodingFor(QByteArrayView head, bool validUtf8, const std::function<bool()> &iso2022Jp,
                         std::optional<TextEncoding> carried)
{
    return readingEncoding(head, validUtf8, iso2022Jp, carried);
}

TextEncoding detectEncoding(QByteArrayView raw)
{
    bool valid = false;
    return ruleEncoding(raw, &valid);
}

qsizetype markSize(TextEncoding encoding, QByteArrayView head)
{
    return bomSize(encoding, head);
}

ByteText toByteText(QByteArrayView raw)
{
    return byteTextFrom(raw, nullptr);
}

QString decodeText(QByteArrayView raw, TextEncoding *encoding)
{
    QString decoded;
    const TextEncoding found = windowReading(raw, &decoded);
    if (encoding)
        *encoding = found;
    const QByteArrayView body = raw.sliced(bomSize(found, raw));
    switch (found) {
    case TextEncoding::Utf8: {
        // Without a mark, detection has already validated the text. Breaks
        // are single bytes, so they can be counted on the bytes.
        if (body.size() == raw.size()) {
            const QString text = decodeValidUtf8Crlf(body, -1);
            return text.isNull() ? decodeValidUtf8Crlf(body, missingBreakUnits(body.data(), body.size())) : text;
        }
        return crlfString(decodeUnits(body, ByteUnits::Utf8), missingBreakUnits(body.data(), body.size()));
    }
    case TextEncoding::Windows1252:
        return decode1252Crlf(body);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        return crlfString(decodeUtf16(body, found == TextEncoding::Utf16BE));
    default:
        return decoded;
    }
}

QByteArray encodeText(QStringView text, TextEncoding encoding, bool *ok)
{
    switch (encoding) {
    case TextEncoding::Windows1252:
        return encode1252(text, ok);
    case TextEncoding::Utf8:
        if (ok)
            *ok = !hasLoneSurrogate(text);
        // A leading U+FEFF would be read as a mark: a mark in front keeps it.
        return text.startsWith(u'\uFEFF') ? "\xEF\xBB\xBF" + encodeUtf8(text) : encodeUtf8(text);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        if (ok)
            *ok = true;
        const bool big = encoding == TextEncoding::Utf16BE;
        QByteArray out(2 + text.size() * 2, Qt::Uninitialized);
        out[0] = big ? '\xFE' : '\xFF';
        out[1] = big ? '\xFF' : '\xFE';
        if (big)
            qToBigEndian<quint16>(text.utf16(), text.size(), out.data() + 2);
        else
            qToLittleEndian<quint16>(text.utf16(), text.size(), out.data() + 2);
        return out;
    }
    default:
        return encodeAll(encoding, text, ok);
    }
}

TextEncoding encodingForSaving(QStringView text, TextEncoding source)
{
    if (source == TextEncoding::Windows1252) {
        bool ok = true;
        encode1252(text, &ok);
        if (ok)
            return source;
    } else if (!hasOwnPath(source)) {
        bool ok = true;
        encodeAll(source, text, &ok);
        if (ok)
            return source;
    }
    return hasLoneSurrogate(text) ? TextEncoding::Utf16LE : TextEncoding::Utf8;
}

QString decodeUnits(QByteArrayView bytes, ByteUnits units)
{
    if (units == ByteUnits::Windows1252) {
        QString out(bytes.size(), Qt::Uninitialized);
        char16_t *o = reinterpret_cast<char16_t *>(out.data());
        for (char c : bytes)
            *o++ = Windows1252Chars[uchar(c)];
        return out;
    }
    // Qt's decoder is the fast one, but it would put U+FFFD for bad bytes
    // and drops a leading U+FEFF, which here is text.
    if (isValidUtf8(bytes) && !bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    return decodeUtf8Lenient(bytes);
}

QByteArray encodeUnits(QStringView text, ByteUnits units, bool *ok)
{
    if (units == ByteUnits::Windows1252)
        return encode1252(text, ok);
    if (ok)
        *ok = true;
    return encodeUtf8(text);
}

ByteText loadByteText(const QString &path)
{
    QByteArray raw = readWholeFile(path);
    return byteTextFrom(raw, &raw);
}

QString loadTextFile(const QString &path, TextEncoding *encoding)
{
    return decodeText(readWholeFile(path), encoding);
}

void saveFileAtomically(const QString &path, QByteArrayView bytes)
{
    try {
        writeFileWhole(path, bytes);
    } catch (const WriteError &e) {
        if (e.kind() == WriteError::CannotCreate)
            throw Error(QStringLiteral("Cannot create file %1").arg(path));
        throw Error(QStringLiteral("Failed to Save Stream"));
    }
}

} // namespace pelmora
