/*
 * Decodes bytes of one encoding into UTF-16, piece by piece. decode() chooses a Sink with or
 * without source spans, run() picks the method for the encoding, and that method writes its units
 * through the Sink. A sequence cut by the end of a piece waits in the Decoder's members, so the
 * pieces of a text must go in order through one object, with `last` set on the final one to turn
 * an unfinished sequence into an error. Malformed input yields U+FFFD and is counted in m_errors.
 */
#include "decoder.h"

#include "indexes.h"

#include "core/simd.h"

#include <QChar>

namespace pelmora {

namespace {

using uchar = unsigned char;
using std::int32_t;

// The order matters: the first four are the character sets an escape can select, and iso2022Jp()
// takes everything from TrailByte on as a sequence still unfinished.
enum IsoState : uchar { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };

constexpr bool within(int b, int lo, int hi)
{
    return b >= lo && b <= hi;
}

} // namespace

// Where the output goes. Track is fixed at compile time, so decoding without spans carries no test
// for them. The sink checks no bounds: the caller's buffers must have the room, and the advanced
// `o` tells decode() where the output ended.
template <bool Track>
struct Decoder::Sink {
    char16_t *o;
    SourceSpan *spans;

    void put(char32_t c, int32_t begin, int32_t end)
    {
        if (c < 0x10000) {
            *o++ = char16_t(c);
            if constexpr (Track)
                *spans++ = {begin, end};
        } else {
            *o++ = QChar::highSurrogate(c);
            *o++ = QChar::lowSurrogate(c);
            // Both halves of a surrogate pair get the span of the whole character, so one span
            // belongs to each unit. U+1F600, four UTF-8 bytes at place 5, gives two units that
            // both say 5 to 9.
            if constexpr (Track) {
                *spans++ = {begin, end};
                *spans++ = {begin, end};
            }
        }
    }

    // ASCII bytes from i on, each its own character; returns the first
    // other byte's place. Without spans, 16 bytes are widened at a time (the
    // room maxUnits() leaves covers a block written past what is kept).
    qsizetype ascii(const uchar *in, qsizetype i, qsizetype n)
    {
#ifdef PELMORA_SSE2
        if constexpr (!Track) {
            const __m128i zero = _mm_setzero_si128();
            while (n - i >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(v, zero));
                // Bit k of the mask is the top bit of byte k, so 0 means sixteen ASCII bytes. With
                // the first other byte at 5, all sixteen units have been written but `o` moves by
                // 5 only, and later output overwrites the rest.
                const unsigned mask = unsigned(_mm_movemask_epi8(v));
                if (mask == 0) {
                    o += 16;
                    i += 16;
                    continue;
                }
                const int k = simd::lowestBit(mask);
                o += k;
                return i + k;
            }
        }
#endif
        // Takes the tail of fewer than 16 bytes, or the whole run when spans are wanted or SSE2 is
        // not there.
        while (i < n && in[i] < 0x80) {
            put(in[i], int32_t(i), int32_t(i + 1));
            ++i;
        }
        return i;
    }
};

Decoder::Decoder(Encoding encoding) : m_encoding(encoding)
{
}

// `out` needs room for maxUnits(size) units, and `spans`, when given, for as many entries. Places
// are 32-bit, so a piece has to stay below 2 GiB. Returns the end of what was written.
char16_t *Decoder::decode(const char *data, qsizetype size, char16_t *out, bool last, SourceSpan *spans)
{
    const auto *in = reinterpret_cast<const uchar *>(data);
    if (spans) {
        Sink<true> sink{out, spans};
        run(in, size, last, sink);
        out = sink.o;
    } else {
        Sink<false> sink{out, nullptr};
        run(in, size, last, sink);
        out = sink.o;
    }
    // Places of a sequence still open, as the next call counts them.
    const auto n = int32_t(size);
    // A sequence that began at byte 98 of a 100-byte piece is at -2 for the next piece, so its
    // span still leads back to its first byte.
    m_begin -= n;
    m_secondAt -= n;
    m_thirdAt -= n;
    m_surrogateAt -= n;
    return out;
}

template <bool Track>
void Decoder::run(const uchar *in, qsizetype n, bool last, Sink<Track> &out)
{
    // GBK shares the GB18030 method, and both UTF-16 orders share one. An encoding without a case
    // of its own is taken as single-byte and must have a table there.
    switch (m_encoding) {
    case Encoding::Utf8:
        return utf8(in, n, last, out);
    case Encoding::Gbk:
    case Encoding::Gb18030:
        return gb18030(in, n, last, out);
    case Encoding::Big5:
        return big5(in, n, last, out);
    case Encoding::EucJp:
        return eucJp(in, n, last, out);
    case Encoding::Iso2022Jp:
        return iso2022Jp(in, n, last, out);
    case Encoding::ShiftJis:
        return shiftJis(in, n, last, out);
    case Encoding::EucKr:
        return eucKr(in, n, last, out);
    case Encoding::Utf16BE:
    case Encoding::Utf16LE:
        return utf16(in, n, last, out);
    case Encoding::Replacement:
        // One error for the whole text, and nothing after it.
        if (n > 0 && !m_replaced) {
            // The flag outlasts the call, so later pieces give nothing. An empty piece does not
            // set it, and an empty text therefore has no error.
            m_replaced = true;
            ++m_errors;
            out.put(0xFFFD, 0, int32_t(n));
        }
        return;
    case Encoding::XUserDefined:
        // Bytes from 0x80 on go to the private use area, 0x80 to U+F780 and 0xFF to U+F7FF. No
        // byte is an error and nothing is carried over.
        for (qsizetype i = 0; i < n; ++i)
            out.put(in[i] < 0x80 ? char32_t(in[i]) : char32_t(0xF780 + in[i] - 0x80), int32_t(i), int32_t(i + 1));
        return;
    default:
        return singleByte(in, n, out);
    }
}

// Counts one error and puts one U+FFFD for the bytes from b up to, but not including, e. It
// expects a sink named `out` in scope; the do-while makes it a single statement, fit for an if or
// else without braces.
#define PELMORA_ERROR(b, e)                                                                                            \
    do {                                                                                                               \
        ++m_errors;                                                                                                    \
        out.put(0xFFFD, int32_t(b), int32_t(e));                                                                       \
    } while (false)

// m_needed is the number of continuation bytes the lead asks for, m_seen how many have come, and
// m_codePoint gathers their bits. For E2 82 AC it goes from 0x2 to 0x82 to 0x20AC, which is put
// when m_seen reaches 2.
template <bool Track>
void Decoder::utf8(const uchar *in, qsizetype n, bool last, Sink<Track> &out)
{
    qsizetype i = 0;
    while (i < n) {
        if (m_needed == 0) {
            if (in[i] < 0x80) {
                i = out.ascii(in, i, n);
                continue;
            }
            const uchar b = in[i];
            if (within(b, 0xC2, 0xDF)) {
                m_needed = 1;
                m_codePoint = b & 0x1F;
            } else if (within(b, 0xE0, 0xEF)) {
                // Some leads narrow the range of the second byte. After E0 and F0 the lower bound
                // keeps out overlong forms, after ED the upper bound keeps out surrogates, and
                // after F4 it keeps out anything above U+10FFFF.
                if (b == 0xE0)
                    m_lower = 0xA0;
                if (b == 0xED)
                    m_upper = 0x9F;
                m_needed = 2;
                m_codePoint = b & 0xF;
            } else if (within(b, 0xF0, 0xF4)) {
                if (b == 0xF0)
                    m_lower = 0x90;
                if (b == 0xF4)
                    m_upper = 0x8F;
                m_needed = 3;
                m_codePoint = b & 0x7;
            } else {
                PELMORA_ERROR(i, i + 1);
            }
            m_begin = int32_t(i);
            ++i;
            continue;
        }
        const uchar b = in[i];
        if (b < m_lower || b > m_upper) {
            // The byte begins anew.
            m_codePoint = 0;
            m_needed = m_seen = 0;
            m_lower = 0x80;
            m_upper = 0xBF;
            // `i` stays where it is, and with m_needed back at 0 the byte is read as a first byte.
            // E2 82 41 thus gives one U+FFFD for two bytes and then the letter A.
            PELMORA_ERROR(m_begin, i);
            continue;
        }
        // The narrowed range holds for the second byte only; the bytes after it may be anything
        // from 0x80 to 0xBF.
        m_lower = 0x80;
        m_upper = 0xBF;
        m_codePoint = (m_codePoint << 6) | (b & 0x3F);
        ++i;
        if (++m_seen == m_needed) {
            out.put(m_codePoint, m_begin, int32_t(i));
            m_codePoint = 0;
            m_needed = m_seen = 0;
        }
    }
    // However many bytes of the sequence had come, the cut end counts as one error.
    if (last && m_needed != 0) {
        m_codePoint = 0;
        m_needed = m_seen = 0;
        m_lower = 0x80;
        m_upper = 0xBF;
        PELMORA_ERROR(m_begin, n);
    }
}

template <bool Track>
void Decoder::singleByte(const uchar *in, qsizetype n, Sink<Track> &out)
{
    const indexes::SingleByte &t = indexes::singleByte(m_encoding);
    qsizetype i = 0;
    while (i < n) {
        i = out.ascii(in, i, n);
        for (; i < n && in[i] >= 0x80; ++i) {
            // The table covers the bytes from 0x80 on, and a 0 in it marks a byte without a
            // character. Each byte stands alone, so this method needs neither state nor `last`.
            if (const char16_t c = t.high[in[i] - 0x80])
                out.put(c, int32_t(i), int32_t(i + 1));
            else
                PELMORA_ERROR(i, i + 1);
        }
    }
}

// The members that are not 0 tell how far a sequence has come: m_lead, then m_second, then
// m_third. The second byte decides the form: a digit 0x30 to 0x39 starts a four-byte sequence,
// anything else is tried as a pair.
template <bool Track>
void Decoder::gb18030(const uchar *in, qsizetype n, bool last, Sink<Track> &out)
{
    const auto &index = indexes::gb18030();
    qsizetype i = 0;
    while (i < n) {
        if (m_lead == 0) {
            if (in[i] < 0x80) {
                i = out.ascii(in, i, n);
                continue;
            }
            const uchar b = in[i];
            if (b == 0x80) {
                out.put(0x20AC, int32_t(i), int32_t(i + 1));
            } else if (within(b, 0x81, 0xFE)) {
                m_lead = b;
                m_begin = int32_t(i);
            } else {
                PELMORA_ERROR(i, i + 1);
            }
            ++i;
            continue;
        }
        const uchar b = in[i];
        if (m_third != 0) {
            if (!within(b, 0x30, 0x39)) {
                // Second, third and this byte begin anew: the second is a
                // digit, the third a first byte again.
                PELMORA_ERROR(m_begin, m_secondAt);
                out.put(m_second, m_secondAt, m_secondAt + 1);
                // In 81 30 81 41 the first byte becomes U+FFFD and the 30 a plain digit 0; the
                // second 81 is now the lead, and 41, read again, is tried as its second byte.
                m_lead = m_third;
                m_begin = m_thirdAt;
                m_second = m_third = 0;
                continue;
            }
            // The four bytes are digits of a mixed-base number: the last has 10 values, the third
            // 126, the second 10. 82 30 81 31 gives 12600 + 0 + 0 + 1 = 12601.
            const std::uint32_t pointer = (m_lead - 0x81) * (10 * 126 * 10) + (m_second - 0x30) * (10 * 126)
                                          + (m_third - 0x81) * 10 + b - 0x30;
            m_lead = m_second = m_third = 0;
            ++i;
            if (const char32_t c = indexes::gb18030RangesCodePoint(pointer))
                out.put(c, m_begin, int32_t(i));
            else
                PELMORA_ERROR(m_begin, i);
            continue;
        }
        if (m_second != 0) {
            if (within(b, 0x81, 0xFE)) {
                m_third = b;
                m_thirdAt = int32_t(i);
                ++i;
                continue;
            }
            // 81 30 41 gives U+FFFD for the 81, then the digit 0; the 41 is read again as a first
            // byte.
            PELMORA_ERROR(m_begin, m_secondAt);
            out.put(m_second, m_secondAt, m_secondAt + 1);
            m_lead = m_second = 0;
            continue;
        }
        if (within(b, 0x30, 0x39)) {
            m_second = b;
            m_secondAt = int32_t(i);
            ++i;
            continue;
        }
        const uchar lead = m_lead;
        m_lead = 0;
        char32_t c = 0;
        // Each lead has 190 second bytes. 0x7F is not among them, so the offset grows by one
        // behind it: 0x7E is number 62 and 0x80 number 63.
        if (within(b, 0x40, 0x7E) || within(b, 0x80, 0xFE))
            c = index.at((lead - 0x81) * 190u + (b - (b < 0x7F ? 0x40 : 0x41)));
        // A failed pair gives back an ASCII byte: 81 22 is U+FFFD for the 81 and then a quotation
        // mark, so text behind a stray lead is not swallowed. A byte from 0x80 on goes with the
        // lead into one error. The pairs in big5(), eucJp(), shiftJis() and eucKr() end by the
        // same rule.
        if (c != 0) {
            out.put(c, m_begin, int32_t(i + 1));
            ++i;
        } else if (b < 0x80) {
            PELMORA_ERROR(m_begin, i);
        } else {
            PELMORA_ERROR(m_begin, i + 1);
            ++i;
        }
    }
    // m_lead is set in every unfinished state, so testing it is enough. Up to three held bytes
    // make one error.
    if (last && m_lead != 0) {
        m_lead = m_second = m_third = 0;
        PELMORA_ERROR(m_begin, n);
    }
}

template <bool Track>
void Decoder::big5(const uchar *in, qsizetype n, bool last, Sink<Track> &out)
{
    const auto &index = indexes::big5();
    qsizetype i = 0;
    while (i < n) {
        if (m_lead == 0) {
            if (in[i] < 0x80) {
                i = out.ascii(in, i, n);
                continue;
            }
            const uchar b = in[i];
            if (within(b, 0x81, 0xFE)) {
                m_lead = b;
                m_begin = int32_t(i);
            } else {
                PELMORA_ERROR(i, i + 1);
            }
            ++i;
            continue;
        }
        const uchar b = in[i];
        const uchar lead = m_lead;
        m_lead = 0;
        char32_t c = 0;
        if (within(b, 0x40, 0x7E) || within(b, 0xA1, 0xFE)) {
            // Each lead has 157 second bytes in two ranges: 0x40 to 0x7E are numbers 0 to 62, and
            // 0xA1 to 0xFE go on from 63, hence the offset 0x62.
            const std::uint32_t pointer = (lead - 0x81) * 157u + (b - (b < 0x7F ? 0x40 : 0x62));
            // Four pointers stand for two code points each.
            if (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166) {
                const auto end = int32_t(i + 1);
                // Each is a letter followed by a combining mark. 88 62 is pointer 7 * 157 + 34 =
                // 1133 and gives U+00CA U+0304, both with the span of the two bytes.
                out.put(pointer < 1164 ? 0x00CA : 0x00EA, m_begin, end);
                out.put(pointer == 1133 || pointer == 1164 ? 0x0304 : 0x030C, m_begin, end);
                ++i;
                continue;
            }
            c = index.at(pointer);
        }
        if (c != 0) {
            out.put(c, m_begin, int32_t(i + 1));
            ++i;
        } else if (b < 0x80) {
            PELMORA_ERROR(m_begin, i);
        } else {
            PELMORA_ERROR(m_begin, i + 1);
            ++i;
        }
    }
    if (last && m_lead != 0) {
        m_lead = 0;
        PELMORA_ERROR(m_begin, n);
    }
}

template <bool Track>
void Decoder::eucJp(const uchar *in, qsizetype n, bool last, Sink<Track> &out)
{
    const auto &jis0208 = indexes::jis0208();
    const auto &jis0212 = indexes::jis0212();
    qsizetype i = 0;
    while (i < n) {
        if (m_lead == 0) {
            if (in[i] < 0x80) {
                i = out.ascii(in, i, n);
                continue;
            }
            const uchar b = in[i];
            if (b == 0x8E || b == 0x8F || within(b, 0xA1, 0xFE)) {
                m_lead = b;
                m_begin = int32_t(i);
            } else {
                PELMORA_ERROR(i, i + 1);
            }
            ++i;
            continue;
        }
        const uchar b = in[i];
        // 0x8E introduces one half-width katakana: 8E B1 is U+FF71.
        if (m_lead == 0x8E && within(b, 0xA1, 0xDF)) {
            m_lead = 0;
            out.put(0xFF61 - 0xA1 + b, m_begin, int32_t(i + 1));
            ++i;
            continue;
        }
        if (m_lead == 0x8F && within(b, 0xA1, 0xFE)) {
            // 0x8F introduces a three-byte character. Its second byte takes the place of the lead,
            // and the flag remembers which table to use. m_begin stays at the 0x8F, so the span
            // covers all three bytes.
            m_jis0212 = true;
            m_lead = b;
            ++i;
            continue;
        }
        const uchar lead = m_lead;
        m_lead = 0;
        char32_t c = 0;
        if (within(lead, 0xA1, 0xFE) && within(b, 0xA1, 0xFE)) {
            const std::uint32_t pointer = (lead - 0xA1) * 94u + b - 0xA1;
            c = m_jis0212 ? jis0212.at(pointer) : jis0208.at(pointer);
        }
        // Cleared whether or not a character was found; otherwise the next pair would be looked up
        // in the wrong table.
        m_jis0212 = false;
        if (c != 0) {
            out.put(c, m_begin, int32_t(i + 1));
            ++i;
        } else if (b < 0x80) {
            PELMORA_ERROR(m_begin, i);
        } else {
            PELMORA_ERROR(m_begin, i + 1);
            ++i;
        }
    }
    if (last && m_lead != 0) {
        m_lead = 0;
        m_jis0212 = false;
        PELMORA_ERROR(m_begin, n);
    }
}

// One byte (or the end, -1) through the ISO-2022-JP decoder's states;
// false when the byte is to be read again.
template <bool Track>
bool Decoder::iso2022JpByte(int b, int32_t at, Sink<Track> &out)
{
    switch (m_isoState) {
    case Ascii:
    case Roman:
    case Katakana:
    case LeadByte:
        if (b == 0x1B) {
            m_isoState = EscapeStart;
            m_begin = at;
            return true;
        }
        if (b < 0)
            return true;
        // Something other than an escape has come, so the next escape is not one that follows
        // directly upon another.
        m_isoOutput = false;
        if (m_isoState == Katakana) {
            if (within(b, 0x21, 0x5F))
                out.put(0xFF61 - 0x21 + b, at, at + 1);
            else
                PELMORA_ERROR(at, at + 1);
        } else if (m_isoState == LeadByte) {
            if (within(b, 0x21, 0x7E)) {
                m_lead = uchar(b);
                // The lead's place is kept apart from m_begin, which belongs to escapes.
                m_thirdAt = at;
                m_isoState = TrailByte;
            } else {
                PELMORA_ERROR(at, at + 1);
            }
        } else if (b <= 0x7F && b != 0x0E && b != 0x0F) {
            char32_t c = char32_t(b);
            // Roman differs from ASCII in two characters: 0x5C is the yen sign and 0x7E the
            // overline.
            if (m_isoState == Roman && b == 0x5C)
                c = 0x00A5;
            else if (m_isoState == Roman && b == 0x7E)
                c = 0x203E;
            out.put(c, at, at + 1);
        } else {
            PELMORA_ERROR(at, at + 1);
        }
        return true;
    case TrailByte:
        m_isoState = LeadByte;
        if (b == 0x1B) {
            // The escape breaks off a two-byte character. Only the lead is the error; the 0x1B
            // starts a sequence of its own.
            m_isoState = EscapeStart;
            PELMORA_ERROR(m_thirdAt, at);
            m_begin = at;
            return true;
        }
        if (within(b, 0x21, 0x7E)) {
            const char32_t c = indexes::jis0208().at((m_lead - 0x21) * 94u + b - 0x21);
            if (c != 0)
                out.put(c, m_thirdAt, at + 1);
            else
                PELMORA_ERROR(m_thirdAt, at + 1);
            return true;
        }
        // Unlike in the other multi-byte encodings here, an unfit second byte is used up with the
        // lead, even an ASCII one. At the end of the text there is no such byte to count.
        PELMORA_ERROR(m_thirdAt, b < 0 ? at : at + 1);
        return true;
    case EscapeStart:
        if (b == 0x24 || b == 0x28) {
            m_lead = uchar(b);
            m_secondAt = at;
            m_isoState = Escape;
            return true;
        }
        m_isoOutput = false;
        // Back to the character set chosen last. The 0x1B alone is the error, and the byte after
        // it is read again in that set; at the end there is nothing to read again, hence `b < 0`.
        m_isoState = m_isoOutputState;
        PELMORA_ERROR(m_begin, at);
        return b < 0;
    case Escape: {
        const uchar lead = m_lead;
        m_lead = 0;
        int state = -1;
        if (lead == 0x28 && b == 0x42)
            state = Ascii;
        else if (lead == 0x28 && b == 0x4A)
            state = Roman;
        else if (lead == 0x28 && b == 0x49)
            state = Katakana;
        else if (lead == 0x24 && (b == 0x40 || b == 0x42))
            state = LeadByte;
        if (state >= 0) {
            m_isoState = m_isoOutputState = uchar(state);
            // Two escapes with nothing between them are an error.
            const bool output = m_isoOutput;
            m_isoOutput = true;
            if (output)
                PELMORA_ERROR(m_begin, at + 1);
            return true;
        }
        m_isoOutput = false;
        m_isoState = m_isoOutputState;
        PELMORA_ERROR(m_begin, m_secondAt);
        // Both bytes after the 0x1B have to be read again, but the caller can repeat only the
        // current one. So the first is put through here, at its own place, which may lie in an
        // earlier piece. In ASCII, ESC ( X gives U+FFFD, then ( and X.
        iso2022JpByte(lead, m_secondAt, out);
        return false;
    }
    }
    return true;
}

template <bool Track>
void Decoder::iso2022Jp(const uchar *in, qsizetype n, bool last, Sink<Track> &out)
{
    qsizetype i = 0;
    while (i < n) {
        if (m_isoState == Ascii) {
            const qsizetype from = i;
            // A short cut for runs of plain text. ESC, 0x0E and 0x0F stop it, as iso2022JpByte()
            // treats them specially, and m_isoOutput is cleared below just as it would be there.
            while (i < n && in[i] < 0x80 && in[i] != 0x1B && in[i] != 0x0E && in[i] != 0x0F) {
                out.put(in[i], int32_t(i), int32_t(i + 1));
                ++i;
            }
            if (i > from)
                m_isoOutput = false;
            if (i >= n)
                break;
        }
        if (iso2022JpByte(in[i], int32_t(i), out))
            ++i;
    }
    if (last) {
        // One step may not be enough. If the text ends with ESC $ in the two-byte set, the first
        // step reports the ESC and takes the $ as a lead byte, and the second step reports that.
        while (m_isoState >= TrailByte)
            iso2022JpByte(-1, int32_t(n), out);
    }
}

template <bool Track>
void Decoder::shiftJis(const uchar *in, qsizetype n, bool last, Sink<Track> &out)
{
    const auto &index = indexes::jis0208();
    qsizetype i = 0;
    while (i < n) {
        if (m_lead == 0) {
            if (in[i] < 0x80) {
                i = out.ascii(in, i, n);
                continue;
            }
            const uchar b = in[i];
            if (b == 0x80) {
                out.put(0x80, int32_t(i), int32_t(i + 1));
                ++i;
                continue;
            }
            if (within(b, 0xA1, 0xDF)) {
                out.put(0xFF61 - 0xA1 + b, int32_t(i), int32_t(i + 1));
                ++i;
                continue;
            }
            if (!within(b, 0x81, 0x9F) && !within(b, 0xE0, 0xFC)) {
                PELMORA_ERROR(i, i + 1);
                ++i;
                continue;
            }
            // A lead in the last byte waits for the next piece, whose first byte then goes
            // straight to the lookup below.
            if (i + 1 == n) {
                m_lead = b;
                m_begin = int32_t(i);
                ++i;
                break;
            }
            m_lead = b;
            m_begin = int32_t(i);
            ++i;
        }
        const uchar b = in[i];
        const uchar lead = m_lead;
        m_lead = 0;
        char32_t c = 0;
        if (within(b, 0x40, 0x7E) || within(b, 0x80, 0xFC)) {
            // Each lead has 188 second bytes. The leads come in two ranges that are joined without
            // a gap: 0x9F is row 30 and 0xE0 row 31. F0 40 is 47 * 188 = 8836, the first of the
            // user-defined area, and becomes U+E000.
            const std::uint32_t pointer =
                (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188u + b - (b < 0x7F ? 0x40 : 0x41);
            // The user-defined area of Windows, in the private use area.
            c = pointer >= 8836 && pointer <= 10715 ? char32_t(0xE000 - 8836 + pointer) : index.at(pointer);
        }
        if (c != 0) {
            out.put(c, m_begin, int32_t(i + 1));
            ++i;
        } else if (b < 0x80) {
            PELMORA_ERROR(m_begin, i);
        } else {
            PELMORA_ERROR(m_begin, i + 1);
            ++i;
        }
    }
    if (last && m_lead != 0) {
        m_lead = 0;
        PELMORA_ERROR(m_begin, n);
    }
}

template <bool Track>
void Decoder::eucKr(const uchar *in, qsizetype n, bool last, Sink<Track> &out)
{
    const auto &index = indexes::eucKr();
    qsizetype i = 0;
    while (i < n) {
        if (m_lead == 0) {
            if (in[i] < 0x80) {
                i = out.ascii(in, i, n);
                continue;
            }
            const uchar b = in[i];
            if (within(b, 0x81, 0xFE)) {
                m_lead = b;
                m_begin = int32_t(i);
            } else {
                PELMORA_ERROR(i, i + 1);
            }
            ++i;
            continue;
        }
        const uchar b = in[i];
        const uchar lead = m_lead;
        m_lead = 0;
        // A row has 190 places, one for each byte from 0x41 to 0xFE. Places without a character
        // give 0, as do bytes outside that range.
        const char32_t c = within(b, 0x41, 0xFE) ? index.at((lead - 0x81) * 190u + (b - 0x41)) : 0;
        if (c != 0) {
            out.put(c, m_begin, int32_t(i + 1));
            ++i;
        } else if (b < 0x80) {
            PELMORA_ERROR(m_begin, i);
        } else {
            PELMORA_ERROR(m_begin, i + 1);
            ++i;
        }
    }
    if (last && m_lead != 0) {
        m_lead = 0;
        PELMORA_ERROR(m_begin, n);
    }
}

template <bool Track>
void Decoder::utf16(const uchar *in, qsizetype n, bool last, Sink<Track> &out)
{
    const bool big = m_encoding == Encoding::Utf16BE;
    // Takes one whole code unit and joins surrogates. A high one waits in m_leadSurrogate, across
    // pieces if need be; if no low one follows, it becomes an error and the unit that came instead
    // is still handled in its own right.
    const auto unit = [&](char16_t u, int32_t begin, int32_t end) {
        if (m_leadSurrogate != 0) {
            const char16_t lead = m_leadSurrogate;
            m_leadSurrogate = 0;
            if (QChar::isLowSurrogate(u)) {
                out.put(QChar::surrogateToUcs4(lead, u), m_surrogateAt, end);
                return;
            }
            PELMORA_ERROR(m_surrogateAt, begin);
        }
        if (QChar::isHighSurrogate(u)) {
            m_leadSurrogate = u;
            m_surrogateAt = begin;
        } else if (QChar::isLowSurrogate(u)) {
            PELMORA_ERROR(begin, end);
        } else {
            out.put(u, begin, end);
        }
    };
    qsizetype i = 0;
    // A piece of odd length leaves half a unit behind. It is completed first, with the place of
    // its first byte in m_begin, before the loop takes whole units.
    if (m_leadByte >= 0 && i < n) {
        const int b = in[i++];
        const auto u = char16_t(big ? (m_leadByte << 8) | b : (b << 8) | m_leadByte);
        m_leadByte = -1;
        unit(u, m_begin, int32_t(i));
    }
    for (; i + 1 < n; i += 2) {
        const auto u = char16_t(big ? (in[i] << 8) | in[i + 1] : (in[i + 1] << 8) | in[i]);
        // Units that neither are surrogates nor follow a waiting one skip the pairing.
        if (m_leadSurrogate == 0 && !QChar::isSurrogate(u))
            out.put(u, int32_t(i), int32_t(i + 2));
        else
            unit(u, int32_t(i), int32_t(i + 2));
    }
    if (i < n) {
        m_leadByte = in[i];
        m_begin = int32_t(i);
    }
    if (last && (m_leadByte >= 0 || m_leadSurrogate != 0)) {
        // A waiting high surrogate and a half unit behind it make one error together, which begins
        // at the surrogate.
        const int32_t begin = m_leadSurrogate != 0 ? m_surrogateAt : m_begin;
        m_leadByte = -1;
        m_leadSurrogate = 0;
        PELMORA_ERROR(begin, n);
    }
}

#undef PELMORA_ERROR

QString decodeAll(Encoding encoding, QByteArrayView bytes, qint64 *errors)
{
    Decoder decoder(encoding);
    // Allocates for the worst case and cuts down to what was written. The bytes are the whole
    // text, so `last` is true and a sequence cut at its end counts as an error. A byte order mark
    // is not taken off: it comes out as U+FEFF.
    QString out(Decoder::maxUnits(bytes.size()), Qt::Uninitialized);
    auto *o = reinterpret_cast<char16_t *>(out.data());
    const char16_t *end = decoder.decode(bytes.data(), bytes.size(), o, true);
    out.truncate(end - o);
    if (errors)
        *errors = decoder.errors();
    return out;
}

} // namespace pelmora
