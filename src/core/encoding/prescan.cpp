#include "prescan.h"

#include <QByteArray>

#include <cstring>
#include <vector>

namespace pelmora {

namespace {

constexpr bool isSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

constexpr char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c;
}

constexpr bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A label as a declaration: replacement refused, as HTML maps the rest.
std::optional<Encoding> declared(QByteArrayView label)
{
    const std::optional<Encoding> e = encodingForLabel(label);
    if (!e || *e == Encoding::Replacement)
        return std::nullopt;
    if (*e == Encoding::Utf16BE || *e == Encoding::Utf16LE)
        return Encoding::Utf8;
    if (*e == Encoding::XUserDefined)
        return Encoding::Windows1252;
    return e;
}

// The bytes of the prescan, read one at a time; running past the end
// stops the whole scan.
class Scanner {
public:
    explicit Scanner(QByteArrayView bytes) : m_bytes(bytes) {}

    std::optional<Encoding> scan();

private:
    struct Attribute {
        QByteArray name;
        QByteArray value;
    };
    struct End {};

    char at(qsizetype i) const
    {
        if (i >= m_bytes.size())
            throw End{};
        return m_bytes[i];
    }
    bool startsWithNoCase(qsizetype i, const char *word) const
    {
        const qsizetype n = qsizetype(std::strlen(word));
        if (i + n > m_bytes.size())
            return false;
        for (qsizetype k = 0; k < n; ++k)
            if (lower(m_bytes[i + k]) != word[k])
                return false;
        return true;
    }
    bool attribute(Attribute &a);
    std::optional<Encoding> meta();

    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

// Reads one attribute from m_pos; false when the tag ends first.
bool Scanner::attribute(Attribute &a)
{
    while (isSpace(at(m_pos)) || at(m_pos) == '/')
        ++m_pos;
    if (at(m_pos) == '>')
        return false;
    a = {};
    for (;; ++m_pos) {
        const char c = at(m_pos);
        if (c == '=' && !a.name.isEmpty()) {
            ++m_pos;
            break;
        }
        if (isSpace(c)) {
            while (isSpace(at(m_pos)))
                ++m_pos;
            if (at(m_pos) != '=')
                return true;
            ++m_pos;
            break;
        }
        if (c == '/' || c == '>')
            return true;
        a.name += lower(c);
    }
    while (isSpace(at(m_pos)))
        ++m_pos;
    const char q = at(m_pos);
    if (q == '"' || q == '\'') {
        for (++m_pos;; ++m_pos) {
            const char c = at(m_pos);
            if (c == q) {
                ++m_pos;
                return true;
            }
            a.value += lower(c);
        }
    }
    if (q == '>')
        return true;
    for (;; ++m_pos) {
        const char c = at(m_pos);
        if (isSpace(c) || c == '>')
            return true;
        a.value += lower(c);
    }
}

// The charset a content attribute's value names ("text/html; charset=x").
std::optional<Encoding> fromContent(QByteArrayView s)
{
    qsizetype i = 0;
    for (;;) {
        const qsizetype found = QByteArrayView(s.data() + i, s.size() - i).indexOf("charset");
        if (found < 0)
            return std::nullopt;
        i += found + 7;
        while (i < s.size() && isSpace(s[i]))
            ++i;
        if (i < s.size() && s[i] == '=')
            break;
    }
    ++i;
    while (i < s.size() && isSpace(s[i]))
        ++i;
    if (i >= s.size())
        return std::nullopt;
    if (s[i] == '"' || s[i] == '\'') {
        const qsizetype close = s.indexOf(s[i], i + 1);
        if (close < 0)
            return std::nullopt;
        return declared(s.sliced(i + 1, close - i - 1));
    }
    qsizetype end = i;
    while (end < s.size() && !isSpace(s[end]) && s[end] != ';')
        ++end;
    return declared(s.sliced(i, end - i));
}

// A <meta> tag's attributes, m_pos at the space or slash behind "<meta".
std::optional<Encoding> Scanner::meta()
{
    std::vector<QByteArray> seen;
    bool gotPragma = false;
    enum { Unknown, No, Yes } needPragma = Unknown;
    bool haveCharset = false;
    std::optional<Encoding> charset;
    Attribute a;
    while (attribute(a)) {
        if (std::find(seen.begin(), seen.end(), a.name) != seen.end())
            continue;
        seen.push_back(a.name);
        if (a.name == "http-equiv") {
            if (a.value == "content-type")
                gotPragma = true;
        } else if (a.name == "content") {
            if (!haveCharset) {
                if (const auto e = fromContent(a.value)) {
                    charset = e;
                    haveCharset = true;
                    needPragma = Yes;
                }
            }
        } else if (a.name == "charset") {
            charset = declared(a.value);
            haveCharset = true;
            needPragma = No;
        }
    }
    if (needPragma == Unknown || (needPragma == Yes && !gotPragma) || !charset)
        return std::nullopt;
    return charset;
}

std::optional<Encoding> Scanner::scan()
{
    try {
        for (; m_pos < m_bytes.size(); ++m_pos) {
            if (startsWithNoCase(m_pos, "<!--")) {
                // To the first "-->", whose dashes may be the opening ones.
                const qsizetype end = m_bytes.sliced(m_pos + 2).indexOf("-->");
                if (end < 0)
                    return std::nullopt;
                m_pos += 2 + end + 2;
            } else if (startsWithNoCase(m_pos, "<meta") && m_pos + 5 < m_bytes.size()
                       && (isSpace(m_bytes[m_pos + 5]) || m_bytes[m_pos + 5] == '/')) {
                m_pos += 5;
                if (const auto e = meta())
                    return e;
            } else if (at(m_pos) == '<' && m_pos + 1 < m_bytes.size()
                       && (isLetter(m_bytes[m_pos + 1])
                           || (m_bytes[m_pos + 1] == '/' && m_pos + 2 < m_bytes.size()
                               && isLetter(m_bytes[m_pos + 2])))) {
                // Another tag: its attributes are passed over, quotes and all.
                while (!isSpace(at(m_pos)) && at(m_pos) != '>')
                    ++m_pos;
                Attribute a;
                while (attribute(a)) {
                }
            } else if (at(m_pos) == '<' && m_pos + 1 < m_bytes.size()
                       && (m_bytes[m_pos + 1] == '!' || m_bytes[m_pos + 1] == '/' || m_bytes[m_pos + 1] == '?')) {
                const qsizetype end = m_bytes.indexOf('>', m_pos + 1);
                if (end < 0)
                    return std::nullopt;
                m_pos = end;
            }
        }
    } catch (const End &) {
    }
    return std::nullopt;
}

// The encoding of an XML declaration that opens the text.
std::optional<Encoding> xmlDeclaration(QByteArrayView s)
{
    if (!s.startsWith("<?xml"))
        return std::nullopt;
    const qsizetype close = s.indexOf('>');
    if (close < 0)
        return std::nullopt;
    s = s.first(close);
    qsizetype i = s.indexOf("encoding");
    if (i < 0)
        return std::nullopt;
    i += 8;
    while (i < s.size() && uchar(s[i]) <= 0x20)
        ++i;
    if (i >= s.size() || s[i] != '=')
        return std::nullopt;
    ++i;
    while (i < s.size() && uchar(s[i]) <= 0x20)
        ++i;
    if (i >= s.size() || (s[i] != '"' && s[i] != '\''))
        return std::nullopt;
    const qsizetype end = s.indexOf(s[i], i + 1);
    if (end < 0)
        return std::nullopt;
    return declared(s.sliced(i + 1, end - i - 1));
}

} // namespace

std::optional<Encoding> declaredEncoding(QByteArrayView head)
{
    head = head.first(std::min(head.size(), PrescanBytes));
    if (const auto e = Scanner(head).scan())
        return e;
    return xmlDeclaration(head);
}

bool holdsIso2022JpEscapes(QByteArrayView bytes)
{
    for (qsizetype i = bytes.indexOf('\x1B'); i >= 0 && i + 2 < bytes.size(); i = bytes.indexOf('\x1B', i + 1)) {
        const char a = bytes[i + 1];
        const char b = bytes[i + 2];
        if ((a == '$' && (b == '@' || b == 'B')) || (a == '(' && (b == 'J' || b == 'I')))
            return true;
    }
    return false;
}

} // namespace pelmora
