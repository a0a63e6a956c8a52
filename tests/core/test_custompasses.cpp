/*
 * Checks how readCustomExport() turns the [Custom] section of a settings file into a confirmed
 * flag and a list of passes. For each data row init() names a settings path in an environment
 * variable and removes the file there, writeFile() may put a new one in place, and only then is
 * the SettingsStore made. One test compares the resulting passes; the other spoils the values from
 * some point on and uses the error text to see which was read first.
 */
#include "core/custompasses.h"
#include "core/error.h"
#include "core/settings.h"

#include <QtTest>

using namespace pelmora;

namespace {

// The order is part of the test: readOrder() uses a position in this list to say which value must
// be read first and fail, so it has to follow the reads in readCustomExport().
const QStringList ReadOrder = {u"Start"_qs, u"Close"_qs, u"Result"_qs, u"Anchors"_qs, u"Images"_qs,
                               u"LineItems"_qs, u"Rows"_qs, u"Cells"_qs, u"Include"_qs};

CustomPass fixedPass(const char16_t *start, const char16_t *end)
{
    return {QString::fromUtf16(start), QString::fromUtf16(end), false};
}

} // namespace

Q_DECLARE_METATYPE(std::vector<CustomPass>)

class TestCustomPasses : public QObject {
    Q_OBJECT

private slots:
    void init();
    void passes_data();
    void passes();
    void readOrder_data();
    void readOrder();

private:
    QTemporaryDir m_dir;
    void writeFile(const QByteArray &custom);
};

void TestCustomPasses::init()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(u"Pelmora.conf"_qs);
    QFile::remove(path);
    qputenv("PELMORA_SETTINGS", QFile::encodeName(path));
}

void TestCustomPasses::writeFile(const QByteArray &custom)
{
    QFile file(SettingsStore::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Another section stands first, so the values must be found by section, not by their place in
    // the file.
    file.write("[window]\nleft=1\n\n[Custom]\n" + custom);
}

void TestCustomPasses::passes_data()
{
    QTest::addColumn<QByteArray>("custom");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<std::vector<CustomPass>>("passes");

    const CustomPass anchors = fixedPass(u"<a href", u"</a>");
    const CustomPass images = fixedPass(u"<img", u">");
    const CustomPass items = fixedPass(u"<li", u"</li>");
    const CustomPass rows = fixedPass(u"<tr>", u"</tr>");
    const CustomPass cells = fixedPass(u"<td", u"</td>");

    // Anchors and images are on when the file says nothing; the other passes are off.
    QTest::newRow("nothing stored") << QByteArray() << false << std::vector{anchors, images};
    QTest::newRow("all, fixed order whatever the file's")
        << QByteArray("Include=1\nClose=</b>\nCells=1\nRows=1\nLineItems=1\nStart=<b\nResult=1\n")
        << true << std::vector{anchors, images, items, rows, cells, CustomPass{u"<b"_qs, u"</b>"_qs, true}};
    QTest::newRow("none chosen") << QByteArray("Result=1\nAnchors=0\nImages=0\n") << true
                                 << std::vector<CustomPass>{};
    // The passes are the same whether the dialog was last confirmed or cancelled.
    QTest::newRow("cancelled keeps choices") << QByteArray("Result=0\nAnchors=0\nRows=1\n") << false
                                             << std::vector{images, rows};
    // Include alone is enough: the pass is kept with two empty markers.
    QTest::newRow("user pair missing markers") << QByteArray("Result=1\nAnchors=0\nImages=0\nInclude=1\n")
                                               << true << std::vector{CustomPass{{}, {}, true}};
    // Quotes in the file keep the blanks at both ends of a marker, and its letter case stays as
    // written.
    QTest::newRow("user pair as stored") << QByteArray("Images=0\nInclude=1\nStart=\" <p \"\nClose=</P>\n")
                                         << false
                                         << std::vector{anchors, CustomPass{u" <p "_qs, u"</P>"_qs, true}};
    QTest::newRow("markers stored but not included") << QByteArray("Start=<b\nClose=</b>\nInclude=0\n")
                                                     << false << std::vector{anchors, images};
    // Flags follow the integer reading rule: anything non-zero is true, a
    // text that is no number reads the default.
    QTest::newRow("hand-edited flags")
        << QByteArray("Result=-1\nAnchors=yes\nImages=\nLineItems=2\nRows=0x1\nCells=0\nInclude=1x\n")
        << true << std::vector{anchors, images, items, rows};
}

void TestCustomPasses::passes()
{
    QFETCH(QByteArray, custom);
    QFETCH(bool, confirmed);
    QFETCH(std::vector<CustomPass>, passes);
    // The empty row writes no file at all, not an empty section.
    if (!custom.isEmpty())
        writeFile(custom);

    const SettingsStore store;
    const CustomExport read = readCustomExport(store);
    QCOMPARE(read.confirmed, confirmed);
    // A wrong size ends the test here, before the loop could index past the shorter list.
    QCOMPARE(int(read.passes.size()), int(passes.size()));
    for (std::size_t i = 0; i < passes.size(); ++i) {
        QCOMPARE(read.passes[i].start, passes[i].start);
        QCOMPARE(read.passes[i].end, passes[i].end);
        QCOMPARE(read.passes[i].userPair, passes[i].userPair);
    }
}

// Every value from `first` on holds data of another type, so the first read
// of one of them fails and names it: the reads happen in the fixed order.
void TestCustomPasses::readOrder_data()
{
    QTest::addColumn<int>("first");
    for (int i = 0; i < ReadOrder.size(); ++i)
        QTest::newRow(qPrintable(ReadOrder[i])) << i;
}

void TestCustomPasses::readOrder()
{
    QFETCH(int, first);
    QByteArray custom;
    // With first = 6, Start to LineItems hold the text 1 while Rows, Cells and Include hold a
    // dword; the error must then name Rows.
    for (int i = 0; i < ReadOrder.size(); ++i)
        custom += ReadOrder[i].toLatin1() + (i >= first ? "=dword:00000001\n" : "=1\n");
    writeFile(custom);

    const SettingsStore store;
    try {
        readCustomExport(store);
        QFAIL("no error");
    } catch (const SettingsError &error) {
        QCOMPARE(error.text(), u"Invalid data type for '%1'"_qs.arg(ReadOrder[first]));
    }
}

QTEST_APPLESS_MAIN(TestCustomPasses)
#include "test_custompasses.moc"
