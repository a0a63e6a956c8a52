/*
 * Tests the encoding library against the WHATWG index files and label table kept with the sources,
 * and against hand-written rows for the cases the tables do not show. The table tests read an
 * index with readIndex(), work out the bytes of a pointer by the encoding's own arithmetic, and
 * compare both decodeAll() and encodeAll() with them. Further tests cut input between calls of one
 * Decoder, which must give the same text and byte spans as an uncut run. The rest cover characters
 * an encoder cannot write, exact decoding of large pages, and finding a declared encoding at the
 * head of a page.
 */
#include "core/encoding/decoder.h"
#include "core/encoding/encoder.h"
#include "core/encoding/encoding.h"
#include "core/encoding/exactdecode.h"
#include "core/encoding/prescan.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <map>
#include <optional>

using namespace pelmora;

Q_DECLARE_METATYPE(std::optional<pelmora::Encoding>)

namespace {

// PELMORA_TEST_DATA has to be a macro holding a string literal, since it is joined to the path
// when compiled. cleanPath() folds the two steps up by text alone, without looking at the disk.
QString dataPath(const QString &name)
{
    return QDir::cleanPath(QStringLiteral(PELMORA_TEST_DATA "/../../third_party/whatwg-encoding/") + name);
}

// An index as the standard tells to read it: lines split on tabs, the
// first field the pointer, the second the code point; '#' lines left out.
std::vector<std::pair<quint32, char32_t>> readIndex(const QString &name)
{
    QFile f(dataPath(QStringLiteral("index-%1.txt").arg(name)));
    // QVERIFY cannot be used in a function that returns a value, and an empty index would let the
    // loops over its entries pass without checking anything, so the whole run stops.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(f.fileName()));
    std::vector<std::pair<quint32, char32_t>> entries;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split('\t');
        // The pointer is decimal, the code point hexadecimal. Entries stay in file order, on which
        // the tests rely when they take the first pointer of a code point that appears more than
        // once.
        entries.emplace_back(fields[0].toUInt(), char32_t(fields[1].toUInt(nullptr, 16)));
    }
    return entries;
}

std::map<quint32, char32_t> pointerMap(const std::vector<std::pair<quint32, char32_t>> &entries)
{
    return {entries.begin(), entries.end()};
}

// Code points above U+FFFF become two UTF-16 units, so 0x1F600 gives D83D DE00 and a string's size
// can exceed the number of code points.
QString text(std::initializer_list<char32_t> codePoints)
{
    QString s;
    for (char32_t c : codePoints)
        s += QString::fromUcs4(&c, 1);
    return s;
}

QString decodeBytes(Encoding e, const QByteArray &bytes, qint64 *errors = nullptr)
{
    return decodeAll(e, bytes, errors);
}

// Decoded one byte at a time, the state carried between the calls.
QString decodePieces(Encoding e, const QByteArray &bytes, qsizetype piece)
{
    Decoder d(e);
    QString out;
    // The bound is <= so that empty input still gets one call with the last flag set. Five bytes
    // in pieces of two give calls of 2, 2 and 1 bytes, and the third one, at i = 4, is marked last
    // because 4 + 2 reaches the end.
    for (qsizetype i = 0; i <= bytes.size(); i += piece) {
        const qsizetype n = std::min(piece, bytes.size() - i);
        // Sized for this piece alone, so maxUnits() must also cover what the decoder still holds
        // from earlier pieces.
        std::vector<char16_t> buf(size_t(Decoder::maxUnits(std::max<qsizetype>(n, 0))));
        const char16_t *end = d.decode(bytes.constData() + i, std::max<qsizetype>(n, 0), buf.data(),
                                       i + piece >= bytes.size());
        out += QStringView(buf.data(), end - buf.data());
        if (i + piece >= bytes.size())
            break;
    }
    return out;
}

QString hex(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex(' '));
}

QString units(const QString &s)
{
    QStringList l;
    for (QChar c : s)
        l << QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return l.join(QLatin1Char(' '));
}

const QByteArray Esc = "\x1B";

// Callers pass char(...) values, which are negative above 0x7F where char is signed; going through
// int and back gives the same byte, as 0x81 becomes -127 and then 0x81 again.
QByteArray B(std::initializer_list<int> bytes)
{
    QByteArray b;
    for (int x : bytes)
        b += char(x);
    return b;
}

} // namespace

class TestEncoding : public QObject {
    Q_OBJECT

private slots:
    void labelsAreTheStandardsTable();
    void labelsOutsideTheTable_data();
    void labelsOutsideTheTable();

    void singleByteIndexesBothWays();
    void shiftJisEveryPointerBothWays();
    void eucJpEveryPointerBothWays();
    void iso2022JpEveryPointerBothWays();
    void eucKrEveryPointerBothWays();
    void gb18030EveryPointerBothWays();
    void gb18030Ranges();
    void big5EveryPointerBothWays();

    void errorCases_data();
    void errorCases();
    void trailBytesStayInTheirCharacter_data();
    void trailBytesStayInTheirCharacter();
    void piecesDecodeAsTheWhole_data();
    void piecesDecodeAsTheWhole();
    void spansGiveEachCharactersBytes();

    void encoderErrorsAreCharacterReferences_data();
    void encoderErrorsAreCharacterReferences();
    void iso2022JpEncoderSwitchesSets();

    void exactDecodingInParts();

    void prescan_data();
    void prescan();
    void iso2022JpEscapes();
};

// Looks up each label in the table as written, in capitals and with ASCII whitespace on both
// sides, and expects the table's encoding name each time. A file that does not parse gives an
// empty array, which the counts at the end reject.
void TestEncoding::labelsAreTheStandardsTable()
{
    QFile f(dataPath(QStringLiteral("encodings.json")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonArray groups = QJsonDocument::fromJson(f.readAll()).array();
    QSet<QString> names;
    int labels = 0;
    for (const QJsonValue &g : groups) {
        for (const QJsonValue &e : g.toObject().value(QStringLiteral("encodings")).toArray()) {
            const QString name = e.toObject().value(QStringLiteral("name")).toString();
            names.insert(name);
            for (const QJsonValue &l : e.toObject().value(QStringLiteral("labels")).toArray()) {
                const QByteArray label = l.toString().toLatin1();
                ++labels;
                for (const QByteArray &form : {label, label.toUpper(), " \t" + label + "\n\f\r"}) {
                    const auto found = encodingForLabel(form);
                    QVERIFY2(found, form.constData());
                    QCOMPARE(QString::fromLatin1(encodingName(*found)), name);
                }
            }
        }
    }
    // Equal counts together with the loop below make the match exact: no encoding of the table is
    // left out and the Encoding values name nothing besides.
    QCOMPARE(names.size(), EncodingCount);
    QVERIFY(labels > 200);
    for (int i = 0; i < EncodingCount; ++i)
        QVERIFY2(names.contains(QString::fromLatin1(encodingName(Encoding(i)))), encodingName(Encoding(i)));
}

void TestEncoding::labelsOutsideTheTable_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blanks") << QByteArray(" \t ");
    QTest::newRow("utf-7") << QByteArray("utf-7");
    QTest::newRow("inner blank") << QByteArray("shift _jis");
    QTest::newRow("vertical tab is no whitespace") << QByteArray("\vutf-8");
    QTest::newRow("no-break space") << QByteArray("utf-8\xA0");
    // C4 B1 is the UTF-8 form of dotless i, whose capital is a plain I; folding must touch ASCII
    // letters only, or this would pass for iso-8859-2.
    QTest::newRow("dotless i folds no ASCII") << QByteArray("\xC4\xB1so-8859-2");
    QTest::newRow("long") << QByteArray(200, 'a');
}

void TestEncoding::labelsOutsideTheTable()
{
    QFETCH(QByteArray, label);
    QVERIFY(!encodingForLabel(label));
}

// Decodes all 256 bytes at once for each encoding that has a single-byte index, then encodes each
// mapped character back. The way back can only succeed if no code point stands at two bytes of one
// index.
void TestEncoding::singleByteIndexesBothWays()
{
    for (int i = 0; i < EncodingCount; ++i) {
        const auto e = Encoding(i);
        const char *index = singleByteIndex(e);
        if (!index)
            continue;
        const auto map = pointerMap(readIndex(QString::fromLatin1(index)));
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        qint64 errors = 0;
        const QString decoded = decodeBytes(e, all, &errors);
        QCOMPARE(decoded.size(), 256);
        qint64 missing = 0;
        for (int b = 0; b < 256; ++b) {
            // Index pointers count from byte 0x80. Below that the subtraction wraps to a huge
            // number, but want takes the byte itself before the search result matters.
            const auto it = map.find(quint32(b - 0x80));
            const char16_t want = b < 0x80 ? char16_t(b) : it != map.end() ? char16_t(it->second) : u'\xFFFD';
            missing += b >= 0x80 && it == map.end();
            QVERIFY2(decoded[b].unicode() == want, qPrintable(QStringLiteral("%1 byte %2").arg(index).arg(b)));
            if (want == 0xFFFD)
                continue;
            bool ok = false;
            QCOMPARE(encodeAll(e, QString(QChar(want)), &ok), QByteArray(1, char(b)));
            QVERIFY(ok);
        }
        QCOMPARE(errors, missing);
    }
}

// Tries each pair of lead and trail byte in the two-byte ranges, so holes are checked as well as
// characters. The encoder is checked from a second map, because several pointers may share one
// code point and only one of them is written.
void TestEncoding::shiftJisEveryPointerBothWays()
{
    const auto entries = readIndex(QStringLiteral("jis0208"));
    const auto map = pointerMap(entries);
    // The encoder's pointer: the first, leaving out 8272 to 8835.
    std::map<char32_t, quint32> first;
    // The range left out is exactly three lead bytes: 8272 is 44 * 188, which is ED 40, and 8835
    // is EF FC.
    for (const auto &[p, c] : entries)
        if ((p < 8272 || p > 8835) && !first.count(c))
            first[c] = p;
    // Leads jump from 9F to E0 and trails from 7E to 80. Pointer 62 gives 81 7E, pointer 63 gives
    // 81 80, and pointer 31 * 188 gives E0 40.
    const auto bytesOf = [](quint32 p) {
        const quint32 lead = p / 188, trail = p % 188;
        return B({char(lead + (lead < 0x1F ? 0x81 : 0xC1)), char(trail + (trail < 0x3F ? 0x40 : 0x41))});
    };
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead >= 0xA0 && lead < 0xE0)
            continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F)
                continue;
            const quint32 p = quint32((lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41));
            const QByteArray bytes = B({char(lead), char(trail)});
            const QString got = decodeBytes(Encoding::ShiftJis, bytes);
            QString want;
            // These pointers map to the private use area by arithmetic and are tested before the
            // index: F0 40 is 47 * 188 = 8836 and gives U+E000, F9 FC is 10715 and gives U+E757.
            if (p >= 8836 && p <= 10715)
                want = QChar(char16_t(0xE000 - 8836 + p));
            else if (map.count(p))
                want = text({map.at(p)});
            else // a non-ASCII second byte goes with the lead, an ASCII one is read again
                want = trail < 0x80 ? QStringLiteral("\uFFFD") + QChar(char16_t(trail)) : QStringLiteral("\uFFFD");
            QVERIFY2(got == want, qPrintable(hex(bytes) + QStringLiteral(": ") + units(got)));
        }
    }
    for (const auto &[c, p] : first)
        QVERIFY2(encodeAll(Encoding::ShiftJis, text({c})) == bytesOf(p), qPrintable(QString::number(c, 16)));
    // The NEC duplicates of IBM's extensions are written as IBM's.
    QVERIFY(map.at(8272) == map.at(10716) || first.at(map.at(8272)) != 8272);
    QCOMPARE(encodeAll(Encoding::ShiftJis, text({map.at(8272)})), bytesOf(first.at(map.at(8272))));
    // Special cases of the encoder. Yen and overline go to 5C and 7E, which decode as backslash
    // and tilde, so these two do not come back as they were.
    QCOMPARE(encodeAll(Encoding::ShiftJis, u"\u2212\u00A5\u203E\uFF61\u0080"), QByteArray("\x81\x7C\x5C\x7E\xA1\x80"));
}

void TestEncoding::eucJpEveryPointerBothWays()
{
    const auto jis0208 = readIndex(QStringLiteral("jis0208"));
    std::map<char32_t, quint32> first;
    for (const auto &[p, c] : jis0208) {
        QVERIFY(p < 94 * 94 || p >= 8836); // EUC-JP reaches only the first 94 rows
        // Two bytes from A1 to FE can address 94 * 94 = 8836 cells, so later pointers have no
        // EUC-JP form; the last one that has is 8835, FE FE.
        if (p >= 94 * 94)
            continue;
        const QByteArray bytes = B({char(p / 94 + 0xA1), char(p % 94 + 0xA1)});
        QCOMPARE(decodeBytes(Encoding::EucJp, bytes), text({c}));
        if (!first.count(c))
            first[c] = p;
    }
    for (const auto &[c, p] : first)
        QCOMPARE(encodeAll(Encoding::EucJp, text({c})), (B({char(p / 94 + 0xA1), char(p % 94 + 0xA1)})));
    const auto jis0212 = pointerMap(readIndex(QStringLiteral("jis0212")));
    // Counts over all cells, not over the index, so that each unmapped one is seen to give a
    // single U+FFFD.
    for (quint32 p = 0; p < 94 * 94; ++p) {
        const QByteArray bytes = B({'\x8F', char(p / 94 + 0xA1), char(p % 94 + 0xA1)});
        const QString want = jis0212.count(p) ? text({jis0212.at(p)}) : QStringLiteral("\uFFFD");
        QCOMPARE(decodeBytes(Encoding::EucJp, bytes), want);
    }
    // JIS X 0212 is read, never written.
    const auto only0212 = std::find_if(jis0212.begin(), jis0212.end(), [&](auto &e) { return !first.count(e.second); });
    QVERIFY(only0212 != jis0212.end());
    bool ok = true;
    const char32_t c = only0212->second;
    QCOMPARE(encodeAll(Encoding::EucJp, text({c}), &ok), "&#" + QByteArray::number(c) + ';');
    QVERIFY(!ok);
    for (int b = 0xA1; b <= 0xDF; ++b)
        QCOMPARE(decodeBytes(Encoding::EucJp, B({'\x8E', char(b)})), QString(QChar(char16_t(0xFF61 - 0xA1 + b))));
}

void TestEncoding::iso2022JpEveryPointerBothWays()
{
    const auto entries = readIndex(QStringLiteral("jis0208"));
    std::map<char32_t, quint32> first;
    QByteArray all = Esc + "$B";
    QString want;
    for (const auto &[p, c] : entries) {
        if (p >= 94 * 94)
            continue;
        all += char(p / 94 + 0x21);
        all += char(p % 94 + 0x21);
        want += text({c});
        if (!first.count(c))
            first[c] = p;
    }
    all += Esc + "(B";
    QCOMPARE(decodeBytes(Encoding::Iso2022Jp, all), want);
    // A text encoded alone must end in ASCII, so each character comes out as eight bytes: a
    // three-byte escape, the pair, and the three-byte escape back.
    for (const auto &[c, p] : first) {
        const QByteArray bytes = Esc + "$B" + B({char(p / 94 + 0x21), char(p % 94 + 0x21)}) + Esc + "(B";
        QCOMPARE(encodeAll(Encoding::Iso2022Jp, text({c})), bytes);
    }
    // Halfwidth katakana are written in their fullwidth forms.
    const auto katakana = readIndex(QStringLiteral("iso-2022-jp-katakana"));
    QCOMPARE(katakana.size(), size_t(0xFF9F - 0xFF61 + 1));
    for (const auto &[p, c] : katakana) {
        // The small index gives the fullwidth code point for an offset from U+FF61; its bytes are
        // then those of its jis0208 pointer.
        const quint32 q = first.at(c);
        QCOMPARE(encodeAll(Encoding::Iso2022Jp, QString(QChar(char16_t(0xFF61 + p)))),
                 Esc + "$B" + B({char(q / 94 + 0x21), char(q % 94 + 0x21)}) + Esc + "(B");
    }
}

void TestEncoding::eucKrEveryPointerBothWays()
{
    const auto entries = readIndex(QStringLiteral("euc-kr"));
    const auto map = pointerMap(entries);
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x41; trail <= 0xFE; ++trail) {
            // Trails run from 41 to FE without a gap, 190 for each lead, so no step has to be
            // skipped as in Shift_JIS.
            const auto p = quint32((lead - 0x81) * 190 + trail - 0x41);
            const QString want = map.count(p) ? text({map.at(p)})
                                 : trail < 0x80 ? QStringLiteral("\uFFFD") + QChar(char16_t(trail))
                                                : QStringLiteral("\uFFFD");
            QCOMPARE(decodeBytes(Encoding::EucKr, B({char(lead), char(trail)})), want);
        }
    }
    for (const auto &[p, c] : entries) // no code point twice
        QCOMPARE(encodeAll(Encoding::EucKr, text({c})), (B({char(p / 190 + 0x81), char(p % 190 + 0x41)})));
}

// GBK and gb18030 share the two-byte index, so both decode each pointer the same; their encoders
// part on the euro sign and on the four-byte forms, which only gb18030 writes.
void TestEncoding::gb18030EveryPointerBothWays()
{
    const auto entries = readIndex(QStringLiteral("gb18030"));
    const auto map = pointerMap(entries);
    QCOMPARE(entries.size(), size_t(126 * 190)); // every pointer has a code point
    std::map<char32_t, quint32> first;
    for (const auto &[p, c] : entries) {
        const quint32 trail = p % 190;
        const QByteArray bytes = B({char(p / 190 + 0x81), char(trail + (trail < 0x3F ? 0x40 : 0x41))});
        QCOMPARE(decodeBytes(Encoding::Gb18030, bytes), text({c}));
        QCOMPARE(decodeBytes(Encoding::Gbk, bytes), text({c}));
        if (!first.count(c))
            first[c] = p;
    }
    for (const auto &[c, p] : first) {
        const quint32 trail = p % 190;
        const QByteArray bytes = B({char(p / 190 + 0x81), char(trail + (trail < 0x3F ? 0x40 : 0x41))});
        if (c == 0xE5E5) // 0xA3 0xA0 is U+3000's; U+E5E5 has no bytes
            continue;
        // These private use code points are skipped because their bytes need not follow from the
        // first pointer. Two of them, U+E78D and U+E864, are checked with literal bytes further
        // down.
        const bool sideTable = (c >= 0xE78D && c <= 0xE796) || c == 0xE81E || c == 0xE826 || c == 0xE82B
                               || c == 0xE82C || c == 0xE832 || c == 0xE843 || c == 0xE854 || c == 0xE864;
        if (sideTable)
            continue;
        QCOMPARE(encodeAll(Encoding::Gb18030, text({c})), bytes);
        if (c != 0x20AC) // GBK writes the euro as 0x80
            QCOMPARE(encodeAll(Encoding::Gbk, text({c})), bytes);
    }
    QCOMPARE(decodeBytes(Encoding::Gb18030, "\xA3\xA0"), QStringLiteral("\u3000"));
    // The ideographic space has two pointers, 6176 for A1 A1 and 6555 for A3 A0; the encoder takes
    // the first, so A3 A0 does not come back.
    QCOMPARE(encodeAll(Encoding::Gb18030, u"\u3000"), QByteArray("\xA1\xA1"));
    bool ok = true;
    QCOMPARE(encodeAll(Encoding::Gb18030, u"\uE5E5", &ok), QByteArray("&#58853;"));
    QVERIFY(!ok);
    QCOMPARE(encodeAll(Encoding::Gb18030, u"\uE78D\uE864"), QByteArray("\xA6\xD9\xFE\xA0"));
    QCOMPARE(encodeAll(Encoding::Gbk, u"\u20AC"), QByteArray("\x80"));
    QCOMPARE(encodeAll(Encoding::Gb18030, u"\u20AC"), QByteArray("\xA2\xE3"));
    QCOMPARE(decodeBytes(Encoding::Gbk, "\x80"), QStringLiteral("\u20AC"));
    // GBK writes no four-byte forms.
    QCOMPARE(encodeAll(Encoding::Gbk, u"\u0080", &ok), QByteArray("&#128;"));
    QVERIFY(!ok);
}

void TestEncoding::gb18030Ranges()
{
    const auto ranges = readIndex(QStringLiteral("gb18030-ranges"));
    // The four bytes are digits of the pointer with 126, 10, 126 and 10 values, hence the weights
    // 12600, 1260, 10 and 1. Pointer 189000 is 15 * 12600, which gives 90 30 81 30.
    const auto bytesOf = [](quint32 p) {
        QByteArray b(4, '\0');
        b[0] = char(p / 12600 + 0x81);
        b[1] = char(p % 12600 / 1260 + 0x30);
        b[2] = char(p % 1260 / 10 + 0x81);
        b[3] = char(p % 10 + 0x30);
        return b;
    };
    // Each range's first and last code point, both ways.
    for (size_t i = 0; i < ranges.size(); ++i) {
        const auto [p, c] = ranges[i];
        // A range reaches up to the pointer before the next one starts. If one starts at pointer 0
        // with U+0080 and the next at 36, its last code point is 0x80 + 36 - 1 = U+00A3. The last
        // range has no successor and ends with Unicode itself.
        const char32_t lastC = i + 1 < ranges.size() ? c + (ranges[i + 1].first - p) - 1 : 0x10FFFF;
        for (const auto &[pp, cc] : {std::pair{p, c}, std::pair{quint32(p + (lastC - c)), lastC}}) {
            // Left out are U+E5E5, which the encoder refuses, surrogates, which are no characters,
            // and pointers after 39419 (U+FFFF) and before 189000 (U+10000), which have no code
            // point.
            if (cc == 0xE5E5 || (cc >= 0xD800 && cc <= 0xDFFF) || (pp > 39419 && pp < 189000))
                continue;
            const QByteArray bytes = bytesOf(pp);
            const QString decoded = decodeBytes(Encoding::Gb18030, bytes);
            QVERIFY2(decoded == text({cc}), qPrintable(hex(bytes)));
            // A character that also stands in the two-byte index is written in that shorter form,
            // so only its decoding is checked here.
            if (encodeAll(Encoding::Gb18030, text({cc})).size() == 4) // not in the two-byte index
                QCOMPARE(encodeAll(Encoding::Gb18030, text({cc})), bytes);
        }
    }
    QCOMPARE(decodeBytes(Encoding::Gb18030, "\x90\x30\x81\x30"), text({0x10000}));
    QCOMPARE(decodeBytes(Encoding::Gb18030, "\xE3\x32\x9A\x35"), text({0x10FFFF}));
    QCOMPARE(encodeAll(Encoding::Gb18030, text({0x10FFFF})), QByteArray("\xE3\x32\x9A\x35"));
    QCOMPARE(decodeBytes(Encoding::Gb18030, "\x81\x35\xF4\x37"), QStringLiteral("\uE7C7"));
    QCOMPARE(encodeAll(Encoding::Gb18030, u"\uE7C7"), QByteArray("\x81\x35\xF4\x37"));
    QCOMPARE(decodeBytes(Encoding::Gb18030, "\x84\x31\xA4\x39"), QStringLiteral("\uFFFF"));
    // Pointers between the planes and past U+10FFFF have no code point.
    QCOMPARE(decodeBytes(Encoding::Gb18030, "\x84\x31\xA5\x30"), QStringLiteral("\uFFFD"));
    QCOMPARE(decodeBytes(Encoding::Gb18030, "\xE3\x32\x9A\x36"), QStringLiteral("\uFFFD"));
    QCOMPARE(decodeBytes(Encoding::Gb18030, "\xFE\x39\xFE\x39"), QStringLiteral("\uFFFD"));
}

void TestEncoding::big5EveryPointerBothWays()
{
    const auto entries = readIndex(QStringLiteral("big5"));
    const auto map = pointerMap(entries);
    // A lead has 157 trails: 63 from 40 to 7E and 94 from A1 to FE. Trail number 63 therefore
    // becomes A1, by adding 62 in hexadecimal.
    const auto bytesOf = [](quint32 p) {
        const quint32 trail = p % 157;
        return B({char(p / 157 + 0x81), char(trail + (trail < 0x3F ? 0x40 : 0x62))});
    };
    // Four pointers stand for a letter with a combining mark and decode to two code points. 1133
    // is 7 * 157 + 34, the bytes 88 62.
    const std::map<quint32, QString> pairs = {{1133, QStringLiteral("\u00CA\u0304")},
                                              {1135, QStringLiteral("\u00CA\u030C")},
                                              {1164, QStringLiteral("\u00EA\u0304")},
                                              {1166, QStringLiteral("\u00EA\u030C")}};
    for (quint32 p = 0; p < 126 * 157; ++p) {
        const QByteArray bytes = bytesOf(p);
        QString want = pairs.count(p) ? pairs.at(p) : map.count(p) ? text({map.at(p)}) : QStringLiteral("\uFFFD");
        if (want == QStringLiteral("\uFFFD") && uchar(bytes[1]) < 0x80)
            want += QChar(bytes[1]);
        QVERIFY2(decodeBytes(Encoding::Big5, bytes) == want, qPrintable(hex(bytes)));
    }
    // The encoder leaves out Hong Kong's extensions, and takes the last
    // pointer for six code points.
    std::map<char32_t, quint32> pointer;
    for (const auto &[p, c] : entries) {
        // Pointers below 32 * 157 = 5024, with leads under A1, are read but not written.
        if (p < (0xA1 - 0x81) * 157)
            continue;
        // For these six the assignment runs again at each later pointer, so the last one remains;
        // for the others the first one stays.
        const bool last = c == 0x2550 || c == 0x255E || c == 0x2561 || c == 0x256A || c == 0x5341 || c == 0x5345;
        if (last || !pointer.count(c))
            pointer[c] = p;
    }
    for (const auto &[c, p] : pointer)
        QVERIFY2(encodeAll(Encoding::Big5, text({c})) == bytesOf(p), qPrintable(QString::number(c, 16)));
    bool ok = true;
    const char32_t hkscsOnly = map.at(942); // U+43F0, only among the extensions
    QVERIFY(!pointer.count(hkscsOnly));
    QCOMPARE(encodeAll(Encoding::Big5, text({hkscsOnly}), &ok), "&#" + QByteArray::number(hkscsOnly) + ';');
    QVERIFY(!ok);
    QCOMPARE(decodeBytes(Encoding::Big5, "\x87\x40"), text({hkscsOnly}));
}

// Each row names the text wanted for malformed or special input. In the Shift_JIS, EUC-JP,
// gb18030, Big5 and EUC-KR rows a failed sequence gives one U+FFFD, and an ASCII byte that does
// not complete it is read again, so markup after a stray lead byte is not swallowed.
void TestEncoding::errorCases_data()
{
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("decoded");

    const QString R = QStringLiteral("\uFFFD");
    // UTF-8: the largest part of a sequence that could begin a character is one error.
    QTest::newRow("utf8 overlong") << Encoding::Utf8 << QByteArray("\xC0\xAF") << R + R;
    // After ED only 80 to 9F may follow, so no part of this begins a character and the three bytes
    // fail one by one.
    QTest::newRow("utf8 surrogate") << Encoding::Utf8 << QByteArray("\xED\xA0\x80") << R + R + R;
    // E1 80 could begin a character, so the two bytes are one error; A is then read for itself.
    QTest::newRow("utf8 cut before ASCII") << Encoding::Utf8 << QByteArray("\xE1\x80" "A") << R + "A";
    QTest::newRow("utf8 F0 80") << Encoding::Utf8 << QByteArray("\xF0\x80\x80" "A") << R + R + R + "A";
    QTest::newRow("utf8 past U+10FFFF") << Encoding::Utf8 << QByteArray("\xF4\x90\x80\x80") << R + R + R + R;
    QTest::newRow("utf8 cut at end") << Encoding::Utf8 << QByteArray("a\xF0\x9F\x98") << "a" + R;
    QTest::newRow("utf8 valid") << Encoding::Utf8 << QByteArray("\xF0\x9F\x98\x80\xC3\xA9") << text({0x1F600, 0xE9});
    QTest::newRow("utf8 F5") << Encoding::Utf8 << QByteArray("\xF5\x80") << R + R;
    // Shift_JIS
    QTest::newRow("sjis 0x80 and halfwidth") << Encoding::ShiftJis << QByteArray("\x80\xA1\xDF") << text({0x80, 0xFF61, 0xFF9F});
    QTest::newRow("sjis A0 FD FE FF") << Encoding::ShiftJis << QByteArray("\xA0\xFD\xFE\xFF") << R + R + R + R;
    QTest::newRow("sjis lead then ASCII") << Encoding::ShiftJis << QByteArray("\x81 x") << R + " x";
    QTest::newRow("sjis lead then 7F") << Encoding::ShiftJis << QByteArray("\x81\x7F") << R + "\x7F";
    QTest::newRow("sjis lead then FD") << Encoding::ShiftJis << QByteArray("\x81\xFDz") << R + "z";
    QTest::newRow("sjis lead then bad lead") << Encoding::ShiftJis << QByteArray("\xA0\x81\x40") << R + QStringLiteral("\u3000");
    QTest::newRow("sjis lead at end") << Encoding::ShiftJis << QByteArray("a\x82") << "a" + R;
    QTest::newRow("sjis user-defined area") << Encoding::ShiftJis << QByteArray("\xF0\x40\xF9\xFC") << text({0xE000, 0xE757});
    // EUC-JP
    QTest::newRow("eucjp 8E bad") << Encoding::EucJp << QByteArray("\x8E\xE0x") << R + "x";
    QTest::newRow("eucjp 8E ASCII") << Encoding::EucJp << QByteArray("\x8E" "a") << R + "a";
    // A sequence cut by the end of input is one error however many of its bytes were seen.
    QTest::newRow("eucjp 8F cut") << Encoding::EucJp << QByteArray("\x8F\xA1") << R;
    QTest::newRow("eucjp 8F ASCII") << Encoding::EucJp << QByteArray("\x8F\xA1" "b") << R + "b";
    QTest::newRow("eucjp 80 FF") << Encoding::EucJp << QByteArray("\x80\xFF") << R + R;
    // ISO-2022-JP
    QTest::newRow("iso2022jp roman") << Encoding::Iso2022Jp << Esc + "(J\\~a" + Esc + "(B\\" << text({0xA5, 0x203E, 'a', '\\'});
    QTest::newRow("iso2022jp katakana") << Encoding::Iso2022Jp << Esc + "(I!_" + Esc + "(B" << text({0xFF61, 0xFF9F});
    // Two escapes with no character between them are an error; a single one at the start, as in
    // the next row, is not.
    QTest::newRow("iso2022jp two escapes") << Encoding::Iso2022Jp << Esc + "(B" + Esc + "(Ba" << R + "a";
    QTest::newRow("iso2022jp escape first") << Encoding::Iso2022Jp << Esc + "(Ba" << QStringLiteral("a");
    QTest::newRow("iso2022jp bad escape") << Encoding::Iso2022Jp << Esc + "$X" << R + "$X";
    QTest::newRow("iso2022jp escape at end") << Encoding::Iso2022Jp << "a" + Esc << "a" + R;
    QTest::newRow("iso2022jp escape lead at end") << Encoding::Iso2022Jp << "a" + Esc + "(" << "a" + R + "(";
    // In the two-byte set the $ that is read again counts as a lead byte, and being cut off it
    // gives the second error.
    QTest::newRow("iso2022jp escape lead at end in jis") << Encoding::Iso2022Jp << Esc + "$B" + Esc + "$"
                                                         << R + R;
    QTest::newRow("iso2022jp SO SI high") << Encoding::Iso2022Jp << QByteArray("\x0E\x0F\x80") << R + R + R;
    QTest::newRow("iso2022jp trail cut") << Encoding::Iso2022Jp << Esc + "$B0" << R;
    QTest::newRow("iso2022jp trail escape") << Encoding::Iso2022Jp << Esc + "$B0" + Esc + "(Bz" << R + "z";
    // Unlike an ASCII byte after a stray lead in Shift_JIS, the newline is consumed as the bad
    // trail byte and does not come back.
    QTest::newRow("iso2022jp trail bad") << Encoding::Iso2022Jp << Esc + "$B0\n" << R;
    QTest::newRow("iso2022jp lead bad") << Encoding::Iso2022Jp << Esc + "$B\n" + Esc + "(B" << R;
    QTest::newRow("iso2022jp unmapped") << Encoding::Iso2022Jp << Esc + "$B\x7E\x7E" << R;
    // gb18030
    QTest::newRow("gb 80 FF") << Encoding::Gb18030 << QByteArray("\x80\xFF") << text({0x20AC, 0xFFFD});
    QTest::newRow("gb first cut") << Encoding::Gb18030 << QByteArray("\x81") << R;
    QTest::newRow("gb second cut") << Encoding::Gb18030 << QByteArray("\x81\x30") << R;
    QTest::newRow("gb third cut") << Encoding::Gb18030 << QByteArray("\x81\x30\x81") << R;
    QTest::newRow("gb second then ASCII") << Encoding::Gb18030 << QByteArray("\x81\x30z") << R + "0z";
    // 81 fails, 0 becomes text, and the second 81 starts afresh as the lead of 81 41.
    QTest::newRow("gb third then ASCII") << Encoding::Gb18030 << QByteArray("\x81\x30\x81\x41")
                                         << R + "0" + text({0x4E04});
    QTest::newRow("gb bad trail") << Encoding::Gb18030 << QByteArray("\x81\x7F") << R + "\x7F";
    QTest::newRow("gb FF trail") << Encoding::Gb18030 << QByteArray("\x81\xFF") << R;
    // Big5
    QTest::newRow("big5 80 FF") << Encoding::Big5 << QByteArray("\x80\xFF") << R + R;
    QTest::newRow("big5 unmapped ASCII trail") << Encoding::Big5 << QByteArray("\x81\x40") << R + "@";
    QTest::newRow("big5 bad trail") << Encoding::Big5 << QByteArray("\xA4\x80") << R;
    QTest::newRow("big5 lead at end") << Encoding::Big5 << QByteArray("\xA4") << R;
    QTest::newRow("big5 two code points") << Encoding::Big5 << QByteArray("\x88\x62\x88\xA5") << text({0xCA, 0x304, 0xEA, 0x30C});
    QTest::newRow("big5 astral") << Encoding::Big5 << QByteArray("\x87\x45") << text({0x27267});
    // EUC-KR
    QTest::newRow("euckr 80 FF") << Encoding::EucKr << QByteArray("\x80\xFF") << R + R;
    QTest::newRow("euckr trail 40") << Encoding::EucKr << QByteArray("\x81\x40") << R + "@";
    QTest::newRow("euckr lead at end") << Encoding::EucKr << QByteArray("\xB0") << R;
    // UTF-16
    QTest::newRow("utf16le pair") << Encoding::Utf16LE << QByteArray("\x3D\xD8\x00\xDE", 4) << text({0x1F600});
    // The length is given in the UTF-16 rows with zero bytes, because a QByteArray made from a
    // pointer alone ends at the first one. The unpaired D83D is one error and the unit after it is
    // kept.
    QTest::newRow("utf16le lone lead") << Encoding::Utf16LE << QByteArray("\x3D\xD8" "a\0", 4) << R + "a";
    QTest::newRow("utf16le lead lead trail") << Encoding::Utf16LE << QByteArray("\x3D\xD8\x3D\xD8\x00\xDE", 6) << R + text({0x1F600});
    QTest::newRow("utf16le lone trail") << Encoding::Utf16LE << QByteArray("\x00\xDE" "b\0", 4) << R + "b";
    QTest::newRow("utf16le odd byte") << Encoding::Utf16LE << QByteArray("a\0b", 3) << "a" + R;
    QTest::newRow("utf16le lead and odd byte") << Encoding::Utf16LE << QByteArray("\x3D\xD8x") << R;
    QTest::newRow("utf16be") << Encoding::Utf16BE << QByteArray("\0a\xD8\x3D\xDE\x00", 6) << text({'a', 0x1F600});
    // The rest
    QTest::newRow("replacement") << Encoding::Replacement << QByteArray("abc") << R;
    // The replacement encoding turns a whole input into one U+FFFD, but nothing stays nothing.
    QTest::newRow("replacement empty") << Encoding::Replacement << QByteArray() << QString();
    QTest::newRow("x-user-defined") << Encoding::XUserDefined << QByteArray("a\x80\xFF") << text({'a', 0xF780, 0xF7FF});
    QTest::newRow("iso-8859-3 hole") << Encoding::Iso8859_3 << QByteArray("\xA5z") << R + "z";
}

void TestEncoding::errorCases()
{
    QFETCH(Encoding, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, decoded);
    qint64 errors = 0;
    const QString got = decodeBytes(encoding, bytes, &errors);
    QVERIFY2(got == decoded, qPrintable(units(got) + QStringLiteral(" | ") + units(decoded)));
    // Errors are expected to number the U+FFFD in the result, which works because no row encodes
    // U+FFFD itself.
    QCOMPARE(errors, qint64(decoded.count(QChar(0xFFFD))));
}

void TestEncoding::trailBytesStayInTheirCharacter_data()
{
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("decoded");
    // Second bytes that are ASCII letters or marks belong to the character.
    QTest::newRow("sjis so") << Encoding::ShiftJis << QByteArray("<\x83\x5C>") << QStringLiteral("<\u30BD>");
    // The literal is split because a hexadecimal escape takes in as many digits as follow, so an a
    // directly after 61 would belong to it.
    QTest::newRow("sjis a") << Encoding::ShiftJis << QByteArray("\x82\x61" "a") << QStringLiteral("\uFF22a");
    QTest::newRow("sjis @ ~") << Encoding::ShiftJis << QByteArray("\x81\x40\x81\x7E") << QStringLiteral("\u3000\u00D7");
    QTest::newRow("big5 backslash") << Encoding::Big5 << QByteArray("\xA5\x5C") << QStringLiteral("\u529F");
    QTest::newRow("big5 a") << Encoding::Big5 << QByteArray("\xA4\x61" "a") << QStringLiteral("\u5140a");
    QTest::newRow("gbk @ and a") << Encoding::Gbk << QByteArray("\x81\x40\x81\x61") << QStringLiteral("\u4E02\u4E64");
    QTest::newRow("gb18030 digits") << Encoding::Gb18030 << QByteArray("\x81\x30\x81\x30" "0") << QStringLiteral("\u00800");
}

void TestEncoding::trailBytesStayInTheirCharacter()
{
    QFETCH(Encoding, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, decoded);
    QCOMPARE(units(decodeBytes(encoding, bytes)), units(decoded));
    QCOMPARE(encodeAll(encoding, decoded), bytes);
}

// All rows but utf8 and koi8-r end in an unfinished sequence, so a decoder that reports it before
// the last call, or forgets it, is caught.
void TestEncoding::piecesDecodeAsTheWhole_data()
{
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    // Every kind of sequence and error, so that each is cut somewhere.
    const QByteArray ascii = "<a href=\"x\">long enough to take the sixteen-byte path</a>";
    QTest::newRow("utf8") << Encoding::Utf8 << ascii + "\xF0\x9F\x98\x80\xE1\x80" "A\xC3\xA9\xED\xA0\x80\xF4" + ascii;
    QTest::newRow("sjis") << Encoding::ShiftJis << ascii + "\x82\xA0\x81 \xA1\x83\x5C\x80\xF0\x40\xFD\x81" + ascii + "\x88";
    QTest::newRow("eucjp") << Encoding::EucJp << ascii + "\xA4\xA2\x8E\xB1\x8F\xB0\xA1\x8F\xA1" "b\xA4" + ascii + "\x8F";
    QTest::newRow("iso2022jp") << Encoding::Iso2022Jp
                               << ascii + Esc + "$B0!$\"" + Esc + "(J\\" + Esc + "(I1" + Esc + "(B" + Esc + "(B"
                                      + Esc + "$X" + Esc + "$B0" + Esc + "(B" + ascii + Esc + "$";
    QTest::newRow("gb18030") << Encoding::Gb18030
                             << ascii + "\xC4\xE3\x81\x30\x81\x30\x90\x30\x81\x30\x81\x30z\x81\x30\x81\x41\x80\xFF" + ascii + "\x81\x30";
    QTest::newRow("big5") << Encoding::Big5 << ascii + "\xA4\x40\x88\x62\x87\x45\x81\x40\xA4" + ascii + "\xA4";
    QTest::newRow("euckr") << Encoding::EucKr << ascii + "\xB0\xA1\x81\x40\xC8" + ascii + "\xB0";
    QTest::newRow("utf16le") << Encoding::Utf16LE << QByteArray("a\0\x3D\xD8\x00\xDE\x3D\xD8" "b\0\x00\xDE\xFF", 13);
    QTest::newRow("koi8-r") << Encoding::Koi8R << ascii + "\xC1\xC2\xD7" + ascii;
}

void TestEncoding::piecesDecodeAsTheWhole()
{
    QFETCH(Encoding, encoding);
    QFETCH(QByteArray, bytes);
    const QString whole = decodeBytes(encoding, bytes);
    for (qsizetype piece : {1, 2, 3, 5, 7, 17})
        QVERIFY2(decodePieces(encoding, bytes, piece) == whole, qPrintable(QString::number(piece)));
    // Cut in two at every place.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        Decoder d(encoding);
        std::vector<char16_t> buf(size_t(Decoder::maxUnits(bytes.size())) + 8);
        // With the last flag false an unfinished sequence must stay inside the decoder without
        // output. The second call writes on from the place returned, even when one of the two
        // parts is empty.
        char16_t *o = d.decode(bytes.constData(), cut, buf.data(), false);
        o = d.decode(bytes.constData() + cut, bytes.size() - cut, o, true);
        QVERIFY2(QStringView(buf.data(), o - buf.data()) == whole, qPrintable(QString::number(cut)));
    }
}

void TestEncoding::spansGiveEachCharactersBytes()
{
    // a, a kanji, a lead with a bad ASCII trail, an astral Big5 character.
    struct Case {
        Encoding encoding;
        QByteArray bytes;
        // One span for each UTF-16 unit, from the first byte up to but not including end. An
        // astral character has two units and so the same span twice; bytes of an escape belong to
        // no span.
        std::vector<SourceSpan> spans;
    };
    // In the Shift_JIS case 81 fails alone as 3 to 4, and the blank read again has its own span 4
    // to 5. In the ISO-2022-JP case the escapes at 1 to 4 and 6 to 9 leave gaps between the spans.
    const std::vector<Case> cases = {
        {Encoding::ShiftJis, "a\x88\x9F\x81 b", {{0, 1}, {1, 3}, {3, 4}, {4, 5}, {5, 6}}},
        {Encoding::Big5, "\x87\x45z", {{0, 2}, {0, 2}, {2, 3}}},
        {Encoding::Iso2022Jp, "a" + Esc + "$B0!" + Esc + "(Bc", {{0, 1}, {4, 6}, {9, 10}}},
        {Encoding::Gb18030, "\x81\x30\x81\x30x", {{0, 4}, {4, 5}}},
    };
    for (const Case &c : cases) {
        for (qsizetype cut = 0; cut <= c.bytes.size(); ++cut) {
            Decoder d(c.encoding);
            std::vector<char16_t> buf(64);
            std::vector<SourceSpan> spans(64);
            char16_t *o = d.decode(c.bytes.constData(), cut, buf.data(), false, spans.data());
            const qsizetype first = o - buf.data();
            o = d.decode(c.bytes.constData() + cut, c.bytes.size() - cut, o, true, spans.data() + first);
            QCOMPARE(size_t(o - buf.data()), c.spans.size());
            for (size_t k = 0; k < c.spans.size(); ++k) {
                // A character begun before the cut is reported by the second call with a negative
                // begin. With the first case cut after byte 2, the kanji comes back as -1 to 1,
                // and adding 2 gives 1 to 3.
                const qint64 shift = qsizetype(k) < first ? 0 : cut; // later spans count from the cut
                QCOMPARE(spans[k].begin + shift, qint64(c.spans[k].begin));
                QCOMPARE(spans[k].end + shift, qint64(c.spans[k].end));
            }
        }
    }
}

void TestEncoding::encoderErrorsAreCharacterReferences_data()
{
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::newRow("sjis euro") << Encoding::ShiftJis << QStringLiteral("a\u20ACb") << QByteArray("a&#8364;b") << false;
    QTest::newRow("1252 cyrillic") << Encoding::Windows1252 << QStringLiteral("\u0416") << QByteArray("&#1046;") << false;
    QTest::newRow("1252 C1") << Encoding::Windows1252 << QStringLiteral("\u0081\u20AC") << QByteArray("\x81\x80") << true;
    QTest::newRow("1251") << Encoding::Windows1251 << QStringLiteral("\u0416") << QByteArray("\xC6") << true;
    QTest::newRow("euckr astral") << Encoding::EucKr << text({0x1F600}) << QByteArray("&#128512;") << false;
    // A lone surrogate is taken as U+FFFD, 65533 in decimal. UTF-8 can write that character
    // itself, so the next row expects its three bytes and still no ok.
    QTest::newRow("lone surrogate") << Encoding::ShiftJis << QString(QChar(0xD800)) << QByteArray("&#65533;") << false;
    QTest::newRow("utf8 lone surrogate") << Encoding::Utf8 << QString(QChar(0xDC00)) + "a" << QByteArray("\xEF\xBF\xBD" "a") << false;
    QTest::newRow("utf16be") << Encoding::Utf16BE << QStringLiteral("a\u20AC") << QByteArray("\0a\x20\xAC", 4) << true;
    QTest::newRow("x-user-defined") << Encoding::XUserDefined << QStringLiteral("\uF780\u00E9") << QByteArray("\x80&#233;") << false;
    // The encoder must go back to ASCII before the reference, or its characters would be read as
    // halves of two-byte codes.
    QTest::newRow("iso2022jp in jis0208") << Encoding::Iso2022Jp << QStringLiteral("\u4E9C\u20AC")
                                          << Esc + "$B0!" + Esc + "(B&#8364;" << false;
    // A raw escape byte in the text could be read back as the start of an escape sequence, so the
    // reference names U+FFFD and not 27.
    QTest::newRow("iso2022jp escape") << Encoding::Iso2022Jp << QStringLiteral("\x1B") << QByteArray("&#65533;") << false;
}

void TestEncoding::encoderErrorsAreCharacterReferences()
{
    QFETCH(Encoding, encoding);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    // Starts as the opposite of the expected value, so the comparison also fails if the encoder
    // leaves it alone.
    bool got = !ok;
    QCOMPARE(hex(encodeAll(encoding, text, &got)), hex(bytes));
    QCOMPARE(got, ok);
}

void TestEncoding::iso2022JpEncoderSwitchesSets()
{
    // Yen and overline need the Roman set, where they take the codes of backslash and tilde. The b
    // after them is the same there, so no escape is spent on it. The halfwidth FF71 becomes
    // fullwidth katakana in the two-byte set, and z brings ASCII back, where ~ is a tilde again.
    const QString s = QStringLiteral("a\u00A5\u203Eb\u4E9C\uFF71\u2212z~");
    const QByteArray want = "a" + Esc + "(J\\~b" + Esc + "$B0!%\"!]" + Esc + "(Bz~";
    QCOMPARE(hex(encodeAll(Encoding::Iso2022Jp, s)), hex(want));
    // ¥ twice in separate runs decodes with an error between: the one
    // encoder whose outputs do not join.
    QCOMPARE(decodeBytes(Encoding::Iso2022Jp, encodeAll(Encoding::Iso2022Jp, u"\u00A5") + encodeAll(Encoding::Iso2022Jp, u"\u00A5")),
             QStringLiteral("\u00A5\uFFFD\u00A5"));
}

// A large text is decoded and checked in parts: the same text, each part
// finished alone without cutting a CR LF in two, and one byte that does not
// come back anywhere fails the whole.
void TestEncoding::exactDecodingInParts()
{
    QByteArray page;
    // Runs until the page holds at least 20 MiB, with line ends taking turns: CR LF for i = 0, CR
    // for 1, LF for 2.
    for (int i = 0; page.size() < (20 << 20); ++i)
        page += "\x93\x8C\x8B\x9E " + QByteArray::number(i) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n");
    const QString whole = decodeAll(Encoding::ShiftJis, page);
    QCOMPARE(decodeExactly(Encoding::ShiftJis, page), whole);
    // CR LF is folded first; if single CRs were changed before it, one line end would count as
    // two.
    const auto crlf = [](QString s) { return s.replace(u"\r\n"_qs, u"\n"_qs).replace(u'\r', u'\n').replace(u"\n"_qs, u"\r\n"_qs); };
    QCOMPARE(decodeExactly(Encoding::ShiftJis, page, crlf), crlf(whole));
    // A bad byte near the start, in the middle or near the end must fail the whole page. FF is no
    // Shift_JIS byte and decodes to U+FFFD, which does not encode back to FF.
    for (const qsizetype at : {qsizetype(5), page.size() / 2, page.size() - 3}) {
        QByteArray bad = page;
        bad[at] = '\xFF';
        QVERIFY(decodeExactly(Encoding::ShiftJis, bad).isNull());
    }
    // ISO-2022-JP is taken whole; its escapes come back only as the encoder writes them.
    const QByteArray jis = "a" + Esc + "$B0!" + Esc + "(B";
    QCOMPARE(decodeExactly(Encoding::Iso2022Jp, jis.repeated(1 << 20)), (u"a\u4E9C"_qs).repeated(1 << 20));
    // This escape also selects the two-byte set when read, but the encoder writes $B, so the bytes
    // differ and the result is null.
    QVERIFY(decodeExactly(Encoding::Iso2022Jp, Esc + "$@0!" + Esc + "(B").isNull());
    QCOMPARE(decodeExactly(Encoding::EucKr, QByteArray()), QString(u""_qs));
}

void TestEncoding::prescan_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<std::optional<Encoding>>("declared");
    const auto none = std::optional<Encoding>();
    const auto sjis = std::optional<Encoding>(Encoding::ShiftJis);
    QTest::newRow("charset") << QByteArray("<meta charset=\"Shift_JIS\">") << sjis;
    QTest::newRow("charset single quotes") << QByteArray("<META CHARSET='shift_jis'>") << sjis;
    QTest::newRow("charset unquoted") << QByteArray("<meta charset=x-sjis>") << sjis;
    QTest::newRow("charset blanks and slash") << QByteArray("<meta\ncharset = \" sjis \" />") << sjis;
    QTest::newRow("http-equiv first") << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">") << sjis;
    QTest::newRow("content first") << QByteArray("<meta content='text/html; charset=euc-jp' http-equiv='content-type'>")
                                   << std::optional<Encoding>(Encoding::EucJp);
    // Without http-equiv the content attribute says nothing about the encoding, so the search goes
    // on to the next tag.
    QTest::newRow("content without pragma") << QByteArray("<meta content=\"text/html; charset=euc-jp\"><meta charset=gbk>")
                                            << std::optional<Encoding>(Encoding::Gbk);
    QTest::newRow("content quoted charset") << QByteArray("<meta http-equiv=content-type content='text/html;charset=\"big5\"'>")
                                            << std::optional<Encoding>(Encoding::Big5);
    QTest::newRow("content charset blanks") << QByteArray("<meta http-equiv=content-type content=\"text/html; CharSet = koi8-r ; x\">")
                                            << std::optional<Encoding>(Encoding::Koi8R);
    QTest::newRow("content charset unmatched quote") << QByteArray("<meta http-equiv=content-type content='charset=\"big5'>") << none;
    // The charset attribute wins although it comes later in the tag, so a tag must be read to its
    // end before deciding.
    QTest::newRow("charset beats content") << QByteArray("<meta http-equiv=content-type content=\"charset=big5\" charset=euc-kr>")
                                           << std::optional<Encoding>(Encoding::EucKr);
    QTest::newRow("first of a repeated attribute") << QByteArray("<meta charset=euc-kr charset=big5>")
                                                   << std::optional<Encoding>(Encoding::EucKr);
    QTest::newRow("first of a repeated attribute, in any case") << QByteArray("<meta CHARSET=euc-kr Charset=big5>")
                                                                << std::optional<Encoding>(Encoding::EucKr);
    QTest::newRow("attributes without values first") << QByteArray("<meta itemprop async charset = 'sjis'>") << sjis;
    // An equals sign where a name should begin becomes part of the name, so the search goes past
    // it to charset.
    QTest::newRow("an empty name's equals sign") << QByteArray("<meta =x charset=sjis>") << sjis;
    QTest::newRow("latin1 means windows-1252") << QByteArray("<meta charset=iso-8859-1>") << std::optional<Encoding>(Encoding::Windows1252);
    QTest::newRow("gb2312 means GBK") << QByteArray("<meta charset=gb2312>") << std::optional<Encoding>(Encoding::Gbk);
    // The tag was found by reading single ASCII bytes, so the page cannot really be UTF-16.
    QTest::newRow("utf-16 means UTF-8") << QByteArray("<meta charset=utf-16>") << std::optional<Encoding>(Encoding::Utf8);
    QTest::newRow("x-user-defined means windows-1252") << QByteArray("<meta charset=x-user-defined>")
                                                       << std::optional<Encoding>(Encoding::Windows1252);
    // This label stands for the replacement encoding, which is passed over like the unknown one in
    // the next row.
    QTest::newRow("replacement refused") << QByteArray("<meta charset=iso-2022-kr><meta charset=big5>")
                                         << std::optional<Encoding>(Encoding::Big5);
    QTest::newRow("unknown label then a good one") << QByteArray("<meta charset=foo><meta charset=sjis>") << sjis;
    QTest::newRow("comment before") << QByteArray("<!-- <meta charset=big5> --><meta charset=sjis>") << sjis;
    // The dashes that open the comment may also close it.
    QTest::newRow("short comment") << QByteArray("<!--><meta charset=sjis>") << sjis;
    QTest::newRow("unclosed comment") << QByteArray("<!-- <meta charset=sjis>") << none;
    QTest::newRow("doctype and xml-ish") << QByteArray("<!DOCTYPE html><?php x ?><html lang=ja><head><meta charset=sjis>") << sjis;
    // Attributes of other tags have to be read with their quotes, or the tag inside the value
    // would be taken for a real one.
    QTest::newRow("quoted in another tag") << QByteArray("<div title='<meta charset=big5>'><meta charset=sjis>") << sjis;
    QTest::newRow("end tag") << QByteArray("</head x='<meta charset=big5>'><meta charset=sjis>") << sjis;
    QTest::newRow("metadata is no meta") << QByteArray("<metadata charset=big5>") << none;
    QTest::newRow("meta without space") << QByteArray("<meta>") << none;
    QTest::newRow("http-equiv other") << QByteArray("<meta http-equiv=refresh content=\"0; charset=big5\">") << none;
    QTest::newRow("cut by the end") << QByteArray("<meta charset=\"big5") << none;
    QTest::newRow("xml declaration") << QByteArray("<?xml version=\"1.0\" encoding=\"EUC-JP\"?><html>") << std::optional<Encoding>(Encoding::EucJp);
    QTest::newRow("xml declaration single quotes") << QByteArray("<?xml version='1.0' encoding = 'windows-1251'?>")
                                                   << std::optional<Encoding>(Encoding::Windows1251);
    // The XML declaration is only a fallback, even though it comes first.
    QTest::newRow("meta beats xml declaration") << QByteArray("<?xml version=\"1.0\" encoding=\"euc-jp\"?><meta charset=sjis>") << sjis;
    QTest::newRow("xml declaration not at start") << QByteArray(" <?xml version=\"1.0\" encoding=\"euc-jp\"?>") << none;
    QTest::newRow("xml encoding past its end") << QByteArray("<?xml version=\"1.0\"?><x encoding=\"euc-jp\">") << none;
    QTest::newRow("xml utf-16 means UTF-8") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") << std::optional<Encoding>(Encoding::Utf8);
    QTest::newRow("nothing") << QByteArray("<html><body>plain</body></html>") << none;
    QByteArray pad(1000, ' ');
    // The tag takes 19 bytes and ends at byte 1019, inside the limit.
    QTest::newRow("within 1024 bytes") << pad + "<meta charset=sjis>" << sjis;
    // Cut after 1024 bytes, this one keeps just the 14 bytes up to the equals sign and so has no
    // label.
    QTest::newRow("cut at 1024 bytes") << QByteArray(1010, ' ') + "<meta charset=shift_jis>" << none;
    QTest::newRow("past 1024 bytes") << QByteArray(1024, ' ') + "<meta charset=sjis>" << none;
}

void TestEncoding::prescan()
{
    QFETCH(QByteArray, head);
    QFETCH(std::optional<Encoding>, declared);
    const auto got = declaredEncoding(head);
    QCOMPARE(got.has_value(), declared.has_value());
    if (got)
        QCOMPARE(QString::fromLatin1(encodingName(*got)), QString::fromLatin1(encodingName(*declared)));
}

void TestEncoding::iso2022JpEscapes()
{
    QVERIFY(holdsIso2022JpEscapes("a" + Esc + "$B0!" + Esc + "(B"));
    QVERIFY(holdsIso2022JpEscapes(Esc + "(J"));
    // ESC ( B alone selects ASCII and so is no sign of ISO-2022-JP text, and ESC $ without its
    // last byte is no complete escape.
    QVERIFY(!holdsIso2022JpEscapes("a" + Esc + "(B plain"));
    QVERIFY(!holdsIso2022JpEscapes("a" + Esc + "$"));
    QVERIFY(!holdsIso2022JpEscapes("no escapes"));
}

QTEST_GUILESS_MAIN(TestEncoding)
#include "test_encoding.moc"
