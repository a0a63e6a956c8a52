/*
 * Checks byte for byte how snippets, file names and globs are handled for the command line. The
 * slots whose name ends in _data fill a table, and the slot named without that ending runs once
 * for each row of it. Output goes into an OutputBuffer, which is cleared between two outputs that
 * are compared on their own. Expected values are raw bytes, so a change of encoding, line break or
 * escape shows up at once.
 */
#include "cli/format.h"
#include "cli/input.h"

#include <QtTest>

using pelmora::TextEncoding;
using namespace pelmora::cli;
using pelmora::OutputBuffer;

// Makes the encoding known to Qt's meta-type system, which addColumn and QFETCH rely on. The macro
// has to stand outside every namespace.
Q_DECLARE_METATYPE(pelmora::TextEncoding)

namespace {

// Splits each 16-bit unit into two bytes without joining pairs, so a lone surrogate passes through
// as it is. No byte order mark is added. "ü" (U+00FC) gives FC 00 for Utf16LE and 00 FC for any
// other encoding.
QByteArray utf16(const QString &text, TextEncoding encoding)
{
    QByteArray out;
    for (QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        out += encoding == TextEncoding::Utf16LE ? lo : hi;
        out += encoding == TextEncoding::Utf16LE ? hi : lo;
    }
    return out;
}

} // namespace

class TestFormat : public QObject {
    Q_OBJECT

private slots:
    void plainText_data();
    void plainText();
    void jsonString_data();
    void jsonString();
    void fileNames();
    void glob_data();
    void glob();
};

void TestFormat::plainText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<TextEncoding>("encoding");
    // `lf` is the text expected when the last argument of appendPlainText is false, `crlf` when it
    // is true.
    QTest::addColumn<QByteArray>("lf");
    QTest::addColumn<QByteArray>("crlf");

    const auto row = [](const char *name, const QByteArray &bytes, TextEncoding e, const QByteArray &lf,
                        const QByteArray &crlf) { QTest::newRow(name) << bytes << e << lf << crlf; };
    row("no break", "<b>x</b>", TextEncoding::Utf8, "<b>x</b>", "<b>x</b>");
    // CR LF is one break, but LF CR is two, so the `\n\r` between d and e comes out as an empty
    // line.
    row("every kind of break", "a\r\nb\nc\rd\n\re", TextEncoding::Utf8, "a\nb\nc\nd\n\ne",
        "a\r\nb\r\nc\r\nd\r\n\r\ne");
    // Halves of a CR LF cut off by the snippet's ends are breaks of their own.
    row("half breaks at the ends", "\nx\r", TextEncoding::Utf8, "\nx\n", "\r\nx\r\n");
    // An 8-bit encoding is not decoded here: FC and 80 stay single bytes and only the break
    // changes. The JSON row for windows-1252 expects UTF-8 instead.
    row("windows-1252 bytes kept", "\xFC\r\n\x80", TextEncoding::Windows1252, "\xFC\n\x80", "\xFC\r\n\x80");
    // The two surrogates of U+1F600 have to be joined before encoding, giving the four bytes F0 9F
    // 98 80.
    row("utf-16 LE as UTF-8", utf16(QStringLiteral("ü\r\n€\U0001F600"), TextEncoding::Utf16LE),
        TextEncoding::Utf16LE, "\xC3\xBC\n\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\r\n\xE2\x82\xAC\xF0\x9F\x98\x80");
    row("utf-16 BE, lone CR", utf16(QStringLiteral("a\rb"), TextEncoding::Utf16BE), TextEncoding::Utf16BE, "a\nb",
        "a\r\nb");
    // D800 without its second half has no UTF-8 form and becomes U+FFFD, the bytes EF BF BD.
    row("utf-16, a lone surrogate", utf16(QString(QChar(0xD800)) + u'x', TextEncoding::Utf16LE),
        TextEncoding::Utf16LE, "\xEF\xBF\xBDx", "\xEF\xBF\xBDx");
}

void TestFormat::plainText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(TextEncoding, encoding);
    OutputBuffer out;
    // Text already in the buffer has to stay in front of what is appended; mid(7) skips these
    // seven characters.
    out.append("prefix:");
    appendPlainText(out, bytes, encoding, false);
    QTEST(out.view().toByteArray().mid(7), "lf");
    out.clear();
    appendPlainText(out, bytes, encoding, true);
    QTEST(out.view().toByteArray(), "crlf");
}

// In the long row the quote is byte 16 and the backslash byte 31, the first and last bytes of the
// second block of 16. The line feed comes after the third block, in the rest.
void TestFormat::jsonString_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("escapes") << QByteArray("\"\\/\b\f\n\r\t\x01\x1F\x7F") << TextEncoding::Utf8
                             << QByteArray("\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f" "\x7F\"");
    // Past 16 bytes the text is tested a block at a time.
    QTest::newRow("escapes in long text")
        << QByteArray("0123456789abcdef\"123456789abcde\\0123456789abcdef\xC3\xA4\n") << TextEncoding::Utf8
        << QByteArray("\"0123456789abcdef\\\"123456789abcde\\\\0123456789abcdef\xC3\xA4\\n\"");
    // The literal is split before "e" because a C++ hex escape takes all hex digits that follow
    // it.
    QTest::newRow("utf-8 as it is") << QByteArray("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80") << TextEncoding::Utf8
                                    << QByteArray("\"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80\"");
    // 81 has no character in windows-1252 and is taken as U+0081, hence C2 81.
    QTest::newRow("windows-1252 decoded") << QByteArray("\xFC\x80\x81\"") << TextEncoding::Windows1252
                                          << QByteArray("\"\xC3\xBC\xE2\x82\xAC\xC2\x81\\\"\"");
    QTest::newRow("utf-16 with a pair") << utf16(QStringLiteral("\U0001F600\n"), TextEncoding::Utf16BE)
                                        << TextEncoding::Utf16BE << QByteArray("\"\xF0\x9F\x98\x80\\n\"");
    // JSON can hold a lone surrogate only as an escape.
    QTest::newRow("utf-16, lone surrogates")
        << utf16(QString(QChar(0xDC00)) + u'a' + QChar(0xD83D), TextEncoding::Utf16LE) << TextEncoding::Utf16LE
        << QByteArray("\"\\udc00a\\ud83d\"");
}

void TestFormat::jsonString()
{
    QFETCH(QByteArray, bytes);
    QFETCH(TextEncoding, encoding);
    OutputBuffer out;
    appendJsonString(out, bytes, encoding);
    QTEST(out.view().toByteArray(), "json");
}

void TestFormat::fileNames()
{
    OutputForm form;
    form.json = true;
    SnippetFormatter f(form);
    f.setPass({QStringLiteral("<b \"x\""), QStringLiteral("ä")});
    OutputBuffer out;

    f.setFile("d/page.html");
    // Lines are counted from 0 inside and from 1 in the output, so 0 is shown as 1; the offset 7
    // is shown unchanged.
    f.broken(out, 0, 7);
    QCOMPARE(out.view().toByteArray(), QByteArray("{\"type\":\"broken\",\"file\":\"d/page.html\",\"start\":\"<b \\\"x\\\"\",\"end\":\""
                             "\xC3\xA4" "\",\"line\":1,\"offset\":7}" "\n"));

    // A name whose bytes are not UTF-8 is shown as text and given as bytes too.
    out.clear();
    f.setFile("a\xFF.html");
    f.broken(out, 2, 0);
    // The base64 text holds the bytes 61 FF 2E 68 74 6D 6C, from which the real name can be
    // restored. FF alone becomes U+FFFD in "file".
    QVERIFY(out.view().contains("\"file\":\"" "a\xEF\xBF\xBD.html" "\",\"file_bytes\":\"Yf8uaHRtbA==\","));

    // The form is changed for a second formatter; `f` is not used from here on.
    form.json = false;
    form.fileName = form.lineNumber = form.byteOffset = true;
    SnippetFormatter plain(form);
    plain.setFile("a\xFF.html");
    out.clear();
    FoundSnippet s;
    s.line = 4;
    s.offset = 99;
    s.bytes = "<b>";
    plain.snippet(out, s);
    s.copied = false; // over the limit: not written
    plain.snippet(out, s);
    // In the plain form these two calls must add nothing to `out`, which holds just the one
    // snippet line.
    plain.broken(out, 1, 1);
    plain.summary(out, 1, 1);
    QCOMPARE(out.view().toByteArray(), QByteArray("a\xFF.html:5:99:<b>\n"));
}

void TestFormat::glob_data()
{
    QTest::addColumn<QString>("glob");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");

    const auto row = [](const char *glob, const char *name, bool matches) {
        QTest::addRow("%s %s", glob, name) << QString::fromUtf8(glob) << QString::fromUtf8(name) << matches;
    };
    row("*.html", "a.html", true);
    row("*.html", "a.htm", false);
    row("*.html", ".html", true);
    row("*", "", true);
    row("", "", true);
    row("", "a", false);
    // "ä" is two bytes in UTF-8 but one character, and `?` stands for a character.
    row("?.html", "ä.html", true);
    row("?.html", "ab.html", false);
    row("a*b*c", "aXbYbZc", true);
    row("a*b*c", "aXbYbZ", false);
    // Many stars and no "b" at the end: a matcher that tries every way of sharing out the letters
    // would take very long here.
    row("*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false);
    row("[ab]x", "bx", true);
    row("[!ab]x", "bx", false);
    row("[^ab]x", "cx", true);
    row("[a-c]", "b", true);
    row("[a-c]", "d", false);
    // A `]` right behind the opening bracket is a member of the set, and so is a `-` just before
    // the closing one. A `[` that is not closed stands for itself.
    row("[]]", "]", true);
    row("[a-]", "-", true);
    row("[", "[", true);
    row("a[b", "a[b", true);
    row("\\*", "*", true);
    row("\\*", "a", false);
    row("*.HTML", "a.html", false);
}

void TestFormat::glob()
{
    QFETCH(QString, glob);
    QFETCH(QString, name);
    QTEST(globMatches(glob, name), "matches");
}

QTEST_GUILESS_MAIN(TestFormat)
#include "test_format.moc"
