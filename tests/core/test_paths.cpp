/*
 * Checks, row by row, how a file name is put together from the program's arguments, how blanks and
 * control characters are cut from its ends, and how a path is split from its folder. Qt Test runs
 * each `_data` slot before the slot of the same name, which then runs once per row and fetches the
 * columns by name, so the names and types in both must agree. The folder rules are tested twice:
 * with Windows separators given explicitly, on any platform, and with those of the platform built
 * for.
 */
#include "core/paths.h"

#include <QtTest>

using namespace pelmora;

class TestPaths : public QObject {
    Q_OBJECT

private slots:
    void startupFileName_data();
    void startupFileName();
    void trimControl_data();
    void trimControl();
    void folderPartWindows_data();
    void folderPartWindows();
    void folderPartHere_data();
    void folderPartHere();
};

void TestPaths::startupFileName_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("name");

    QTest::newRow("empty list") << QStringList{} << QString();
    QTest::newRow("program only") << QStringList{u"pelmora"_qs} << QString();
    QTest::newRow("one file") << QStringList{u"pelmora"_qs, u"/tmp/page.html"_qs} << u"/tmp/page.html"_qs;
    QTest::newRow("unquoted blank") << QStringList{u"pelmora"_qs, u"/tmp/my"_qs, u"page.html"_qs}
                                    << u"/tmp/my page.html"_qs;
    // Only the first argument after the program is trimmed; the next row shows later ones keeping
    // their own blanks beside the joining one, so "a" and " b " give "a  b ".
    QTest::newRow("quoted first trimmed") << QStringList{u"pelmora"_qs, u" \t/tmp/a b.html\r\n "_qs}
                                          << u"/tmp/a b.html"_qs;
    QTest::newRow("later ones kept") << QStringList{u"pelmora"_qs, u"a"_qs, u" b "_qs, u"\tc"_qs, u"d "_qs}
                                     << u"a  b  \tc d "_qs;
    // Arguments 1 to 4 are joined and a fifth is dropped.
    QTest::newRow("five args join four") << QStringList{u"p"_qs, u"1"_qs, u"2"_qs, u"3"_qs, u"4"_qs, u"5"_qs}
                                         << u"1 2 3 4"_qs;
    // Trimming leaves the first part empty, yet the joining blank stays.
    QTest::newRow("blank first") << QStringList{u"p"_qs, u"  "_qs, u"x"_qs} << u" x"_qs;
    QTest::newRow("empty later") << QStringList{u"p"_qs, u"a"_qs, QString()} << u"a "_qs;
}

// The tested function needs its namespace here, as this slot's own name hides it inside the class.
void TestPaths::startupFileName()
{
    QFETCH(QStringList, args);
    QFETCH(QString, name);
    QCOMPARE(pelmora::startupFileName(args), name);
}

void TestPaths::trimControl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("all control") << u" \x01\x1F \x20"_qs << QString();
    // The trailing blank goes, but U+007F lies above the trimmed range and stops the cut there.
    QTest::newRow("inner kept") << u"\x01 a \t b\x7F "_qs << u"a \t b\x7F"_qs;
    // QString::trimmed() would fail here, as it takes U+00A0 for a space; it would also leave the
    // \x01 of the row above.
    QTest::newRow("no-break space kept") << u"\u00A0a\u00A0"_qs << u"\u00A0a\u00A0"_qs;
}

void TestPaths::trimControl()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(pelmora::trimControl(text), trimmed);
}

// The last separator is dropped with the name behind it, unless it comes first or follows a colon
// or another separator: "C:\web\page.html" gives "C:\web", but "C:\page.html" keeps "C:\".
void TestPaths::folderPartWindows_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::newRow("sub-folder") << u"C:\\web\\page.html"_qs << u"C:\\web"_qs;
    QTest::newRow("deeper") << u"C:\\a\\b\\c.txt"_qs << u"C:\\a\\b"_qs;
    QTest::newRow("drive root") << u"C:\\page.html"_qs << u"C:\\"_qs;
    // With no separator, the cut falls right behind the colon.
    QTest::newRow("drive, no backslash") << u"C:page.html"_qs << u"C:"_qs;
    QTest::newRow("share top level") << u"\\\\server\\share\\f.html"_qs << u"\\\\server\\share"_qs;
    QTest::newRow("server only") << u"\\\\server\\f"_qs << u"\\\\server"_qs;
    QTest::newRow("double backslash") << u"\\\\f"_qs << u"\\\\"_qs;
    QTest::newRow("root of current drive") << u"\\page.html"_qs << u"\\"_qs;
    QTest::newRow("no folder") << u"page.html"_qs << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("trailing backslash") << u"C:\\web\\"_qs << u"C:\\web"_qs;
    QTest::newRow("slashes") << u"C:/web/page.html"_qs << u"C:/web"_qs;
    QTest::newRow("drive root, slash") << u"C:/page.html"_qs << u"C:/"_qs;
    QTest::newRow("slash after backslash") << u"C:\\a/b.html"_qs << u"C:\\a"_qs;
    QTest::newRow("backslash after slash") << u"C:/a\\b.html"_qs << u"C:/a"_qs;
    QTest::newRow("share, slashes") << u"//server/share/f.html"_qs << u"//server/share"_qs;
    QTest::newRow("slash after backslash kept") << u"C:\\web\\/f"_qs << u"C:\\web\\/"_qs;
}

void TestPaths::folderPartWindows()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    // Both separators and the drive colon are passed in, so these rows hold on every platform.
    QCOMPARE(folderPartWith(path, u"\\/", u":"), folder);
}

void TestPaths::folderPartHere_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
#ifdef Q_OS_WIN
    QTest::newRow("sub-folder") << u"C:\\web\\page.html"_qs << u"C:\\web"_qs;
    QTest::newRow("drive root") << u"C:\\page.html"_qs << u"C:\\"_qs;
    QTest::newRow("qt's own path") << u"C:/web/page.html"_qs << u"C:/web"_qs;
    QTest::newRow("drive root, qt's form") << u"C:/page.html"_qs << u"C:/"_qs;
#else
    QTest::newRow("sub-folder") << u"/home/ann/page.html"_qs << u"/home/ann"_qs;
    QTest::newRow("root") << u"/page.html"_qs << u"/"_qs;
    QTest::newRow("double slash") << u"//page.html"_qs << u"//"_qs;
    QTest::newRow("slash after slash kept") << u"/web//page.html"_qs << u"/web//"_qs;
    QTest::newRow("relative") << u"web/page.html"_qs << u"web"_qs;
    QTest::newRow("no folder") << u"page.html"_qs << QString();
    // Outside Windows neither a colon nor a backslash divides a path, so just the last slash
    // counts here and in the next row.
    QTest::newRow("colon is a name char") << u"/a:b/c:d"_qs << u"/a:b"_qs;
    QTest::newRow("backslash is a name char") << u"/a\\b"_qs << u"/"_qs;
#endif
}

void TestPaths::folderPartHere()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QCOMPARE(folderPart(path), folder);
}

QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
