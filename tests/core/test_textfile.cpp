/*
 * Tests reading, converting and saving text files, from raw bytes to decoded text and back to
 * disk. Table slots supply rows of bytes and expected results; the matching slots push them
 * through encoding detection, decoding and encoding, comparing both the text and the bytes. UTF-8
 * validation is checked against a simple reference validator kept here, and long texts against a
 * plain decode followed by a break rule. The file tests work in temporary folders and check
 * content, error text, ownership, permissions and leftovers. Decoding turns line breaks into CR LF
 * while encoding leaves them alone, so most round-trip rows avoid lone breaks.
 */
#include "core/error.h"
#include "core/textfile.h"
#include "support/files.h"
#include "support/otheruser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace pelmora;

// Lets QTest columns and QFETCH carry the encoding, since test data is stored by meta-type.
Q_DECLARE_METATYPE(pelmora::TextEncoding)

using testsupport::readAll;

namespace {

// The value of each byte is also its index, so units.at(0x80) in a decoded copy is what byte 80
// became.
QByteArray allBytes()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b += char(i);
    return b;
}

// Only Error is caught; another exception type would leave the test. The fixed text for a normal
// return makes a missing error fail the comparison with the expected message.
QString errorText(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Error &e) {
        return e.text();
    }
    return QStringLiteral("(no error)");
}

// Opening for writing truncates an existing file, and the QFile closes on return, so the bytes are
// on hand for the next read. A failed check here leaves only this helper: the calling slot goes
// on, though the failure is recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Strict UTF-8 as the well-formed byte sequences of the Unicode standard
// list them: the oracle for the validator's fast paths.
bool referenceUtf8(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    // At the top of the loop, i stands at the start of a character; whole characters are skipped,
    // so a continuation byte met here is a stray one and is refused.
    for (qsizetype i = 0; i < n;) {
        const uchar b = uchar(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        // Only the second byte has a range that depends on the lead. Narrowing it keeps out
        // overlong forms, surrogates and values past U+10FFFF: E0 80 AF fails because E0 raises lo
        // to A0, and ED A0 80 because ED lowers hi to 9F.
        uchar lo = 0x80, hi = 0xBF; // range of the second byte
        // C0 and C1 are left out because they could only start overlong forms of ASCII. They reach
        // the final else, as do 80 to BF and F5 to FF.
        if (b >= 0xC2 && b <= 0xDF)
            len = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            len = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4)
            len = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        else
            return false;
        // The length test must come first, as it keeps the reads of the second byte, and of the
        // later ones below, inside the view. E2 82 at the end gives i + 3 > n and is refused.
        if (i + len > n || uchar(bytes[i + 1]) < lo || uchar(bytes[i + 1]) > hi)
            return false;
        // Later bytes only need the bit pattern 10xxxxxx. For a two-byte character the loop does
        // not run.
        for (int k = 2; k < len; ++k)
            if ((uchar(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

} // namespace

// QTest finds the private slots through the meta-object and runs them in declaration order. A slot
// ending in _data is not a test itself: it fills the table for the slot of the same name, which
// then runs once per row.
class TestTextFile : public QObject {
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void validatorAtBlockEdges();
    void validatorOnRandomBytes();
    void windows1252AllBytes();
    void lineBreaks_data();
    void lineBreaks();
    void longTextsMatchAReference();
    void encodeKeepsBreaksAndMarksLoss();
    void loneSurrogatesSurvive();
    void savedTextReadsBack_data();
    void savedTextReadsBack();
    void windowFallsBack_data();
    void windowFallsBack();
    void loadFile();
    void loadErrors_data();
    void loadErrors();
    void saveReplacesAndKeepsName();
#ifndef _WIN32 // owners, modes and links: test_writer_windows has Windows's own
    void saveKeepsTheFile_data();
    void saveKeepsTheFile();
#endif
    void saveFailures_data();
    void saveFailures();
#ifndef _WIN32 // file size limits
    void saveWriteFailureKeepsOldFile();
#endif
    void saveToDevices();
};

// No row holds a line break, because decode() expects the encoded text to give the row's own bytes
// back and decoding would have turned a lone LF into CR LF.
void TestTextFile::decode_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<QString>("text");

    using E = TextEncoding;
    QTest::newRow("empty") << QByteArray() << E::Utf8 << QString();
    QTest::newRow("ascii") << QByteArray("plain <a>") << E::Utf8 << u"plain <a>"_qs;
    QTest::newRow("utf8 bom") << QByteArray("\xEF\xBB\xBFh\xC3\xA9") << E::Utf8 << u"h\u00E9"_qs;
    QTest::newRow("utf8 bom only") << QByteArray("\xEF\xBB\xBF") << E::Utf8 << QString();
    // Only the first mark is dropped. The second becomes a U+FEFF that belongs to the text.
    QTest::newRow("second bom is text") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") << E::Utf8 << u"\uFEFF"_qs;
    QTest::newRow("utf8 plain") << QByteArray("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80") << E::Utf8
                                << u"caf\u00E9 \u20AC \U0001F600"_qs;
    QTest::newRow("utf8 after 8 ascii") << QByteArray("abcdefghijk\xC3\xA9") << E::Utf8 << u"abcdefghijk\u00E9"_qs;
    // The first and last characters around the validator's limits: C2 80 is U+0080, E0 A0 80 is
    // U+0800, ED 9F BF is U+D7FF just below the surrogates, and F4 8F BF BF is U+10FFFF.
    QTest::newRow("utf8 limits") << QByteArray("\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF") << E::Utf8
                                 << u"\u0080\u0800\uD7FF\U0010FFFF"_qs;
    // A mark counts only over valid UTF-8; otherwise the mark is text too.
    QTest::newRow("utf8 bom, bad byte") << QByteArray("\xEF\xBB\xBF\xC3\xA9\xE9") << E::Windows1252
                                        << u"\u00EF\u00BB\u00BF\u00C3\u00A9\u00E9"_qs;
    QTest::newRow("utf8 bom, stray continuation bytes")
        << QByteArray("\xEF\xBB\xBF<a href=1>\x80\x80</a>") << E::Windows1252
        << u"\u00EF\u00BB\u00BF<a href=1>\u20AC\u20AC</a>"_qs;
    // E2 82 begins a three-byte character that never ends, so the whole input is read as
    // Windows-1252, the three mark bytes included, and 82 becomes U+201A.
    QTest::newRow("utf8 bom, cut at end") << QByteArray("\xEF\xBB\xBFx\xE2\x82") << E::Windows1252
                                          << u"\u00EF\u00BB\u00BFx\u00E2\u201A"_qs;
    // The explicit length is needed because the literal holds zero bytes; without it the array
    // would stop at the first one.
    QTest::newRow("utf16le bom") << QByteArray("\xFF\xFEh\0\xE9\0\xAC\x20", 8) << E::Utf16LE << u"h\u00E9\u20AC"_qs;
    QTest::newRow("utf16be bom") << QByteArray("\xFE\xFF\0h\0\xE9\x20\xAC", 8) << E::Utf16BE << u"h\u00E9\u20AC"_qs;
    // The last unit has only its low byte, 69. It is read as if the high byte were zero, giving
    // the i instead of being dropped.
    QTest::newRow("utf16le odd byte") << QByteArray("\xFF\xFEh\0i", 5) << E::Utf16LE << u"hi"_qs;
    QTest::newRow("1252") << QByteArray("caf\xE9 \x80 \x93q\x94") << E::Windows1252
                          << u"caf\u00E9 \u20AC \u201Cq\u201D"_qs;
    // These five bytes have no character assigned in Windows-1252. They map to the control
    // characters of the same value, which keeps the decoding reversible.
    QTest::newRow("1252 undefined bytes") << QByteArray("\x81\x8D\x8F\x90\x9D") << E::Windows1252
                                          << u"\u0081\u008D\u008F\u0090\u009D"_qs;
    // Anything that is not strict UTF-8 is read as Windows-1252.
    QTest::newRow("overlong 2") << QByteArray("\xC0\xAF") << E::Windows1252 << u"\u00C0\u00AF"_qs;
    QTest::newRow("overlong 3") << QByteArray("\xE0\x80\xAF") << E::Windows1252 << u"\u00E0\u20AC\u00AF"_qs;
    QTest::newRow("overlong 4") << QByteArray("\xF0\x80\x80\xAF") << E::Windows1252
                                << u"\u00F0\u20AC\u20AC\u00AF"_qs;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << E::Windows1252 << u"\u00ED\u00A0\u20AC"_qs;
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << E::Windows1252
                                   << u"\u00F4\u0090\u20AC\u20AC"_qs;
    QTest::newRow("F5 lead") << QByteArray("\xF5\x80\x80\x80") << E::Windows1252 << u"\u00F5\u20AC\u20AC\u20AC"_qs;
    QTest::newRow("cut at end") << QByteArray("abcdefgh\xE2\x82") << E::Windows1252 << u"abcdefgh\u00E2\u201A"_qs;
    QTest::newRow("lone continuation") << QByteArray("ab\x80") << E::Windows1252 << u"ab\u20AC"_qs;
    // Sixteen ASCII bytes fill a whole block, so the bad byte is the first one after it.
    QTest::newRow("bad after 8 ascii") << QByteArray("abcdefghijklmnop\xE9") << E::Windows1252
                                       << u"abcdefghijklmnop\u00E9"_qs;
    // A declared encoding, where the text is not valid UTF-8.
    QTest::newRow("shift_jis declared") << QByteArray("<meta charset=sjis>\x93\x8C\x8B\x9E\x83\x5C") << E::ShiftJis
                                        << u"<meta charset=sjis>\u6771\u4EAC\u30BD"_qs;
    QTest::newRow("koi8-r by http-equiv")
        << QByteArray("<meta http-equiv=content-type content='text/html; charset=KOI8-R'>\xEB\xCF\xD4") << E::Koi8R
        << u"<meta http-equiv=content-type content='text/html; charset=KOI8-R'>\u041A\u043E\u0442"_qs;
    QTest::newRow("gb18030 four bytes") << QByteArray("<meta charset=gb18030>\x90\x30\x81\x30\xC4\xE3") << E::Gb18030
                                        << u"<meta charset=gb18030>\U00010000\u4F60"_qs;
    QTest::newRow("latin1 declared: windows-1252") << QByteArray("<meta charset=latin1>\x80\xE9") << E::Windows1252
                                                   << u"<meta charset=latin1>\u20AC\u00E9"_qs;
    QTest::newRow("utf-8 declared over a bad byte: windows-1252") << QByteArray("<meta charset=utf-8>\xE9")
                                                                  << E::Windows1252 << u"<meta charset=utf-8>\u00E9"_qs;
    // Valid UTF-8 wins over what the page declares: C3 A9 is one U+00E9 here, not two Shift_JIS
    // characters.
    QTest::newRow("valid utf-8 over a declaration") << QByteArray("<meta charset=shift_jis>\xC3\xA9") << E::Utf8
                                                    << u"<meta charset=shift_jis>\u00E9"_qs;
    // This input is pure ASCII in its byte values and so also valid UTF-8. The escape sequences
    // are what make the declaration count; the next row has none and is read as UTF-8.
    QTest::newRow("iso-2022-jp declared, with escapes")
        << QByteArray("<meta charset=iso-2022-jp>\x1B$B5~\x1B(B") << E::Iso2022Jp << u"<meta charset=iso-2022-jp>\u4EAC"_qs;
    QTest::newRow("iso-2022-jp declared, no escapes") << QByteArray("<meta charset=iso-2022-jp>plain") << E::Utf8
                                                      << u"<meta charset=iso-2022-jp>plain"_qs;
}

// Each encoding decodes, and the snippet bytes come back as they were.
void TestTextFile::decode()
{
    QFETCH(QByteArray, raw);
    QFETCH(TextEncoding, encoding);
    QFETCH(QString, text);

    QCOMPARE(detectEncoding(raw), encoding);
    // Starts at a value that few rows expect, so a decodeText that left the output untouched would
    // show up in the others.
    TextEncoding found = TextEncoding::Utf16BE;
    const QString decoded = decodeText(raw, &found);
    QCOMPARE(found, encoding);
    QCOMPARE(decoded, text);
    QVERIFY(!decoded.contains(QChar::ReplacementCharacter) || text.contains(QChar::ReplacementCharacter));

    const ByteText bytes = toByteText(raw);
    QCOMPARE(bytes.encoding, encoding);
    // The byte form has just two kinds of unit. Windows-1252 text stays in its single bytes, and
    // everything else, Shift_JIS and UTF-16 included, is held as UTF-8.
    QCOMPARE(bytes.units(), encoding == TextEncoding::Windows1252 ? ByteUnits::Windows1252 : ByteUnits::Utf8);
    QCOMPARE(decodeUnits(bytes.bytes, bytes.units()), text);

    // Saved in its own encoding, the text reads back the same; the bytes
    // are the file's own, but for a UTF-8 mark and an odd UTF-16 byte.
    const bool utf16 = encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
    // The detected encoding has to be tested too: the same three bytes in front of invalid UTF-8
    // are Windows-1252 text and must stay in the body.
    const bool marked = encoding == TextEncoding::Utf8 && raw.startsWith("\xEF\xBB\xBF");
    const QByteArray body = marked ? raw.mid(3) : raw;
    bool ok = false;
    const QByteArray written = encodeText(decoded, encoding, &ok);
    QVERIFY(ok);
    QCOMPARE(decodeText(written), text);
    // An odd-sized UTF-16 source is left out, since its five bytes cannot equal the whole units
    // written for "hi". When the UTF-8 body itself starts with a mark, encodeText puts another in
    // front so that the first one read is not lost, which gives the raw bytes again.
    if (!utf16 || raw.size() % 2 == 0)
        QCOMPARE(written, body.startsWith("\xEF\xBB\xBF") ? raw : body);
    // For these two encodings the byte form is the source without its mark. Other sources are
    // converted, so their bytes differ.
    if (encoding == TextEncoding::Utf8 || encoding == TextEncoding::Windows1252)
        QCOMPARE(bytes.bytes, body);
}

// Every three-byte run of the bytes that matter, and a fourth, placed across
// a 16-byte boundary and cut off at each of its bytes.
void TestTextFile::validatorAtBlockEdges()
{
    // The values lie on both sides of the limits in referenceUtf8, such as 8F and 90, 9F and A0,
    // or F4 and F5. The length is given because the first byte is zero.
    const QByteArray edges("\x00\x41\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0\xE1\xEC\xED\xEE"
                           "\xEF\xF0\xF1\xF3\xF4\xF5\xFF", 25);
    // An ASCII byte, the two ends of the continuation range, and a lead byte, so a four-byte
    // character can end well or be broken by its last byte.
    const QByteArray fourth("\x41\x80\xBF\xC2", 4);
    // Across the 16-byte blocks, and across the 32-byte ones from byte 16 on.
    QByteArray buffer(80, 'a');
    for (char b0 : edges)
        for (char b1 : edges)
            for (char b2 : edges)
                for (char b3 : fourth)
                    for (qsizetype at : {13, 14, 15, 16, 45, 46, 47, 48}) {
                        // At 13 the four bytes lie on 13 to 16 and cross the first boundary by
                        // one; at 16 they open the next block. Likewise 45 to 48 are tried around
                        // byte 48, where the second 32-byte block starts when counting from 16.
                        buffer[at] = b0;
                        buffer[at + 1] = b1;
                        buffer[at + 2] = b2;
                        buffer[at + 3] = b3;
                        // The first four sizes end the input after each of the bytes. The full 80
                        // puts ASCII behind them, so a character may also be cut short by a
                        // following letter.
                        for (qsizetype size : {at + 1, at + 2, at + 3, at + 4, buffer.size()}) {
                            const QByteArrayView bytes = QByteArrayView(buffer).first(size);
                            // Compared by hand instead of with QCOMPARE, because this runs about
                            // 2.5 million times and the hex dump is needed only on a mismatch.
                            if (isValidUtf8(bytes) != referenceUtf8(bytes))
                                QFAIL(qPrintable(u"%1 bytes: %2"_qs.arg(size).arg(bytes.toByteArray().toHex(' '))));
                        }
                        // Puts the filler back before the offset moves on. Otherwise bytes left at
                        // 16 would still be in the buffer when 45 is tried and could decide the
                        // result.
                        buffer.replace(at, 4, "aaaa");
                    }
}

// Texts of valid characters, stray bytes and long ASCII runs, which mix the
// fast and the slow paths.
void TestTextFile::validatorOnRandomBytes()
{
    // Each piece is valid UTF-8 on its own, so joined text is valid until a byte is replaced. The
    // run of twenty letters is longer than a 16-byte block.
    const QByteArrayList pieces = {"a", "<a href=x>", QByteArray(20, 'b'), "\xC3\xA9", "\xE2\x82\xAC",
                                   "\xED\x9F\xBF", "\xEF\xBF\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
                                   "\n"};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator rng(20240612);
    int valid = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray text;
        const int n = int(rng.bounded(60));
        for (int i = 0; i < n; ++i)
            text += pieces[rng.bounded(int(pieces.size()))];
        // Now and then one byte of it replaced by any byte.
        if (!text.isEmpty() && rng.bounded(3) == 0)
            text[rng.bounded(int(text.size()))] = char(rng.bounded(256));
        const bool want = referenceUtf8(text);
        valid += want;
        if (isValidUtf8(text) != want)
            QFAIL(text.toHex(' ').constData());
    }
    // Guards the test itself: if nearly all texts were of one kind, a validator that gave a
    // constant answer could almost pass.
    QVERIFY(valid > 1000 && valid < 19000); // both kinds were tried
}

void TestTextFile::windows1252AllBytes()
{
    const QByteArray raw = allBytes();
    const QString units = decodeUnits(raw, ByteUnits::Windows1252);
    QCOMPARE(units.size(), 256);
    // 256 different units for 256 bytes mean that no two bytes share a character, which is what
    // lets encodeUnits restore them exactly.
    QCOMPARE(QSet<QChar>(units.begin(), units.end()).size(), 256);
    QVERIFY(!units.contains(QChar::ReplacementCharacter));
    // Bytes 80 and 9F are where Windows-1252 departs from Latin-1, while E9 is the same in both.
    QCOMPARE(units.at(0x80), QChar(0x20AC));
    QCOMPARE(units.at(0x9F), QChar(0x0178));
    QCOMPARE(units.at(0xE9), QChar(0x00E9));
    bool ok = false;
    QCOMPARE(encodeUnits(units, ByteUnits::Windows1252, &ok), raw);
    QVERIFY(ok);

    // Through the file path: the same bytes, the line breaks made CR LF.
    TextEncoding encoding;
    const QString text = decodeText(raw, &encoding);
    QCOMPARE(encoding, TextEncoding::Windows1252);
    QByteArray expected = raw;
    // The lone LF is widened first. That adds a CR of its own, so the original CR is then found by
    // the 0E that follows it; replacing each CR would also hit the added one. Two bytes are
    // gained, making 258.
    expected.replace('\n', "\r\n").replace("\x0D\x0E", "\r\n\x0E");
    QCOMPARE(encodeText(text, encoding), expected);
    QCOMPARE(toByteText(raw).bytes, expected);
}

void TestTextFile::lineBreaks_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("none") << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("lf") << QByteArray("a\nb\n\nc") << QByteArray("a\r\nb\r\n\r\nc");
    QTest::newRow("cr") << QByteArray("a\rb\r\rc") << QByteArray("a\r\nb\r\n\r\nc");
    // LF followed by CR is two breaks, unlike CR followed by LF, so the d is followed by an empty
    // line.
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd\n\re") << QByteArray("a\r\nb\r\nc\r\nd\r\n\r\ne");
    QTest::newRow("cr at end") << QByteArray("a\r") << QByteArray("a\r\n");
    QTest::newRow("lf at end") << QByteArray("a\n") << QByteArray("a\r\n");
    QTest::newRow("crlf at end") << QByteArray("a\r\n") << QByteArray("a\r\n");
    // The first CR is a break alone and the second belongs to the LF: two breaks, not three.
    QTest::newRow("cr cr lf") << QByteArray("\r\r\n") << QByteArray("\r\n\r\n");
    QTest::newRow("lf before first cr") << QByteArray("a\nb\r\nc") << QByteArray("a\r\nb\r\nc");
    QTest::newRow("only breaks") << QByteArray("\n\r") << QByteArray("\r\n\r\n");
}

// The same rule for 8-bit, UTF-8 and UTF-16 sources.
void TestTextFile::lineBreaks()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, expected);
    const QString text = QString::fromLatin1(expected);

    QCOMPARE(toByteText(raw).bytes, expected);
    QCOMPARE(decodeText(raw), text);
    // A final E9 is a lead byte with nothing after it, so the input stops being valid UTF-8 and
    // the same breaks go through the Windows-1252 path.
    const QByteArray in1252 = raw + "\xE9";
    QCOMPARE(toByteText(in1252).bytes, expected + "\xE9");
    QCOMPARE(decodeText(in1252), text + u'\u00E9');
    QCOMPARE(decodeText("\xEF\xBB\xBF" + raw), text);

    const QString source = QString::fromLatin1(raw);
    QByteArray le("\xFF\xFE");
    // The units are copied in the host's byte order, which agrees with the FF FE mark on a
    // little-endian machine.
    le.append(reinterpret_cast<const char *>(source.utf16()), source.size() * 2);
    QCOMPARE(decodeText(le), text);
    QCOMPARE(toByteText(le).bytes, expected);
}

// Texts longer than the decoders' blocks, with breaks and multi-byte
// characters at every place: plain UTF-8, UTF-8 with a mark (the lenient
// path) and UTF-16 all give what a plain decode and a break rule give.
void TestTextFile::longTextsMatchAReference()
{
    // A CR piece may land just before an LF piece and form one break with it. The expected text is
    // built from the joined string, so it counts them the same way.
    const QString pieces[] = {"a", "bcdefgh", u"\u00e9"_qs, u"\u20ac"_qs, u"\U0001F600"_qs, "\n", "\r", "\r\n", " "};
    QRandomGenerator rng(7);
    for (int round = 0; round < 400; ++round) {
        QString source;
        const int count = int(rng.bounded(80));
        for (int i = 0; i < count; ++i)
            source += pieces[rng.bounded(int(std::size(pieces)))];
        QString expected = source;
        // The order matters: CR LF becomes LF before lone CRs do, or it would count as two breaks.
        // Only when LF is the sole kind left is it widened to CR LF.
        expected.replace("\r\n", "\n").replace('\r', '\n').replace("\n", "\r\n");
        const QByteArray utf8 = source.toUtf8();
        QCOMPARE(decodeText(utf8), expected);
        QCOMPARE(decodeText("\xEF\xBB\xBF" + utf8), expected);
        QByteArray le("\xFF\xFE");
        le.append(reinterpret_cast<const char *>(source.utf16()), source.size() * 2);
        QCOMPARE(decodeText(le), expected);
    }
    // More lone breaks than the decoder makes room for at first.
    QCOMPARE(decodeText(QByteArray(3000, '\n')), QString("\r\n").repeated(3000));
    // Here the breaks are CRs between letters, and the 6000 bytes become 8000 units.
    QCOMPARE(decodeText(QByteArray("a\rb").repeated(2000)), QString("a\r\nb").repeated(2000));
}

void TestTextFile::encodeKeepsBreaksAndMarksLoss()
{
    // Only decoding normalises breaks. Encoding writes LF, CR and CR LF as they stand in the text.
    QCOMPARE(encodeText(u"a\nb\rc\r\n\u00E9", TextEncoding::Windows1252), QByteArray("a\nb\rc\r\n\xE9"));
    QCOMPARE(encodeText(u"\u00E9\n", TextEncoding::Utf8), QByteArray("\xC3\xA9\n"));

    bool ok = true;
    // U+0151 has no Windows-1252 byte, and neither has U+0080, because byte 80 is the euro sign.
    // Each becomes a question mark and ok turns false.
    QCOMPARE(encodeText(u"a\u0151\u0080b", TextEncoding::Windows1252, &ok), QByteArray("a??b"));
    QVERIFY(!ok);
    // ok is still false from the call before, so this also shows that a successful encoding sets
    // it to true.
    QCOMPARE(encodeUnits(u"\u0151", ByteUnits::Utf8, &ok), QByteArray("\xC5\x91"));
    QVERIFY(ok);
}

// Unpaired UTF-16 code units pass through the byte form and back.
void TestTextFile::loneSurrogatesSurvive()
{
    // The literal is split before a and b because they are hex digits and would be taken into the
    // escape in front of them. It holds a high surrogate alone, a low one alone, and the proper
    // pair D83D DE00 for U+1F600.
    const QByteArray raw("\xFF\xFE" "a\0\x00\xD8" "b\0\x00\xDC\x3D\xD8\x00\xDE", 14);
    const QString text = decodeText(raw);
    QCOMPARE(text, QStringView(u"a\xD800" "b\xDC00\U0001F600").toString());
    const ByteText bytes = toByteText(raw);
    // Windows-1252 has no bytes for surrogates, so the text goes to the UTF-8 units. Strict UTF-8
    // has no form for lone ones either, so what matters is that decodeUnits and encodeUnits agree
    // on theirs.
    QCOMPARE(bytes.units(), ByteUnits::Utf8);
    QCOMPARE(decodeUnits(bytes.bytes, ByteUnits::Utf8), text);
    QCOMPARE(encodeUnits(text, ByteUnits::Utf8), bytes.bytes);
}

// source is the encoding the text was read in, saved the one expected to be chosen for writing,
// and bytes the exact file content.
void TestTextFile::savedTextReadsBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<TextEncoding>("source");
    QTest::addColumn<TextEncoding>("saved");
    QTest::addColumn<QByteArray>("bytes");

    using E = TextEncoding;
    const QString lone = QStringView(u"a\xD800" "b\xDC00").toString();
    QTest::newRow("windows-1252 kept") << u"caf\u00E9 \u20AC"_qs << E::Windows1252 << E::Windows1252
                                       << QByteArray("caf\xE9 \x80");
    // The final E9 keeps these bytes from being valid UTF-8, so they read back as Windows-1252
    // with the first three characters intact. Without it they would be taken for a mark and
    // vanish.
    QTest::newRow("windows-1252 mark lookalike kept")
        << u"\u00EF\u00BB\u00BF\u00E9"_qs << E::Windows1252 << E::Windows1252 << QByteArray("\xEF\xBB\xBF\xE9");
    QTest::newRow("beyond windows-1252: utf-8") << u"\u2192"_qs << E::Windows1252 << E::Utf8
                                                << QByteArray("\xE2\x86\x92");
    // UTF-16 is not kept for ordinary text, only chosen where lone surrogates leave no other
    // choice.
    QTest::newRow("utf-16 source: utf-8") << u"\u00E9"_qs << E::Utf16BE << E::Utf8 << QByteArray("\xC3\xA9");
    // Reading drops one mark, so one is added in front of the U+FEFF that belongs to the text.
    QTest::newRow("leading U+FEFF: a mark in front") << u"\uFEFFx"_qs << E::Utf8 << E::Utf8
                                                     << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx");
    QTest::newRow("leading U+FEFF, windows-1252 source")
        << u"\uFEFF\u00E9"_qs << E::Windows1252 << E::Utf8 << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF\xC3\xA9");
    QTest::newRow("lone surrogates: utf-16le with a mark")
        << lone << E::Utf16LE << E::Utf16LE << QByteArray("\xFF\xFE" "a\0\x00\xD8" "b\0\x00\xDC", 10);
    QTest::newRow("lone surrogate pasted into windows-1252 text")
        << lone << E::Windows1252 << E::Utf16LE << QByteArray("\xFF\xFE" "a\0\x00\xD8" "b\0\x00\xDC", 10);
    const QString sjisPage = u"<meta charset=shift_jis>\u6771\u4EAC"_qs;
    QTest::newRow("shift_jis kept") << sjisPage << E::ShiftJis << E::ShiftJis
                                    << QByteArray("<meta charset=shift_jis>\x93\x8C\x8B\x9E");
    // The euro sign cannot be written in Shift_JIS, so the page moves to UTF-8. The declaration in
    // it stays as it was, which does no harm on reading because valid UTF-8 comes before it.
    QTest::newRow("beyond shift_jis: utf-8") << sjisPage + u"\u20AC"_qs << E::ShiftJis << E::Utf8
                                             << (u"<meta charset=shift_jis>\u6771\u4EAC\u20AC"_qs).toUtf8();
    // The first FF FE is the mark and the second is the text's own U+FEFF; the lone D800 is what
    // calls for UTF-16.
    QTest::newRow("utf-16 keeps a leading U+FEFF")
        << u"\uFEFF\xD800"_qs << E::Utf8 << E::Utf16LE << QByteArray("\xFF\xFE\xFF\xFE\x00\xD8", 6);
}

// What a save writes loads as the same text.
void TestTextFile::savedTextReadsBack()
{
    QFETCH(QString, text);
    QFETCH(TextEncoding, source);
    QFETCH(TextEncoding, saved);
    QFETCH(QByteArray, bytes);

    // encodeText only replaces what it cannot write, so the encoding has to be chosen from the
    // text first for nothing to be lost.
    QCOMPARE(encodingForSaving(text, source), saved);
    const QByteArray written = encodeText(text, saved);
    QCOMPARE(written, bytes);
    QCOMPARE(decodeText(written), text);
}

// The window reads a page in its declared encoding only where the bytes
// come back exactly; else as Windows-1252, as the tool does not.
void TestTextFile::windowFallsBack_data()
{
    // These rows either fail to decode in the declared encoding or decode to text that would be
    // written with other bytes. None holds a line break, so the test can expect the raw bytes
    // back.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<TextEncoding>("declared");
    using E = TextEncoding;
    QTest::newRow("a byte shift_jis refuses") << QByteArray("<meta charset=sjis>\x93\x8C\xA0") << E::ShiftJis;
    QTest::newRow("a lead byte at the end") << QByteArray("<meta charset=sjis>\x93") << E::ShiftJis;
    QTest::newRow("NEC's copy of an IBM character") << QByteArray("<meta charset=sjis>\xED\x40") << E::ShiftJis;
    // The three-byte form can be read, but the encoder has no way to write it, so the round trip
    // fails although the decoding succeeds.
    QTest::newRow("JIS X 0212, read only") << QByteArray("<meta charset=euc-jp>\x8F\xB0\xA1") << E::EucJp;
    QTest::newRow("a Big5 pair of two code points") << QByteArray("<meta charset=big5>\x88\x62") << E::Big5;
    QTest::newRow("Hong Kong's extensions") << QByteArray("<meta charset=big5>\x87\x40") << E::Big5;
    QTest::newRow("iso-2022-jp's older escape")
        << QByteArray("<meta charset=iso-2022-jp>\xE9\x1B$@5~\x1B(B") << E::Iso2022Jp;
    // A3 A0 and A1 A1 both read as U+3000, and writing can produce only one of them.
    QTest::newRow("gb18030's U+3000 twice") << QByteArray("<meta charset=gb18030>\xA3\xA0") << E::Gb18030;
}

void TestTextFile::windowFallsBack()
{
    QFETCH(QByteArray, raw);
    QFETCH(TextEncoding, declared);
    // Detection still reports the declared encoding. The change to Windows-1252 happens in
    // decodeText and toByteText, so callers must use the encoding those hand back, not this one.
    QCOMPARE(detectEncoding(raw), declared);
    TextEncoding window = TextEncoding::Utf8;
    const QString text = decodeText(raw, &window);
    QCOMPARE(window, TextEncoding::Windows1252);
    QCOMPARE(text, decodeUnits(raw, ByteUnits::Windows1252));
    QCOMPARE(toByteText(raw).encoding, TextEncoding::Windows1252);
    QCOMPARE(encodeText(text, window), raw);
}

void TestTextFile::loadFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"page.htm"_qs);
    // UTF-16BE for a, LF and U+00E9. It checks in one go that loading detects the mark, widens the
    // LF and reports the encoding of the file, even when loadByteText returns UTF-8 bytes.
    writeFile(path, QByteArray("\xFE\xFF\0a\0\n\0\xE9", 8));
    TextEncoding encoding;
    QCOMPARE(loadTextFile(path, &encoding), u"a\r\n\u00E9"_qs);
    QCOMPARE(encoding, TextEncoding::Utf16BE);
    const ByteText bytes = loadByteText(path);
    QCOMPARE(bytes.bytes, QByteArray("a\r\n\xC3\xA9"));
    QCOMPARE(bytes.encoding, TextEncoding::Utf16BE);

    writeFile(path, QByteArray("\xEF\xBB\xBFx\r\ny"));
    QCOMPARE(loadByteText(path).bytes, QByteArray("x\r\ny"));
    // An empty file is a valid input and gives empty text, not an error.
    writeFile(path, QByteArray());
    QCOMPARE(loadByteText(path).bytes, QByteArray());
    QCOMPARE(loadTextFile(path), QString());
}

void TestTextFile::loadErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << u"missing.html"_qs;
    QTest::newRow("folder") << u"sub"_qs;
    // The parent of this path is a regular file, so it cannot be opened whatever the permissions
    // are.
    QTest::newRow("under a file") << u"file.txt/inner.html"_qs;
}

void TestTextFile::loadErrors()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"sub"_qs));
    writeFile(dir.filePath(u"file.txt"_qs), "x");
    const QString path = dir.filePath(name);
    // The message carries the path just as it was passed in, and it is the same for the three
    // causes and both loaders.
    const QString expected = u"Cannot open file "_qs + path;
    QCOMPARE(errorText([&] { loadByteText(path); }), expected);
    QCOMPARE(errorText([&] { loadTextFile(path); }), expected);
}

void TestTextFile::saveReplacesAndKeepsName()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"output"_qs);
    // Much longer than the new content, so old bytes left behind the new ones would be seen.
    writeFile(path, QByteArray(1000, 'o'));
#ifdef Q_OS_WIN // what Windows keeps of a file is its attributes
    const QString native = QDir::toNativeSeparators(path);
    // The pointer is into native, which must therefore stay alive and unchanged while name is
    // used.
    const auto name = reinterpret_cast<const wchar_t *>(native.utf16());
    QVERIFY(SetFileAttributesW(name, FILE_ATTRIBUTE_HIDDEN));
    saveFileAtomically(path, "new\r\n");
    QCOMPARE(readAll(path), QByteArray("new\r\n"));
    QVERIFY(GetFileAttributesW(name) & FILE_ATTRIBUTE_HIDDEN);
#else
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    saveFileAtomically(path, "new\r\n");
    QCOMPARE(readAll(path), QByteArray("new\r\n"));
    // Qt also reports the User bits, which tell what the current user may do. They are masked off
    // to leave the owner, group and other bits of the file.
    QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
#endif
    // Hidden files are listed as well, so a temporary file left by the save would make a second
    // entry.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"output"_qs});

    // An empty view is a real save that leaves an empty file, not a request to do nothing.
    saveFileAtomically(path, QByteArrayView());
    QCOMPARE(QFileInfo(path).size(), 0);
}

#ifndef _WIN32
void TestTextFile::saveKeepsTheFile_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("mode with set-group-id") << "mode";
    QTest::newRow("hard link") << "hard link";
    QTest::newRow("symbolic link") << "symbolic link";
    QTest::newRow("another user's file") << "owner";
}

// Saving over a file keeps it that file: owner, group, mode, links.
void TestTextFile::saveKeepsTheFile()
{
    QFETCH(QString, layout);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.html"_qs);
    const QByteArray name = QFile::encodeName(path);
    writeFile(path, "old");
    // chmod is not subject to the process's umask, so the starting mode is exact. 02640 adds the
    // set-group-id bit to 0640.
    QCOMPARE(::chmod(name.constData(), layout == u"mode" ? 02640 : 0640), 0);
    QString saved = path;
    if (layout == u"hard link") {
        QCOMPARE(::link(name.constData(), QFile::encodeName(dir.filePath(u"other.html"_qs)).constData()), 0);
    } else if (layout == u"symbolic link") {
        // The link's target is relative to its own folder. The save goes through the link, while
        // the checks below look at the file behind it.
        saved = dir.filePath(u"link.html"_qs);
        QVERIFY(QFile::link(u"out.html"_qs, saved));
    } else if (layout == u"owner") {
        const auto user = testsupport::otherUser();
        if (!testsupport::runsAsRoot() || !user)
            QSKIP("needs root and a second user to give the file away");
        QCOMPARE(::chown(name.constData(), user->uid, user->gid), 0);
    }
    // Taken after the layout is set up, so it holds the changed mode and owner that the save has
    // to keep.
    struct stat before {};
    QCOMPARE(::stat(name.constData(), &before), 0);

    saveFileAtomically(saved, "new\r\n");
    struct stat after {};
    QCOMPARE(::stat(name.constData(), &after), 0);
    QCOMPARE(readAll(path), QByteArray("new\r\n"));
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    if (layout == u"hard link") {
        // The same inode shows that the content was written into the existing file. Putting a new
        // file under this name would leave other.html with the old text.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(readAll(dir.filePath(u"other.html"_qs)), QByteArray("new\r\n"));
    }
    QCOMPARE(QFileInfo(saved).isSymLink(), layout == u"symbolic link");
    // One entry for the plain layouts and two where a link was added; one more would be a leftover
    // temporary file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
             layout == u"mode" || layout == u"owner" ? 1 : 2);
}
#endif

void TestTextFile::saveFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("rootCanWrite"); // tried by a user whom permissions bind
    QTest::newRow("missing folder") << u"nowhere/out.html"_qs << false;
    QTest::newRow("folder is a file") << u"old.html/out.html"_qs << false;
    QTest::newRow("target is a folder") << u"sub"_qs << false;
#ifndef Q_OS_WIN // Windows's read-only folders take new files: see test_writer_windows
    QTest::newRow("read-only folder") << u"locked/old.html"_qs << true;
#endif
    QTest::newRow("read-only file") << u"readonly.html"_qs << true;
    // 300 characters go past the 255 that common file systems allow for a name.
    QTest::newRow("name too long") << QString(300, u'n') << false;
}

// Nothing is created or changed when the file cannot be made.
void TestTextFile::saveFailures()
{
    QFETCH(QString, name);
    QFETCH(bool, rootCanWrite);
    // The permission rows mean something only for a user whom permissions stop, so they need a
    // process without root's rights or a second user to switch to.
    if (rootCanWrite && !testsupport::permissionsCanBeTried())
        QSKIP("root writes through missing permissions, and there is no other user");

    QTemporaryDir dir;
    QDir d(dir.path());
    QVERIFY(d.mkdir(u"sub"_qs) && d.mkdir(u"locked"_qs));
    for (const QString &f : {u"old.html"_qs, u"locked/old.html"_qs, u"readonly.html"_qs})
        writeFile(dir.filePath(f), "old");
    // Permissions are tightened only after the files are written; the other way round,
    // locked/old.html could not be created.
    QFile::setPermissions(dir.filePath(u"readonly.html"_qs), QFile::ReadOwner);
    QFile::setPermissions(dir.filePath(u"locked"_qs), QFile::ReadOwner | QFile::ExeOwner);

    const QString path = dir.filePath(name);
    // Noted before the save, because only rows that aim at an existing file have old content to
    // compare afterwards.
    const bool existed = QFileInfo(path).isFile();
    // A failed check inside the lambda ends only the lambda, so the slot still goes on to the
    // checks below and gives the folder its permissions back.
    const auto save = [&] { QCOMPARE(errorText([&] { saveFileAtomically(path, "new"); }), u"Cannot create file "_qs + path); };
    if (rootCanWrite) {
        // The tree has to belong to the user who tries the save, so that it is the owner bits set
        // above that refuse the write.
        QVERIFY(testsupport::giveToOtherUser(dir.path()));
        QVERIFY(testsupport::unprivileged(save)); // root would write through the permissions
    } else {
        save();
    }
    if (existed)
        QCOMPARE(readAll(path), QByteArray("old"));
    QCOMPARE(QDir(dir.filePath(u"locked"_qs)).entryList(QDir::Files), QStringList{u"old.html"_qs});
    // Write permission comes back so that the temporary folder can be removed with what it holds.
    QFile::setPermissions(dir.filePath(u"locked"_qs), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Just old.html and readonly.html are left at the top level, so no new file has appeared
    // beside them.
    QCOMPARE(d.entryList(QDir::Files).size(), 2);
}

#ifndef _WIN32
// A write that fails half-way (a file size limit stands in for a full
// disk, and holds for root too) leaves the old file and no temporary one.
void TestTextFile::saveWriteFailureKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.html"_qs);
    writeFile(path, "old");

    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, which lets the process raise the limit
    // again without special rights.
    small.rlim_cur = 4096;
    // Must come before the limit: by default the signal sent on passing it ends the process. Once
    // ignored, the write returns an error that the save can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    const QString error = errorText([&] { saveFileAtomically(path, QByteArray(1 << 20, 'x')); });
    // Restored before the checks, since a failed one returns from the slot and would leave later
    // tests, and the log, under a 4096-byte limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // Not the "Cannot create file" message: the save got as far as writing, and the 1 MiB did not
    // fit in 4096 bytes.
    QCOMPARE(error, u"Failed to Save Stream"_qs);
    QCOMPARE(readAll(path), QByteArray("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"out.html"_qs});
}
#endif

// A device is written into, never replaced: /dev/full reports the failed
// write, /dev/null takes anything.
void TestTextFile::saveToDevices()
{
#ifdef Q_OS_WIN // Windows has no full device; its null device takes anything
    saveFileAtomically(u"NUL"_qs, "data");
    QVERIFY(!QFileInfo(u"NUL"_qs).isFile());
    return;
#endif
    const QFileInfo full(u"/dev/full"_qs);
    // Skips where the device is absent, or where a regular file stands at that path.
    if (!full.exists() || full.isFile())
        QSKIP("no /dev/full device");
    QCOMPARE(errorText([] { saveFileAtomically(u"/dev/full"_qs, "data"); }), u"Failed to Save Stream"_qs);
    // The device must still be there and still be no regular file, which it would be had a
    // finished temporary file been moved over it.
    QVERIFY(QFileInfo(u"/dev/full"_qs).exists() && !QFileInfo(u"/dev/full"_qs).isFile());

    saveFileAtomically(u"/dev/null"_qs, "data");
    QVERIFY(!QFileInfo(u"/dev/null"_qs).isFile());
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc output is
// included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestTextFile)
#include "test_textfile.moc"
