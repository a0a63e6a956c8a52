/*
 * Turns found snippets into output, either plain text with optional name, line and offset prefixes
 * or one JSON object per line. The setters for file, record and pass store ready-made pieces that
 * snippet() and broken() paste in, so they must run before the snippets they describe. JSON text
 * is written as UTF-8; plain text becomes UTF-8 only from UTF-16 and otherwise keeps its bytes
 * apart from the line breaks.
 */
#include "format.h"

#include "core/cp1252.h"
#include "core/encoding/decoder.h"
#include "core/simd.h"
#include "core/utf8.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cstring>


namespace pelmora::cli {

namespace {

// Fills the buffer from its end, lowest digit first, so nothing has to be reversed. The longest
// result is 20 characters with the sign.
void appendNumber(OutputBuffer &out, qint64 n)
{
    char digits[24];
    char *p = digits + sizeof digits;
    const bool negative = n < 0;
    // Negating as unsigned is defined even for the smallest qint64, whose positive value a qint64
    // cannot hold.
    quint64 u = negative ? 0 - quint64(n) : quint64(n);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative)
        *--p = '-';
    out.append(p, digits + sizeof digits - p);
}

void appendUtf8(OutputBuffer &out, char32_t c)
{
    char b[4];
    out.append(b, utf8::encode(c, b));
}

// Bytes JSON needs written as escapes: the controls, '"' and '\'.
constexpr std::array<bool, 256> NeedsEscape = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
}();

void appendEscape(OutputBuffer &out, char16_t c)
{
    switch (c) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\t': out.append("\\t", 2); return;
    case '\b': out.append("\\b", 2); return;
    case '\f': out.append("\\f", 2); return;
    default: {
        static const char hex[] = "0123456789abcdef";
        const char u[6] = {'\\', 'u', hex[c >> 12], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15]};
        out.append(u, 6);
    }
    }
}

// Valid UTF-8 goes out as it is, between the escapes; 16 bytes are
// tested at once.
void appendJsonUtf8(OutputBuffer &out, const uchar *p, qsizetype n)
{
    // Bytes from run up to i need no escape and are not yet written; they go out in one append at
    // the next escape or at the end.
    qsizetype run = 0;
    qsizetype i = 0;
#ifdef PELMORA_SSE2
    const __m128i controlTop = _mm_set1_epi8(0x1F), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (;;) {
        while (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            // SSE2 lacks an unsigned less-than for bytes, so min(v, 0x1F) == v picks out 0x00 to
            // 0x1F and leaves bytes from 0x80 up alone.
            const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, controlTop), v),
                                              _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
            if (const unsigned mask = unsigned(_mm_movemask_epi8(hits))) {
                i += simd::lowestBit(mask);
                break;
            }
            i += 16;
        }
        // Fewer than 16 bytes are left, so the loop below takes over with run kept. A hit this
        // near the end, say at byte 10 of 20, is found again and escaped there.
        if (i + 16 > n)
            break;
        out.append(reinterpret_cast<const char *>(p + run), i - run);
        appendEscape(out, p[i]);
        run = ++i;
    }
#endif
    for (; i < n; ++i) {
        if (!NeedsEscape[p[i]])
            continue;
        out.append(reinterpret_cast<const char *>(p + run), i - run);
        appendEscape(out, p[i]);
        run = i + 1;
    }
    out.append(reinterpret_cast<const char *>(p + run), n - run);
}

// A UTF-16 unit of a snippet; an odd byte at the end is U+FFFD.
char16_t unitAt(const uchar *p, qsizetype i, qsizetype n, bool bigEndian)
{
    if (2 * i + 1 >= n)
        return QChar::ReplacementCharacter;
    return bigEndian ? char16_t(p[2 * i] << 8 | p[2 * i + 1]) : char16_t(p[2 * i + 1] << 8 | p[2 * i]);
}

// Calls `each(c, lone)` for each character of UTF-16 bytes; a surrogate
// without its other half comes as itself with `lone` set.
template <typename Each>
void forEachUtf16(const uchar *p, qsizetype n, bool bigEndian, Each each)
{
    // Rounded up so an odd last byte still counts: 5 bytes make 3 units, and unitAt gives U+FFFD
    // for the last.
    const qsizetype units = (n + 1) / 2;
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t u = unitAt(p, i, n, bigEndian);
        if (QChar::isHighSurrogate(u) && i + 1 < units && QChar::isLowSurrogate(unitAt(p, i + 1, n, bigEndian))) {
            each(QChar::surrogateToUcs4(u, unitAt(p, i + 1, n, bigEndian)), false);
            ++i;
        } else {
            each(char32_t(u), QChar::isSurrogate(u));
        }
    }
}

bool isUtf16(TextEncoding e)
{
    return e == TextEncoding::Utf16LE || e == TextEncoding::Utf16BE;
}

// Each line break (CR LF, a lone LF or a lone CR) of 8-bit text as the
// output's break; an LF first or a CR last that is half of the file's CR LF
// stays as it is.
void appendBreaksAs(OutputBuffer &out, const char *p, const char *end, bool crlf, bool halfFirst, bool halfLast)
{
    // Converting this LF would turn half a break into a whole one: with crlf set it would become
    // CR LF.
    if (halfFirst && p < end && *p == '\n')
        out.append(*p++);
    // p < end guards end[-1] when the text is empty or the leading LF was all of it.
    const bool keepLast = halfLast && p < end && end[-1] == '\r';
    if (keepLast)
        --end;
    // Puts back the CR held out of the loop, so both ways out must call it.
    const auto finish = [&] {
        if (keepLast)
            out.append('\r');
    };
    while (p < end) {
        const char *b = p;
        if (crlf) {
            while (b < end && *b != '\r' && *b != '\n')
                ++b;
        } else {
            // LF already is the output's break here, so only CR is searched for and lone LFs
            // travel inside the copied run.
            b = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
            if (!b)
                b = end;
        }
        out.append(p, b - p);
        if (b == end)
            return finish();
        out.append(crlf ? "\r\n" : "\n", crlf ? 2 : 1);
        p = b + 1;
        // Takes CR LF as one break, while LF CR counts as two.
        if (*b == '\r' && p < end && *p == '\n')
            ++p;
    }
    finish();
}

} // namespace

// UTF-16 is converted to UTF-8 in a temporary buffer first, because appendBreaksAs looks for
// single CR and LF bytes, which in UTF-16 can be halves of other characters.
void appendPlainText(OutputBuffer &out, QByteArrayView bytes, TextEncoding encoding, bool crlf, bool halfFirst,
                     bool halfLast)
{
    if (!isUtf16(encoding)) {
        appendBreaksAs(out, bytes.data(), bytes.data() + bytes.size(), crlf, halfFirst, halfLast);
        return;
    }
    OutputBuffer utf8;
    // UTF-8 cannot carry a surrogate, so a lone one becomes U+FFFD.
    forEachUtf16(reinterpret_cast<const uchar *>(bytes.data()), bytes.size(), encoding == TextEncoding::Utf16BE,
                 [&utf8](char32_t c, bool lone) { appendUtf8(utf8, lone ? char32_t(QChar::ReplacementCharacter) : c); });
    appendBreaksAs(out, utf8.view().data(), utf8.view().data() + utf8.size(), crlf, halfFirst, halfLast);
}

namespace {

// A decoded text's characters (no lone surrogates) as a JSON string's.
void appendJsonCharacters(OutputBuffer &out, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // Takes the next unit as the low half without testing it, hence the rule that the text
        // holds no lone surrogates.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        if (c < 0x80 && NeedsEscape[c])
            appendEscape(out, char16_t(c));
        else
            appendUtf8(out, c);
    }
}

} // namespace

// The Utf8 case copies bytes without checking them, so setFile and setRecord test theirs first.
void appendJsonString(OutputBuffer &out, QByteArrayView bytes, TextEncoding encoding)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    out.append('"');
    switch (encoding) {
    case TextEncoding::Utf8:
        appendJsonUtf8(out, p, n);
        break;
    case TextEncoding::Windows1252:
        for (qsizetype i = 0; i < n; ++i) {
            if (NeedsEscape[p[i]])
                appendEscape(out, p[i]);
            else if (p[i] < 0x80)
                out.append(char(p[i]));
            else
                appendUtf8(out, Windows1252Chars[p[i]]);
        }
        break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        // JSON can hold a lone surrogate only as an escape.
        forEachUtf16(p, n, encoding == TextEncoding::Utf16BE, [&out](char32_t c, bool lone) {
            if (lone || (c < 0x80 && NeedsEscape[c]))
                appendEscape(out, char16_t(c));
            else
                appendUtf8(out, c);
        });
        break;
    default:
        // The decoder gives U+FFFD for bytes that form no character.
        appendJsonCharacters(out, decodeAll(encoding, bytes));
        break;
    }
    out.append('"');
}

SnippetFormatter::SnippetFormatter(const OutputForm &form) : m_form(form) {}

// Keeps the name twice: with a colon for plain prefixes, and as a JSON member whose leading comma
// joins it to the type member. The WARC piece stays as it was until setRecord replaces or clears
// it.
void SnippetFormatter::setFile(const QByteArray &name)
{
    m_fileName = name + ':';
    OutputBuffer json;
    json.appendLiteral(",\"file\":");
    if (isValidUtf8(name)) {
        appendJsonString(json, name, TextEncoding::Utf8);
    } else {
        // Bytes that are not UTF-8 turn into U+FFFD here, so file_bytes carries the exact name in
        // Base64.
        appendJsonString(json, QString::fromUtf8(name).toUtf8(), TextEncoding::Utf8);
        json.append(",\"file_bytes\":\"" + name.toBase64() + '"');
    }
    m_jsonFile = json.view().toByteArray();
}

// Replaces the plain prefix that setFile stored but not its JSON member, so JSON lines still name
// the file beside the record. A null record drops the WARC member.
void SnippetFormatter::setRecord(const QByteArray &name, const archive::WarcRecord *record)
{
    m_fileName = name + ':';
    m_jsonWarc.clear();
    if (!record)
        return;
    OutputBuffer json;
    const auto text = [&json](const char *key, const QByteArray &value) {
        json.append(key);
        appendJsonString(json, isValidUtf8(value) ? value : QString::fromUtf8(value).toUtf8(), TextEncoding::Utf8);
    };
    text(",\"warc\":{\"uri\":", record->uri);
    text(",\"id\":", record->id);
    text(",\"date\":", record->date);
    json.appendLiteral(",\"record_offset\":");
    appendNumber(json, record->offset);
    json.appendLiteral(",\"record_length\":");
    // A negative length is written as null; 0 is still written as 0.
    if (record->length >= 0)
        appendNumber(json, record->length);
    else
        json.appendLiteral("null");
    json.append('}');
    m_jsonWarc = json.view().toByteArray();
}

// Escapes both markers once per pass instead of once per snippet.
void SnippetFormatter::setPass(const Pass &pass)
{
    OutputBuffer json;
    json.appendLiteral(",\"start\":");
    appendJsonString(json, pass.start.toUtf8(), TextEncoding::Utf8);
    json.appendLiteral(",\"end\":");
    appendJsonString(json, pass.end.toUtf8(), TextEncoding::Utf8);
    m_jsonPass = json.view().toByteArray();
}

// The parts come as name, line, offset, each ended by a colon. Lines are stored from 0 and shown
// from 1, so index 2 at offset 120 in a.txt gives a.txt:3:120: before the text.
void SnippetFormatter::plainPrefix(OutputBuffer &out, const FoundSnippet &s) const
{
    if (m_form.fileName)
        out.append(m_fileName);
    if (m_form.lineNumber) {
        appendNumber(out, s.line + 1);
        out.append(':');
    }
    if (m_form.byteOffset) {
        appendNumber(out, s.offset);
        out.append(':');
    }
}

// Plain form writes copied snippets only; JSON form also reports the others, as type failed and
// without a text member.
void SnippetFormatter::snippet(OutputBuffer &out, const FoundSnippet &s) const
{
    if (!m_form.json) {
        if (!s.copied)
            return;
        if (m_form.fileName || m_form.lineNumber || m_form.byteOffset)
            plainPrefix(out, s);
        appendPlainText(out, s.bytes, s.encoding, m_form.crlf, s.beginsInHalfBreak, s.endsInHalfBreak);
        // A NUL in place of the break keeps snippets apart even when they contain line breaks
        // themselves.
        if (m_form.null)
            out.append('\0');
        else
            out.append(m_form.crlf ? "\r\n" : "\n", m_form.crlf ? 2 : 1);
        return;
    }
    out.append(s.copied ? QByteArrayView("{\"type\":\"snippet\"") : QByteArrayView("{\"type\":\"failed\""));
    out.append(m_jsonFile);
    out.append(m_jsonWarc);
    out.append(m_jsonPass);
    out.appendLiteral(",\"line\":");
    appendNumber(out, s.line + 1);
    out.appendLiteral(",\"offset\":");
    appendNumber(out, s.offset);
    out.appendLiteral(",\"size\":");
    appendNumber(out, s.size);
    out.appendLiteral(",\"length\":");
    appendNumber(out, s.length);
    out.appendLiteral(",\"encoding\":\"");
    out.append(QByteArrayView(encodingName(s.encoding)));
    out.append('"');
    if (s.copied) {
        out.appendLiteral(",\"text\":");
        // A null text means no decoded form came along, so the bytes are converted here. A text
        // that is empty but not null takes the other branch and gives an empty string.
        if (s.text.isNull()) {
            appendJsonString(out, s.bytes, s.encoding);
        } else {
            out.append('"');
            appendJsonCharacters(out, s.text);
            out.append('"');
        }
    }
    out.appendLiteral("}\n");
}

// Plain form writes nothing for a broken tag. The line is counted from 0, as in a snippet.
void SnippetFormatter::broken(OutputBuffer &out, qint64 line, qint64 offset) const
{
    if (!m_form.json)
        return;
    out.appendLiteral("{\"type\":\"broken\"");
    out.append(m_jsonFile);
    out.append(m_jsonWarc);
    out.append(m_jsonPass);
    out.appendLiteral(",\"line\":");
    appendNumber(out, line + 1);
    out.appendLiteral(",\"offset\":");
    appendNumber(out, offset);
    out.appendLiteral("}\n");
}

// Totals appear in JSON form only, so plain output holds nothing but snippets.
void SnippetFormatter::summary(OutputBuffer &out, qint64 exported, qint64 failed) const
{
    if (!m_form.json)
        return;
    out.appendLiteral("{\"type\":\"summary\",\"exported\":");
    appendNumber(out, exported);
    out.appendLiteral(",\"failed\":");
    appendNumber(out, failed);
    out.appendLiteral("}\n");
}

} // namespace pelmora::cli
