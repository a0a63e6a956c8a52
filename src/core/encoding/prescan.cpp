/*
 * Looks in a text's raw bytes for the encoding it declares, and for ISO-2022-JP escapes.
 * declaredEncoding() runs a Scanner over the first bytes and turns to the XML declaration only
 * when that finds nothing. The Scanner's scan(), meta() and attribute() move one shared position,
 * each going on where the last one stopped, and m_cut tells a tag that ran out of bytes from one
 * that ended. Labels found either way go through declaredByLabel(). Names and values are views, so
 * the bytes must outlive the scan.
 */
#include "prescan.h"

#include <QByteArray>

#include <cstring>
#include <vector>

namespace pelmora {

std::optional<Encoding> declaredByLabel(QByteArrayView label)
{
    const std::optional<Encoding> e = encodingForLabel(label);
    if (!e || *e == Encoding::Replacement)
        return std::nullopt;
    // A declaration that could be read byte by byte as ASCII cannot stand in UTF-16 text.
    if (*e == Encoding::Utf16BE || *e == Encoding::Utf16LE)
        return Encoding::Utf8;
    if (*e == Encoding::XUserDefined)
        return Encoding::Windows1252;
    return e;
}

namespace {

// Vertical tab is not among them, unlike in std::isspace.
constexpr bool isSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Bytes outside A to Z stay as they are, whatever the locale.
constexpr char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c;
}

// Whether `s` is `word` (lower case) but for the case of ASCII letters.
bool equalsNoCase(QByteArrayView s, QByteArrayView word)
{
    if (s.size() != word.size())
        return false;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (lower(s[i]) != word[i])
            return false;
    return true;
}

constexpr bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The bytes of the prescan, read one at a time; a tag cut off by their end
// stops the whole scan.
class Scanner {
public:
    explicit Scanner(QByteArrayView bytes) : m_bytes(bytes) {}

    std::optional<Encoding> scan();

private:
    // Views of the bytes: names and values are compared without regard
    // to the case of ASCII letters, as the prescan lowers them.
    struct Attribute {
        QByteArrayView name;
        QByteArrayView value;
    };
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
    // The '>' that ends a tag is never consumed: the next call finds it and returns false, which
    // leaves m_pos on it for scan() to step over.
    bool attribute(Attribute &a);
    std::optional<Encoding> meta();

    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
    bool m_cut = false; // a tag ran past the end: it does not count
};

// Reads one attribute from m_pos; false when the tag ends first, or the
// bytes do (m_cut).
bool Scanner::attribute(Attribute &a)
{
    const qsizetype n = m_bytes.size();
    const char *p = m_bytes.data();
    const auto cut = [this] {
        m_cut = true;
        return false;
    };
    while (m_pos < n && (isSpace(p[m_pos]) || p[m_pos] == '/'))
        ++m_pos;
    if (m_pos >= n)
        return cut();
    if (p[m_pos] == '>')
        return false;
    a = {};
    const qsizetype nameStart = m_pos;
    for (;; ++m_pos) {
        if (m_pos >= n)
            return cut();
        const char c = p[m_pos];
        // A '=' in first place belongs to the name: "=a=b" is the name "=a" with the value "b".
        if ((c == '=' && m_pos > nameStart) || isSpace(c) || c == '/' || c == '>')
            break;
    }
    a.name = m_bytes.sliced(nameStart, m_pos - nameStart);
    if (p[m_pos] == '/' || p[m_pos] == '>')
        return true;
    while (m_pos < n && isSpace(p[m_pos]))
        ++m_pos;
    if (m_pos >= n)
        return cut();
    // m_pos already stands on the next name: "a b=c" gives "a" with an empty value, then "b" with
    // "c".
    if (p[m_pos] != '=')
        return true; // a name without a value
    ++m_pos;
    while (m_pos < n && isSpace(p[m_pos]))
        ++m_pos;
    if (m_pos >= n)
        return cut();
    const char q = p[m_pos];
    if (q == '"' || q == '\'') {
        const qsizetype valueStart = ++m_pos;
        // A '>' between quotes does not end the tag.
        while (m_pos < n && p[m_pos] != q)
            ++m_pos;
        if (m_pos >= n)
            return cut();
        a.value = m_bytes.sliced(valueStart, m_pos - valueStart);
        ++m_pos;
        return true;
    }
    // "a=>" has an empty value, and the '>' is left to end the tag.
    if (q == '>')
        return true;
    const qsizetype valueStart = m_pos;
    // A slash does not end an unquoted value: "charset=utf-8/>" gives "utf-8/".
    while (m_pos < n && !isSpace(p[m_pos]) && p[m_pos] != '>')
        ++m_pos;
    if (m_pos >= n)
        return cut();
    a.value = m_bytes.sliced(valueStart, m_pos - valueStart);
    return true;
}

// The charset a content attribute's value names ("text/html; charset=x").
std::optional<Encoding> fromContent(QByteArrayView s)
{
    qsizetype i = 0;
    // A "charset" without '=' behind it is passed and the search goes on from there: in "charset
    // charset=utf-8" the second one counts.
    for (;;) {
        while (i + 7 <= s.size() && !equalsNoCase(s.sliced(i, 7), "charset"))
            ++i;
        if (i + 7 > s.size())
            return std::nullopt;
        i += 7;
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
        // A quote that is never closed names nothing.
        if (close < 0)
            return std::nullopt;
        return declaredByLabel(s.sliced(i + 1, close - i - 1));
    }
    // Unquoted, the label ends at a space or semicolon: "charset=utf-8; a" gives "utf-8".
    qsizetype end = i;
    while (end < s.size() && !isSpace(s[end]) && s[end] != ';')
        ++end;
    return declaredByLabel(s.sliced(i, end - i));
}

// A <meta> tag's attributes, m_pos at the space or slash behind "<meta".
std::optional<Encoding> Scanner::meta()
{
    std::vector<QByteArrayView> seen;
    bool gotPragma = false;
    enum { Unknown, No, Yes } needPragma = Unknown;
    bool haveCharset = false;
    std::optional<Encoding> charset;
    Attribute a;
    while (attribute(a)) {
        const auto same = [&](QByteArrayView n) {
            if (n.size() != a.name.size())
                return false;
            for (qsizetype i = 0; i < n.size(); ++i)
                if (lower(n[i]) != lower(a.name[i]))
                    return false;
            return true;
        };
        // Of attributes with the same name only the first counts, even if its value was of no use.
        if (std::any_of(seen.begin(), seen.end(), same))
            continue;
        seen.push_back(a.name);
        if (equalsNoCase(a.name, "http-equiv")) {
            if (equalsNoCase(a.value, "content-type"))
                gotPragma = true;
        } else if (equalsNoCase(a.name, "content")) {
            // A charset already found is kept, whereas a charset attribute further on replaces one
            // found here.
            if (!haveCharset) {
                if (const auto e = fromContent(a.value)) {
                    charset = e;
                    haveCharset = true;
                    // Such a charset counts only if the tag also has http-equiv="content-type".
                    needPragma = Yes;
                }
            }
        } else if (equalsNoCase(a.name, "charset")) {
            // Set even when the label is unknown: a later content attribute is then not consulted,
            // and the tag declares nothing.
            charset = declaredByLabel(a.value);
            haveCharset = true;
            needPragma = No;
        }
    }
    // Checked once all attributes are read, so http-equiv may stand before or behind content.
    if (m_cut || needPragma == Unknown || (needPragma == Yes && !gotPragma) || !charset)
        return std::nullopt;
    return charset;
}

std::optional<Encoding> Scanner::scan()
{
    const qsizetype n = m_bytes.size();
    for (; m_pos < n; ++m_pos) {
        const char next = m_pos + 1 < n ? m_bytes[m_pos + 1] : '\0';
        if (m_bytes[m_pos] != '<') {
            continue;
        } else if (startsWithNoCase(m_pos, "<!--")) {
            // To the first "-->", whose dashes may be the opening ones.
            const qsizetype end = m_bytes.sliced(m_pos + 2).indexOf("-->");
            // A comment that never closes hides all that follows it.
            if (end < 0)
                return std::nullopt;
            // Lands on the comment's '>', which the loop then steps over. For "<!-->", `end` is 0
            // and m_pos moves on by 4.
            m_pos += 2 + end + 2;
        } else if (startsWithNoCase(m_pos, "<meta") && m_pos + 5 < n
                   && (isSpace(m_bytes[m_pos + 5]) || m_bytes[m_pos + 5] == '/')) {
            // A longer name such as "<metadata" fails the test above and is passed over as another
            // tag.
            m_pos += 5;
            const auto e = meta();
            if (m_cut)
                return std::nullopt;
            if (e)
                return e;
        } else if (isLetter(next) || (next == '/' && m_pos + 2 < n && isLetter(m_bytes[m_pos + 2]))) {
            // Another tag: its attributes are passed over, quotes and all.
            while (m_pos < n && !isSpace(m_bytes[m_pos]) && m_bytes[m_pos] != '>')
                ++m_pos;
            Attribute a;
            // Reading the attributes properly keeps the inner tag of <a title="<meta charset=x>">
            // from being taken for a real one.
            while (attribute(a)) {
            }
            if (m_cut || m_pos >= n)
                return std::nullopt;
        } else if (next == '!' || next == '/' || next == '?') {
            // Here quotes mean nothing: the first '>' ends it. An XML declaration is passed this
            // way too, so a <meta> behind it wins.
            const qsizetype end = m_bytes.indexOf('>', m_pos + 1);
            if (end < 0)
                return std::nullopt;
            m_pos = end;
        }
    }
    return std::nullopt;
}

// The encoding of an XML declaration that opens the text.
std::optional<Encoding> xmlDeclaration(QByteArrayView s)
{
    // Case counts here, and nothing may stand before it, not even a space.
    if (!s.startsWith("<?xml"))
        return std::nullopt;
    const qsizetype close = s.indexOf('>');
    if (close < 0)
        return std::nullopt;
    // Cut at the '>', so that an "encoding" further on in the page is not found.
    s = s.first(close);
    qsizetype i = s.indexOf("encoding");
    if (i < 0)
        return std::nullopt;
    i += 8;
    // The cast keeps bytes from 0x80 up, negative where char is signed, from passing as blanks.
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
    return declaredByLabel(s.sliced(i + 1, end - i - 1));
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
    // An escape needs two bytes behind ESC; if one ESC lacks them, so does any later one, and the
    // loop can end.
    for (qsizetype i = bytes.indexOf('\x1B'); i >= 0 && i + 2 < bytes.size(); i = bytes.indexOf('\x1B', i + 1)) {
        const char a = bytes[i + 1];
        const char b = bytes[i + 2];
        // ESC ( B, the switch back to ASCII, does not count.
        if ((a == '$' && (b == '@' || b == 'B')) || (a == '(' && (b == 'J' || b == 'I')))
            return true;
    }
    return false;
}

} // namespace pelmora
