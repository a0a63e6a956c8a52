/*
 * Reads and edits INI-style settings held as one block of UTF-8 bytes, leaving bytes it has no
 * reason to change as they are. Lookup and change both scan the text from the top: a line reader
 * yields offsets, a parser sorts each line into a kind, and a matcher compares section and value
 * names. The editing step then replaces one stored value, inserts a line or appends a section.
 * Separately, encoding turns text into a stored form that survives trimming and line splitting,
 * and decoding reverses it, also reading the typed forms of registry exports.
 */
#include "initext.h"

namespace pelmora {

namespace {

constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF");

// UTF-8 as Qt reads it, but a leading U+FEFF is text, not a byte-order
// mark: the file's own mark is skipped before any line is read. Qt's
// decoder keeps one only when asked by a flag that its Windows build
// ignores, so the marks are taken off here.
QString fromUtf8(QByteArrayView bytes)
{
    QString marks;
    // A loop rather than a single test, because once one mark is cut off the decoder would treat
    // the next one as leading and could drop it too.
    while (bytes.startsWith(kUtf8Bom)) {
        marks += QChar(0xFEFF);
        bytes = bytes.sliced(kUtf8Bom.size());
    }
    return marks + QString::fromUtf8(bytes);
}

// CR counts as blank because the line reader strips just one CR before the line feed, so a line
// ending in CR CR LF still has one left.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool isControl(char16_t c)
{
    return c < 0x20 || c == 0x7f;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Gives a view into the same bytes, not a copy. The second loop stops at b, so input made up of
// blanks alone yields an empty view.
QByteArrayView trimmed(QByteArrayView v)
{
    qsizetype b = 0;
    qsizetype e = v.size();
    while (b < e && isBlank(v[b]))
        ++b;
    while (e > b && isBlank(v[e - 1]))
        --e;
    return v.sliced(b, e - b);
}

bool isAscii(QByteArrayView v)
{
    for (char c : v) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

bool startsWithNoCase(QByteArrayView v, QByteArrayView prefix)
{
    // The size test must come first: the comparison reads prefix.size() bytes from v and would run
    // past the end of a shorter one.
    return v.size() >= prefix.size()
        && qstrnicmp(v.data(), prefix.size(), prefix.data(), prefix.size()) == 0;
}

// One line of the text; `end` stops before the line break ("\n" or "\r\n").
struct Line {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype next = 0;
    bool terminated = false;
};

class LineReader {
public:
    explicit LineReader(QByteArrayView text) : m_text(text)
    {
        if (text.startsWith(kUtf8Bom))
            m_pos = kUtf8Bom.size();
    }

    // Lines break at LF alone; a lone CR stays part of its line. A text that ends in a line break
    // yields no extra empty line after it, so "a\n" is one line with begin 0, end 1 and next 2.
    bool next(Line &line)
    {
        if (m_pos >= m_text.size())
            return false;
        const qsizetype nl = m_text.indexOf('\n', m_pos);
        line.begin = m_pos;
        line.terminated = nl >= 0;
        line.next = line.terminated ? nl + 1 : m_text.size();
        line.end = line.terminated ? nl : m_text.size();
        if (line.end > line.begin && m_text[line.end - 1] == '\r')
            --line.end;
        m_pos = line.next;
        return true;
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

// The name and value are views into the scanned text, so they must not be used once that text has
// been changed. `Other` covers lines that fit no form, such as a "[" without a "]" or a line
// without "=".
struct Parsed {
    enum Kind { Blank, Comment, Header, Value, Other };
    Kind kind = Other;
    QByteArrayView name;     // section of a header, or value name
    QByteArrayView value;    // stored form of a value
    qsizetype valueStart = 0; // offset in the text where the stored form begins
};

Parsed parseLine(QByteArrayView text, const Line &line)
{
    const QByteArrayView content = text.sliced(line.begin, line.end - line.begin);
    const QByteArrayView t = trimmed(content);
    Parsed p;
    if (t.isEmpty()) {
        p.kind = Parsed::Blank;
    } else if (t[0] == ';' || t[0] == '#') {
        p.kind = Parsed::Comment;
    } else if (t[0] == '[') {
        // The first "]" ends the name, and whatever follows it on the line is ignored. Without one
        // the line stays `Other`, even if it holds an "=", so the section before it goes on.
        const qsizetype close = t.indexOf(']');
        if (close >= 0) {
            p.kind = Parsed::Header;
            p.name = trimmed(t.sliced(1, close - 1));
        }
    } else if (const qsizetype eq = content.indexOf('='); eq >= 0) {
        // The first "=" splits the line, so a value may hold more of them. For " key = v "
        // beginning at offset 10, eq is 5 and start stops at 7, giving the name "key", the value
        // "v" and valueStart 17. With nothing but blanks after the "=", valueStart is the line's
        // end.
        qsizetype start = eq + 1;
        while (start < content.size() && isBlank(content[start]))
            ++start;
        p.kind = Parsed::Value;
        p.name = trimmed(content.first(eq));
        p.value = trimmed(content.sliced(eq + 1));
        p.valueStart = line.begin + start;
    }
    return p;
}

// Compares names stored as UTF-8 with one wanted name, without regard to case.
class NameMatcher {
public:
    explicit NameMatcher(QStringView name) : m_name(name), m_utf8(name.toUtf8()), m_ascii(isAscii(m_utf8)) {}

    bool operator()(QByteArrayView candidate) const
    {
        // Plain ASCII on both sides is compared as bytes, which spares a decode per line. If
        // either side holds other characters it takes full Unicode case folding, since such a
        // character can match an ASCII letter: the Kelvin sign folds to "k".
        if (m_ascii && isAscii(candidate)) {
            return candidate.size() == m_utf8.size()
                && qstrnicmp(candidate.data(), candidate.size(), m_utf8.data(), m_utf8.size()) == 0;
        }
        return fromUtf8(candidate).compare(m_name, Qt::CaseInsensitive) == 0;
    }

private:
    // A view, so the name passed in must outlive the matcher. The order of these members matters:
    // m_ascii is computed from m_utf8, which has to be initialized before it.
    QStringView m_name;
    QByteArray m_utf8;
    bool m_ascii;
};

// A stored form in the manner of a registry export: `dword:` (type 4),
// `hex:` (type 3, raw bytes) or `hex(N):` with N the type in hex.
struct TypedForm {
    qint64 type = 0;
    qsizetype dataStart = 0;
    bool dword = false; // data as eight hex digits rather than a byte list
};

// Recognizes only the prefix and leaves the data unchecked. "hex(2):" gives type 2 and dataStart
// 7, while "hex():" has no digit and counts as ordinary text.
std::optional<TypedForm> typedForm(QByteArrayView s)
{
    if (startsWithNoCase(s, "dword:"))
        return TypedForm{4, 6, true};
    if (startsWithNoCase(s, "hex:"))
        return TypedForm{3, 4, false};
    if (!startsWithNoCase(s, "hex("))
        return std::nullopt;
    qsizetype i = 4;
    qint64 type = 0;
    // Capping at each step keeps a long run of digits from overflowing, and a capped type can't
    // wrap around to a small one such as 1 or 2.
    for (; i < s.size() && hexValue(s[i]) >= 0; ++i)
        type = qMin<qint64>(type * 16 + hexValue(s[i]), qint64(1) << 32); // beyond any real type
    if (i == 4 || i + 1 >= s.size() || s[i] != ')' || s[i + 1] != ':')
        return std::nullopt;
    return TypedForm{type, i + 2, false};
}

// Reads one or two hex digits per item, so "1,2,ff" gives the bytes 01 02 FF. No data at all is a
// valid empty list, but an empty item fails, as in "1,,2" or after a trailing comma. After a
// failure `bytes` may already hold the items before it.
bool parseHexBytes(QByteArrayView data, QByteArray &bytes)
{
    data = trimmed(data);
    if (data.isEmpty())
        return true;
    qsizetype from = 0;
    while (true) {
        qsizetype comma = data.indexOf(',', from);
        const qsizetype to = comma < 0 ? data.size() : comma;
        const QByteArrayView item = trimmed(data.sliced(from, to - from));
        if (item.isEmpty() || item.size() > 2)
            return false;
        int byte = 0;
        for (char c : item) {
            const int h = hexValue(c);
            if (h < 0)
                return false;
            byte = byte * 16 + h;
        }
        bytes += char(byte);
        if (comma < 0)
            return true;
        from = comma + 1;
    }
}

// Pairs the bytes low one first, so 41 00 becomes U+0041; an odd byte at the end is dropped by the
// division.
QString fromUtf16LE(QByteArrayView bytes)
{
    QString s(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i)
        s[i] = QChar(char16_t(uchar(bytes[2 * i]) | (uchar(bytes[2 * i + 1]) << 8)));
    return s;
}

// The hex digits at s[i], `count` of them, or -1.
int hexDigits(QByteArrayView s, qsizetype i, int count)
{
    if (i + count > s.size())
        return -1;
    int value = 0;
    for (int k = 0; k < count; ++k) {
        const int h = hexValue(s[i + k]);
        if (h < 0)
            return -1;
        value = value * 16 + h;
    }
    return value;
}

// Expects s to begin with the opening quote. Literal stretches are decoded whole and escapes one
// by one; the cuts fall only at a quote or a backslash, ASCII bytes that never occur inside a
// multi-byte UTF-8 character, so no character is split.
IniText::Value decodeQuoted(QByteArrayView s)
{
    QString out;
    out.reserve(s.size());
    qsizetype i = 1;
    qsizetype run = i; // start of the literal text not yet decoded
    bool closed = false;
    const auto flush = [&] { out += fromUtf8(s.sliced(run, i - run)); };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            flush();
            closed = true;
            ++i;
            break;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        flush();
        if (i + 1 >= s.size())
            return {IniText::Value::Undecodable, {}};
        int unit = -1;
        qsizetype length = 2;
        switch (s[i + 1]) {
        case '\\': unit = '\\'; break;
        case '"': unit = '"'; break;
        case 'n': unit = '\n'; break;
        case 'r': unit = '\r'; break;
        case 't': unit = '\t'; break;
        case 'x': // the character U+00HH
            unit = hexDigits(s, i + 2, 2);
            length = 4;
            break;
        case 'u': // one UTF-16 unit, a lone surrogate too
            unit = hexDigits(s, i + 2, 4);
            length = 6;
            break;
        default:
            break;
        }
        // Catches both an unknown escape and one with too few hex digits, such as \x4 right before
        // the closing quote, because the helper returns -1 for either.
        if (unit < 0)
            return {IniText::Value::Undecodable, {}};
        out += QChar(char16_t(unit));
        i += length;
        run = i;
    }
    // The closing quote must be the last byte: any text behind it, even a blank, makes the whole
    // value undecodable.
    if (!closed || i != s.size())
        return {IniText::Value::Undecodable, {}};
    return {IniText::Value::Text, out};
}

bool hasLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A high unit directly followed by a low one is a valid pair and is skipped as a whole;
        // otherwise its low half would be taken for a lone one on the next turn.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (QChar::isSurrogate(u))
            return true;
    }
    return false;
}

QByteArray hex(uint value, int digits)
{
    return QByteArray::number(value, 16).rightJustified(digits, '0');
}

} // namespace

std::optional<QByteArray> IniText::find(QStringView section, QStringView name) const
{
    const NameMatcher sectionMatches(section);
    const NameMatcher nameMatches(name);
    // Values above the first header belong to no section, not even to one with an empty name.
    bool inSection = false;
    std::optional<QByteArrayView> found;
    LineReader lines(m_bytes);
    Line line;
    while (lines.next(line)) {
        const Parsed p = parseLine(m_bytes, line);
        if (p.kind == Parsed::Header)
            inSection = sectionMatches(p.name);
        else if (p.kind == Parsed::Value && inSection && nameMatches(p.name))
            found = p.value;
    }
    if (!found)
        return std::nullopt;
    return found->toByteArray();
}

// Takes the value in stored form and writes it as given, so it must hold no line break;
// encodeText() escapes those. Returns false only when the text already holds exactly these bytes
// and stays unchanged.
bool IniText::set(QStringView section, QStringView name, QByteArrayView value)
{
    const NameMatcher sectionMatches(section);
    const NameMatcher nameMatches(name);
    bool inSection = false;
    qsizetype matchFrom = -1, matchTo = -1;      // the old stored form
    qsizetype sectionEnd = -1;                   // after its last line not blank nor a comment
    bool sectionEndTerminated = true;
    bool lastLineBlank = true;                   // an empty text counts as ending in a blank line
    bool endsMidLine = false;
    QByteArray eol;                              // the text's own line break, "\n" when it has none

    LineReader lines(m_bytes);
    Line line;
    while (lines.next(line)) {
        if (eol.isEmpty() && line.terminated)
            eol = line.end == line.next - 2 ? "\r\n" : "\n";
        const Parsed p = parseLine(m_bytes, line);
        lastLineBlank = p.kind == Parsed::Blank;
        endsMidLine = !line.terminated;
        if (p.kind == Parsed::Header)
            inSection = sectionMatches(p.name);
        // Comments after a section's last value mostly tell of the next section.
        if (!inSection || p.kind == Parsed::Blank || p.kind == Parsed::Comment)
            continue;
        // A matching header counts too, so a section without values gets its first entry right
        // below the header. If the section occurs more than once, the last occurrence receives the
        // new entry.
        sectionEnd = line.next;
        sectionEndTerminated = line.terminated;
        if (p.kind == Parsed::Value && nameMatches(p.name)) {
            matchFrom = p.valueStart;
            matchTo = line.end;
        }
    }
    if (eol.isEmpty())
        eol = "\n";

    if (matchFrom >= 0) {
        // The old form reaches to the line's end, trailing blanks included. Setting "1" over "a=1
        // " therefore rewrites the line to "a=1" and reports a change.
        if (QByteArrayView(m_bytes).sliced(matchFrom, matchTo - matchFrom) == value)
            return false;
        m_bytes.replace(matchFrom, matchTo - matchFrom, value);
        return true;
    }
    const QByteArray entry = name.toUtf8() + '=' + value.toByteArray();
    if (sectionEnd >= 0) {
        // If the section's last line has no line break, the break goes in front of the entry, and
        // the text still ends without one.
        m_bytes.insert(sectionEnd, sectionEndTerminated ? entry + eol : eol + entry);
        return true;
    }
    // Two separate steps: the first ends an unfinished line, the second adds an empty line before
    // the new header. A text "a=1" gets both, one ending in a blank line or an empty text needs no
    // second break.
    if (endsMidLine)
        m_bytes += eol;
    if (!lastLineBlank)
        m_bytes += eol;
    m_bytes += '[' + section.toUtf8() + ']' + eol + entry + eol;
    return true;
}

// Accepts names that read back unchanged: a "]" would end the header early, a control character
// could break the line, and outer spaces would be trimmed away.
bool IniText::canNameSection(QStringView section)
{
    for (QChar c : section) {
        if (isControl(c.unicode()) || c == u']')
            return false;
    }
    return section.isEmpty() || (section.front() != u' ' && section.back() != u' ');
}

bool IniText::canNameValue(QStringView name)
{
    for (QChar c : name) {
        if (isControl(c.unicode()) || c == u'=')
            return false;
    }
    if (name.isEmpty())
        return true;
    const QChar first = name.front();
    // A leading "[", ";" or "#" would make the line parse as a header or a comment instead of a
    // value.
    return first != u' ' && name.back() != u' ' && first != u'[' && first != u';' && first != u'#';
}

QByteArray IniText::encodeText(QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    // Quotes are needed where the plain form would read back differently: outer spaces get
    // trimmed, a leading quote starts the quoted form, and text such as "dword:1" would be taken
    // for typed data. Backslashes alone need none, since plain text is decoded without escapes.
    bool quote = !text.isEmpty()
        && (text.front() == u' ' || text.back() == u' ' || text.front() == u'"' || typedForm(utf8));
    for (QChar c : text)
        quote = quote || isControl(c.unicode());
    const bool lone = hasLoneSurrogate(text);
    if (!quote && !lone)
        return utf8;

    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        switch (u) {
        case u'\\': out += "\\\\"; break;
        case u'"': out += "\\\""; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        default:
            if (isControl(u)) {
                out += "\\x" + hex(u, 2);
            } else if (u < 0x80) {
                out += char(u);
            } else if (QChar::isHighSurrogate(u) && i + 1 < n && text[i + 1].isLowSurrogate()) {
                // Both halves are converted in one call, as neither has a UTF-8 form by itself.
                out += text.sliced(i, 2).toUtf8();
                ++i;
            } else if (QChar::isSurrogate(u)) {
                out += "\\u" + hex(u, 4); // no UTF-8 holds it
            } else {
                out += text.sliced(i, 1).toUtf8();
            }
        }
    }
    out += '"';
    return out;
}

// Expects the stored form without outer blanks, as find() returns it. The leading quote is tested
// first, so quoted text that looks like a typed form stays text.
IniText::Value IniText::decode(QByteArrayView stored)
{
    if (stored.startsWith('"'))
        return decodeQuoted(stored);
    const std::optional<TypedForm> typed = typedForm(stored);
    if (!typed)
        return {Value::Text, fromUtf8(stored)};

    const QByteArrayView data = trimmed(stored.sliced(typed->dataStart));
    if (typed->dword) {
        // one to eight hex digits: always four bytes of data
        bool digits = !data.isEmpty() && data.size() <= 8;
        for (char c : data)
            digits = digits && hexValue(c) >= 0;
        return {digits ? Value::WrongType : Value::Undecodable, {}};
    }
    QByteArray bytes;
    if (!parseHexBytes(data, bytes))
        return {Value::Undecodable, {}};
    if (bytes.isEmpty())
        return {Value::Text, QString()}; // a value without data reads as empty, whatever its type
    if (typed->type == 1 || typed->type == 2)
        return {Value::Text, fromUtf16LE(bytes)}; // strings, as a registry export writes them
    return {Value::WrongType, {}};
}

} // namespace pelmora
