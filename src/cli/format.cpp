#include "format.h"

#include "core/cp1252.h"

#include <QChar>

#include <array>
#include <cstring>

namespace pelmora::cli {

namespace {

void appendNumber(QByteArray &out, qint64 n)
{
    char digits[24];
    char *p = digits + sizeof digits;
    const bool negative = n < 0;
    quint64 u = negative ? 0 - quint64(n) : quint64(n);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative)
        *--p = '-';
    out.append(p, digits + sizeof digits - p);
}

void appendUtf8(QByteArray &out, char32_t c)
{
    char b[4];
    int n;
    if (c < 0x80) {
        b[0] = char(c);
        n = 1;
    } else if (c < 0x800) {
        b[0] = char(0xC0 | (c >> 6));
        b[1] = char(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        b[0] = char(0xE0 | (c >> 12));
        b[1] = char(0x80 | ((c >> 6) & 0x3F));
        b[2] = char(0x80 | (c & 0x3F));
        n = 3;
    } else {
        b[0] = char(0xF0 | (c >> 18));
        b[1] = char(0x80 | ((c >> 12) & 0x3F));
        b[2] = char(0x80 | ((c >> 6) & 0x3F));
        b[3] = char(0x80 | (c & 0x3F));
        n = 4;
    }
    out.append(b, n);
}

// Bytes JSON needs written as escapes: the controls, '"' and '\'.
constexpr std::array<bool, 256> NeedsEscape = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
}();

void appendEscape(QByteArray &out, char16_t c)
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

// Valid UTF-8 goes out as it is, between the escapes.
void appendJsonUtf8(QByteArray &out, const uchar *p, qsizetype n)
{
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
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
// output's break.
void appendBreaksAs(QByteArray &out, const char *p, const char *end, bool crlf)
{
    while (p < end) {
        const char *b = p;
        if (crlf) {
            while (b < end && *b != '\r' && *b != '\n')
                ++b;
        } else {
            b = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
            if (!b)
                b = end;
        }
        out.append(p, b - p);
        if (b == end)
            return;
        out.append(crlf ? "\r\n" : "\n", crlf ? 2 : 1);
        p = b + 1;
        if (*b == '\r' && p < end && *p == '\n')
            ++p;
    }
}

} // namespace

void appendPlainText(QByteArray &out, QByteArrayView bytes, TextEncoding encoding, bool crlf)
{
    if (!isUtf16(encoding)) {
        appendBreaksAs(out, bytes.data(), bytes.data() + bytes.size(), crlf);
        return;
    }
    QByteArray utf8;
    utf8.reserve(bytes.size() * 3 / 2);
    forEachUtf16(reinterpret_cast<const uchar *>(bytes.data()), bytes.size(), encoding == TextEncoding::Utf16BE,
                 [&utf8](char32_t c, bool lone) { appendUtf8(utf8, lone ? char32_t(QChar::ReplacementCharacter) : c); });
    appendBreaksAs(out, utf8.data(), utf8.data() + utf8.size(), crlf);
}

void appendJsonString(QByteArray &out, QByteArrayView bytes, TextEncoding encoding)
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
    }
    out.append('"');
}

SnippetFormatter::SnippetFormatter(const OutputForm &form) : m_form(form) {}

void SnippetFormatter::setFile(const QByteArray &name)
{
    m_fileName = name + ':';
    m_jsonFile = QByteArrayLiteral(",\"file\":");
    if (isValidUtf8(name)) {
        appendJsonString(m_jsonFile, name, TextEncoding::Utf8);
    } else {
        appendJsonString(m_jsonFile, QString::fromUtf8(name).toUtf8(), TextEncoding::Utf8);
        m_jsonFile += ",\"file_bytes\":\"" + name.toBase64() + '"';
    }
}

void SnippetFormatter::setPass(const Pass &pass)
{
    m_jsonPass = QByteArrayLiteral(",\"start\":");
    appendJsonString(m_jsonPass, pass.start.toUtf8(), TextEncoding::Utf8);
    m_jsonPass += ",\"end\":";
    appendJsonString(m_jsonPass, pass.end.toUtf8(), TextEncoding::Utf8);
}

void SnippetFormatter::plainPrefix(QByteArray &out, const FoundSnippet &s) const
{
    if (m_form.fileName)
        out += m_fileName;
    if (m_form.lineNumber) {
        appendNumber(out, s.line + 1);
        out += ':';
    }
    if (m_form.byteOffset) {
        appendNumber(out, s.offset);
        out += ':';
    }
}

void SnippetFormatter::snippet(QByteArray &out, const FoundSnippet &s) const
{
    if (!m_form.json) {
        if (!s.copied)
            return;
        plainPrefix(out, s);
        appendPlainText(out, s.bytes, s.encoding, m_form.crlf);
        if (m_form.null)
            out += '\0';
        else
            out.append(m_form.crlf ? "\r\n" : "\n", m_form.crlf ? 2 : 1);
        return;
    }
    out += s.copied ? QByteArrayView("{\"type\":\"snippet\"") : QByteArrayView("{\"type\":\"failed\"");
    out += m_jsonFile;
    out += m_jsonPass;
    out += ",\"line\":";
    appendNumber(out, s.line + 1);
    out += ",\"offset\":";
    appendNumber(out, s.offset);
    out += ",\"size\":";
    appendNumber(out, s.size);
    out += ",\"length\":";
    appendNumber(out, s.length);
    if (s.copied) {
        out += ",\"text\":";
        appendJsonString(out, s.bytes, s.encoding);
    }
    out += "}\n";
}

void SnippetFormatter::broken(QByteArray &out, qint64 line, qint64 offset) const
{
    if (!m_form.json)
        return;
    out += "{\"type\":\"broken\"";
    out += m_jsonFile;
    out += m_jsonPass;
    out += ",\"line\":";
    appendNumber(out, line + 1);
    out += ",\"offset\":";
    appendNumber(out, offset);
    out += "}\n";
}

void SnippetFormatter::summary(QByteArray &out, qint64 exported, qint64 failed) const
{
    if (!m_form.json)
        return;
    out += "{\"type\":\"summary\",\"exported\":";
    appendNumber(out, exported);
    out += ",\"failed\":";
    appendNumber(out, failed);
    out += "}\n";
}

} // namespace pelmora::cli
