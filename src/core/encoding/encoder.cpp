/*
 * Turns UTF-16 text into the bytes of a chosen encoding, with a decimal character reference for
 * what that encoding cannot hold. encodeAll() takes one of two paths: for the Unicode encodings,
 * lone surrogates are repaired and the text is converted whole; otherwise forEachScalar() feeds
 * code points one by one to a Handler, which writes through a Writer. The Handler carries
 * ISO-2022-JP's shift state from character to character, so a single Handler must see the whole
 * text in order, with finish() last. The Writer's byte calls check no bounds and rely on room()
 * having been called before each character.
 */
#include "encoder.h"

#include "indexes.h"

#include <QChar>
#include <QString>

namespace pelmora {

namespace {

// Bytes written through a pointer, room made ahead of each character.
class Writer {
public:
    explicit Writer(qsizetype reserve) : m_out(reserve + Slack, Qt::Uninitialized)
    {
        m_at = m_out.data();
        m_end = m_at + m_out.size();
    }
    // Room for one character's bytes (a character reference is the longest).
    void room()
    {
        // One put() writes at most five bytes, a three-byte escape and a pair, so Slack leaves
        // ample margin.
        if (m_end - m_at >= Slack)
            return;
        // Growing may move the buffer, so the position is kept as an offset and both pointers are
        // rebuilt.
        const qsizetype used = m_at - m_out.data();
        m_out.resize(m_out.size() * 2 + Slack);
        m_at = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }
    void byte(unsigned b) { *m_at++ = char(b); }
    void bytes(unsigned a, unsigned b)
    {
        m_at[0] = char(a);
        m_at[1] = char(b);
        m_at += 2;
    }
    QByteArray take()
    {
        // Cuts off the unwritten tail. The buffer is then given away, so the writer must not be
        // used afterwards.
        m_out.truncate(m_at - m_out.data());
        return std::move(m_out);
    }

private:
    static constexpr qsizetype Slack = 32;
    QByteArray m_out;
    char *m_at = nullptr;
    char *m_end = nullptr;
};

// The code points of a text, lone surrogates as U+FFFD (flagged).
template <typename Each>
void forEachScalar(QStringView text, bool &ok, Each each)
{
    const qsizetype n = text.size();
    const char16_t *p = text.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (QChar::isSurrogate(c)) {
            // The bound keeps a high surrogate at the end of the text from reading past it, and
            // ++i consumes the low half: 0xD83D 0xDE00 arrives as the single U+1F600.
            if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
                c = QChar::surrogateToUcs4(char16_t(c), p[++i]);
            } else {
                c = 0xFFFD;
                ok = false;
            }
        }
        each(c);
    }
}

// One encoder's handler: returns false when it cannot write `c`.
class Handler {
public:
    Handler(Encoding encoding, Writer &out) : m_encoding(encoding), m_out(out)
    {
        // Stays null for the multi-byte encodings and x-user-defined, which sends put() on to its
        // switch.
        if (singleByteIndex(encoding))
            m_single = &indexes::singleByte(encoding);
    }

    bool put(char32_t c);
    void finish()
    {
        // The text must end in ASCII state. m_iso is not reset here, so this is to be called once.
        if (m_encoding == Encoding::Iso2022Jp && m_iso != Ascii)
            escape('(', 'B');
    }

private:
    enum IsoState { Ascii, Roman, Jis0208 };

    void escape(unsigned a, unsigned b)
    {
        m_out.byte(0x1B);
        m_out.bytes(a, b);
    }
    bool iso2022Jp(char32_t c);
    bool gb18030(char32_t c, bool gbk);

    Encoding m_encoding;
    Writer &m_out;
    const indexes::SingleByte *m_single = nullptr;
    // The character set the output is currently shifted to; it has to change together with each
    // escape written.
    IsoState m_iso = Ascii;
};

// On false, no bytes of `c` are written, but ISO-2022-JP may already have escaped back to ASCII.
bool Handler::put(char32_t c)
{
    if (m_encoding == Encoding::Iso2022Jp)
        return iso2022Jp(c);
    if (c < 0x80) {
        m_out.byte(c);
        return true;
    }
    if (m_single) {
        // Zero can mark "no byte" because U+0000 was already written by the ASCII branch. The
        // table is indexed only below 0x10000.
        const unsigned b = c < 0x10000 ? m_single->bytes[c] : 0;
        if (b == 0)
            return false;
        m_out.byte(b);
        return true;
    }
    switch (m_encoding) {
    case Encoding::XUserDefined:
        if (c < 0xF780 || c > 0xF7FF)
            return false;
        m_out.byte(c - 0xF780 + 0x80);
        return true;
    case Encoding::Gbk:
    case Encoding::Gb18030:
        return gb18030(c, m_encoding == Encoding::Gbk);
    case Encoding::Big5: {
        const int pointer = indexes::big5Pointers().pointer(c);
        if (pointer < 0)
            return false;
        // Each lead byte covers 157 trail bytes in two runs, 0x40 to 0x7E and from 0xA1 on: a
        // remainder of 62 gives 0x7E, 63 gives 0xA1.
        const int trailing = pointer % 157;
        m_out.bytes(pointer / 157 + 0x81, trailing + (trailing < 0x3F ? 0x40 : 0x62));
        return true;
    }
    case Encoding::EucJp: {
        if (c == 0xA5) {
            m_out.byte(0x5C);
            return true;
        }
        if (c == 0x203E) {
            m_out.byte(0x7E);
            return true;
        }
        if (c >= 0xFF61 && c <= 0xFF9F) {
            m_out.bytes(0x8E, c - 0xFF61 + 0xA1);
            return true;
        }
        // U+2212 is looked up as U+FF0D, so both are written as the same bytes and the minus sign
        // does not come back as itself.
        const int pointer = indexes::jis0208Pointers().pointer(c == 0x2212 ? 0xFF0D : c);
        if (pointer < 0)
            return false;
        // Rows and cells of 94, both counted from 0xA1: pointer 283 is row 3, cell 1, written 0xA4
        // 0xA2.
        m_out.bytes(pointer / 94 + 0xA1, pointer % 94 + 0xA1);
        return true;
    }
    case Encoding::ShiftJis: {
        if (c == 0x80) {
            m_out.byte(0x80);
            return true;
        }
        if (c == 0xA5) {
            m_out.byte(0x5C);
            return true;
        }
        if (c == 0x203E) {
            m_out.byte(0x7E);
            return true;
        }
        if (c >= 0xFF61 && c <= 0xFF9F) {
            m_out.byte(c - 0xFF61 + 0xA1);
            return true;
        }
        const int pointer = indexes::shiftJisPointers().pointer(c == 0x2212 ? 0xFF0D : c);
        if (pointer < 0)
            return false;
        // A lead byte covers two rows of 94. Leads jump from 0x9F to 0xE0, leaving 0xA1 to 0xDF to
        // the single-byte katakana above, and trails skip 0x7F. Pointer 283 gives 1 and 95,
        // written 0x82 0xA0.
        const int leading = pointer / 188;
        const int trailing = pointer % 188;
        m_out.bytes(leading + (leading < 0x1F ? 0x81 : 0xC1), trailing + (trailing < 0x3F ? 0x40 : 0x41));
        return true;
    }
    case Encoding::EucKr: {
        const int pointer = indexes::eucKrPointers().pointer(c);
        if (pointer < 0)
            return false;
        m_out.bytes(pointer / 190 + 0x81, pointer % 190 + 0x41);
        return true;
    }
    default:
        return false;
    }
}

bool Handler::gb18030(char32_t c, bool gbk)
{
    // 0xA3 0xA0 decodes as U+3000, so U+E5E5 has no bytes of its own.
    if (c == 0xE5E5)
        return false;
    if (gbk && c == 0x20AC) {
        m_out.byte(0x80);
        return true;
    }
    // Private use code points the 2005 edition gave two bytes.
    static constexpr struct {
        char16_t c;
        unsigned char a, b;
    } side[] = {
        {0xE78D, 0xA6, 0xD9}, {0xE78E, 0xA6, 0xDA}, {0xE78F, 0xA6, 0xDB}, {0xE790, 0xA6, 0xDC},
        {0xE791, 0xA6, 0xDD}, {0xE792, 0xA6, 0xDE}, {0xE793, 0xA6, 0xDF}, {0xE794, 0xA6, 0xEC},
        {0xE795, 0xA6, 0xED}, {0xE796, 0xA6, 0xF3}, {0xE81E, 0xFE, 0x59}, {0xE826, 0xFE, 0x61},
        {0xE82B, 0xFE, 0x66}, {0xE82C, 0xFE, 0x67}, {0xE832, 0xFE, 0x6D}, {0xE843, 0xFE, 0x7E},
        {0xE854, 0xFE, 0x90}, {0xE864, 0xFE, 0xA0},
    };
    // These go before the index lookup, so the table decides their bytes. The bounds are its first
    // and last entries and must be widened with it.
    if (c >= 0xE78D && c <= 0xE864) {
        for (const auto &s : side) {
            if (s.c == c) {
                m_out.bytes(s.a, s.b);
                return true;
            }
        }
    }
    const int pointer = indexes::gb18030Pointers().pointer(c);
    if (pointer >= 0) {
        // 190 trail bytes per lead, from 0x40 with 0x7F skipped: a remainder of 62 gives 0x7E, 63
        // gives 0x80.
        const int trailing = pointer % 190;
        m_out.bytes(pointer / 190 + 0x81, trailing + (trailing < 0x3F ? 0x40 : 0x41));
        return true;
    }
    // GBK ends at two bytes; the four-byte form below belongs to gb18030 alone.
    if (gbk)
        return false;
    std::int64_t p = indexes::gb18030RangesPointer(c);
    if (p < 0)
        return false;
    // Splits the pointer into mixed-radix digits, with 10, 126 and 10 values for the second, third
    // and fourth byte. Pointer 189000 gives 15, 0, 0, 0, written 0x90 0x30 0x81 0x30.
    const auto b1 = unsigned(p / (10 * 126 * 10));
    p %= 10 * 126 * 10;
    const auto b2 = unsigned(p / (10 * 126));
    p %= 10 * 126;
    m_out.bytes(b1 + 0x81, b2 + 0x30);
    m_out.bytes(unsigned(p / 10) + 0x81, unsigned(p % 10) + 0x30);
    return true;
}

bool Handler::iso2022Jp(char32_t c)
{
    // An ASCII or Roman escape changes the state and goes round again, so the same character is
    // then written, or refused, under the new state.
    for (;;) {
        // In Jis0208 state these controls first reach the c < 0x80 branch below, which returns to
        // ASCII, and are refused here on the second round.
        if ((m_iso == Ascii || m_iso == Roman) && (c == 0x0E || c == 0x0F || c == 0x1B))
            return false; // written as U+FFFD's reference, not the control's
        if (m_iso == Ascii && c < 0x80) {
            m_out.byte(c);
            return true;
        }
        // Roman differs from ASCII at 0x5C and 0x7E, which stand for U+00A5 and U+203E. A real
        // backslash or tilde therefore needs a shift to ASCII, while other ASCII stays in Roman
        // without an escape.
        if (m_iso == Roman && ((c < 0x80 && c != 0x5C && c != 0x7E) || c == 0xA5 || c == 0x203E)) {
            m_out.byte(c == 0xA5 ? 0x5C : c == 0x203E ? 0x7E : c);
            return true;
        }
        if (c < 0x80) {
            escape('(', 'B');
            m_iso = Ascii;
            continue;
        }
        if (c == 0xA5 || c == 0x203E) {
            escape('(', 'J');
            m_iso = Roman;
            continue;
        }
        char32_t k = c == 0x2212 ? 0xFF0D : c;
        // Half-width katakana have no bytes of their own here; they are replaced through a table
        // before the JIS X 0208 lookup.
        if (k >= 0xFF61 && k <= 0xFF9F)
            k = indexes::iso2022JpKatakana()[k - 0xFF61];
        const int pointer = indexes::jis0208Pointers().pointer(k);
        if (pointer < 0) {
            if (m_iso == Jis0208) {
                escape('(', 'B');
                m_iso = Ascii;
            }
            return false;
        }
        // The escape is written only on entering the set, so a run of such characters shares one.
        if (m_iso != Jis0208) {
            escape('$', 'B');
            m_iso = Jis0208;
        }
        m_out.bytes(pointer / 94 + 0x21, pointer % 94 + 0x21);
        return true;
    }
}

// Copies units as they stand, surrogates included, so the caller must have replaced lone ones
// first.
QByteArray utf16Units(QStringView text, bool big)
{
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    char *o = out.data();
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        *o++ = char(big ? u >> 8 : u & 0xFF);
        *o++ = char(big ? u & 0xFF : u >> 8);
    }
    return out;
}

} // namespace

QByteArray encodeAll(Encoding encoding, QStringView text, bool *ok)
{
    bool all = true;
    QByteArray result;
    switch (encoding) {
    case Encoding::Utf8:
    case Encoding::Replacement:
    case Encoding::Utf16BE:
    case Encoding::Utf16LE: {
        QString scalars = text.toString();
        // A first pass only looks for lone surrogates; well-formed text, the usual case, is not
        // rebuilt character by character.
        forEachScalar(text, all, [](char32_t) {});
        if (!all) {
            scalars.clear();
            bool unused = true;
            forEachScalar(text, unused, [&](char32_t c) { scalars.append(QChar::fromUcs4(c)); });
        }
        result = encoding == Encoding::Utf8 || encoding == Encoding::Replacement
                     ? scalars.toUtf8()
                     : utf16Units(scalars, encoding == Encoding::Utf16BE);
        break;
    }
    default: {
        Writer out(text.size());
        Handler handler(encoding, out);
        // ISO-2022-JP cannot take the shortcut below: its ASCII characters may need an escape
        // first, and three controls are refused.
        const bool asciiAsIs = encoding != Encoding::Iso2022Jp;
        forEachScalar(text, all, [&](char32_t c) {
            out.room();
            if (c < 0x80 && asciiAsIs) {
                out.byte(c);
                return;
            }
            if (handler.put(c))
                return;
            // A lone surrogate has already cleared the flag in forEachScalar(), even where put()
            // can write U+FFFD.
            all = false;
            // The reference's characters are ASCII, which every encoding holds.
            const QByteArray ref = "&#" + QByteArray::number(c == 0x0E || c == 0x0F || c == 0x1B ? 0xFFFD : c) + ';';
            for (const char r : ref) {
                out.room();
                handler.put(char32_t(r));
            }
        });
        out.room();
        handler.finish();
        result = out.take();
        break;
    }
    }
    if (ok)
        *ok = all;
    return result;
}

} // namespace pelmora
