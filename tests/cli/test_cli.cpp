#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
};

Run runExtract(const QStringList &args, const QString &workDir, const QString &settings = {})
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    if (!settings.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PELMORA_SETTINGS"), settings);
        p.setProcessEnvironment(env);
    }
    p.start(QStringLiteral(PELMORA_EXTRACT_BIN), args);
    Run r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.exitCode = p.exitCode();
    return r;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

QByteArray utf16le(const QString &text)
{
    QByteArray out("\xFF\xFE");
    for (QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

QByteArray usageError(const char *message)
{
    return QByteArray("pelmora-extract: ") + message
           + "\nTry 'pelmora-extract --help' for more information.\n";
}

QByteArray totals(int exported, int failed)
{
    return QStringLiteral("Exported: %1   Failed: %2\n").arg(exported).arg(failed).toUtf8();
}

// An anchor of `length` characters once its LF line breaks count two.
QByteArray longAnchor(int length, int lineBreaks)
{
    QByteArray a = "<a href=x>";
    const int body = length - a.size() - 4 - 2 * lineBreaks;
    for (int i = 0; i < lineBreaks; ++i)
        a += "\n";
    a += QByteArray(body, 'y') + "</a>";
    return a;
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void run_data();
    void run();
    void custom_data();
    void custom();
    void outputFile();
    void outputNamedLikeAnInput();
    void helpAndVersion();
};

void TestCli::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(PELMORA_EXTRACT_BIN)), PELMORA_EXTRACT_BIN);
}

// Each row writes its files into an empty folder and runs there.
void TestCli::run_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArrayList>("contents");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    const QStringList page{QStringLiteral("page.html")};
    const QByteArray all = "<td>c</td><IMG i><a href=a>a</a><li>l</li><tr>r</tr><b>x</b>\n";

    QTest::newRow("fixed passes in their order, then pairs as given")
        << page << QByteArrayList{all}
        << QStringList{"-c", "-p", "<b", "</b>", "-r", "-l", "-i", "-a", "--pair", "<i", ">", "page.html"}
        << QByteArray("<a href=a>a</a>\n<IMG i>\n<li>l</li>\n<tr>r</tr>\n<td>c</td>\n<b>x</b>\n<IMG i>\n")
        << totals(7, 0) << 0;
    QTest::newRow("files one after the other")
        << QStringList{"a.html", "b.html"} << QByteArrayList{"<img 1><a href=1>1</a>", "<a href=2>2</a><img 2>"}
        << QStringList{"-ai", "b.html", "a.html"}
        << QByteArray("<a href=2>2</a>\n<img 2>\n<a href=1>1</a>\n<img 1>\n") << totals(4, 0) << 0;
    QTest::newRow("-- ends the options") << QStringList{"-p.html"} << QByteArrayList{"<img 1>"}
                                         << QStringList{"-i", "--", "-p.html"} << QByteArray("<img 1>\n")
                                         << totals(1, 0) << 0;

    const QByteArray crlfPage = "<a href=1>x\r\ny</a>\r\n";
    QTest::newRow("LF lines") << page << QByteArrayList{crlfPage} << QStringList{"-a", "page.html"}
                              << QByteArray("<a href=1>x\ny</a>\n") << totals(1, 0) << 0;
    QTest::newRow("--crlf") << page << QByteArrayList{crlfPage} << QStringList{"--crlf", "-a", "page.html"}
                            << QByteArray("<a href=1>x\r\ny</a>\r\n") << totals(1, 0) << 0;
    QTest::newRow("lone LF file") << page << QByteArrayList{"<a href=1>x\ny</a>\n<A HREF=2>z</A>"}
                                  << QStringList{"-a", "page.html"}
                                  << QByteArray("<a href=1>x\ny</a>\n<A HREF=2>z</A>\n") << totals(2, 0) << 0;
    QTest::newRow("lone LF file, --crlf") << page << QByteArrayList{"<a href=1>x\ny</a>"}
                                          << QStringList{"--crlf", "-a", "page.html"}
                                          << QByteArray("<a href=1>x\r\ny</a>\r\n") << totals(1, 0) << 0;
    QTest::newRow("lone CR file") << page << QByteArrayList{"<a href=1>x\ry</a>"} << QStringList{"-a", "page.html"}
                                  << QByteArray("<a href=1>x\ny</a>\n") << totals(1, 0) << 0;
    const QByteArray mixed = "<a href=1>a\r\nb\nc\rd</a>\n\r<a href=2>e\n";
    QTest::newRow("mixed breaks") << page << QByteArrayList{mixed} << QStringList{"-a", "page.html"}
                                  << QByteArray("<a href=1>a\nb\nc\nd</a>\n")
                                  << QByteArray("page.html:6: An error occurred, possibly due to a broken tag\n")
                                         + totals(1, 0)
                                  << 1;
    QTest::newRow("mixed breaks, --crlf") << page << QByteArrayList{mixed} << QStringList{"--crlf", "-a", "page.html"}
                                          << QByteArray("<a href=1>a\r\nb\r\nc\r\nd</a>\r\n")
                                          << QByteArray("page.html:6: An error occurred, possibly due to a broken tag\n")
                                                 + totals(1, 0)
                                          << 1;
    // Files read in place and files converted must give the same.
    QTest::newRow("marker with a line break, LF and CR LF files")
        << QStringList{"lf.html", "crlf.html"} << QByteArrayList{"<b>1</b>\n<b>2</b>\n", "<b>1</b>\r\n<b>2</b>"}
        << QStringList{"-p", "</b>\r\n<b>", "2", "-p", "\n<", ">", "lf.html", "crlf.html"}
        << QByteArray("</b>\n<b>2\n\n<b>\n</b>\n<b>2\n\n<b>\n") << totals(4, 0) << 0;
    // A lone break at an end of CR LF lines is a break too: two snippets CR LF a file.
    QTest::newRow("lone break at an end of CR LF lines")
        << QStringList{"first.html", "last.html"} << QByteArrayList{"\n<b>\r\n</b>", "<b>\r\n</b>\r"}
        << QStringList{"-p", "\r", "\n", "first.html", "last.html"} << QByteArray(8, '\n') << totals(4, 0) << 0;
    QTest::newRow("utf-8 mark and lone LF")
        << QStringList{"a.html", "b.html"} << QByteArrayList{"\xEF\xBB\xBF<b>1\n</b>\n<b>2", "\xEF\xBB\xBF"}
        << QStringList{"--crlf", "-p", "<b", "</b>", "a.html", "b.html"} << QByteArray("<b>1\r\n</b>\r\n")
        << QByteArray("a.html:3: An error occurred, possibly due to a broken tag\n") + totals(1, 0) << 1;

    const QByteArray cp1252 = "<a href=x>Gr\xFC\xDF" "e \x80 \x81\x9D</a> \xAB\xE4\xBB\n";
    QTest::newRow("windows-1252 bytes kept")
        << page << QByteArrayList{cp1252} << QStringList{"-a", "-p", "«Ä", "»", "page.html"}
        << QByteArray("<a href=x>Gr\xFC\xDF" "e \x80 \x81\x9D</a>\n\xAB\xE4\xBB\n") << totals(2, 0) << 0;
    QTest::newRow("utf-8 markers and text") << page << QByteArrayList{"a «b» c «Ä»\n"}
                                            << QStringList{"-p", "«ä", "»", "page.html"}
                                            << QByteArray("«Ä»\n") << totals(1, 0) << 0;
    QTest::newRow("utf-16 source written as utf-8")
        << page << QByteArrayList{utf16le(QStringLiteral("<a href=x>Grüße\r\n€</a>"))}
        << QStringList{"-a", "page.html"} << QByteArray("<a href=x>Grüße\n€</a>\n") << totals(1, 0) << 0;

    QTest::newRow("broken tag, the next pass goes on")
        << page << QByteArrayList{"<img a>\n<a href=1>x</a>\n<a href=2>broken\n<img b>\n"}
        << QStringList{"-a", "-i", "page.html"} << QByteArray("<a href=1>x</a>\n<img a>\n<img b>\n")
        << QByteArray("page.html:3: An error occurred, possibly due to a broken tag\n") + totals(3, 0) << 1;
    QTest::newRow("empty markers") << page << QByteArrayList{"<b>x</b>"}
                                   << QStringList{"-p", "", "</b>", "-p", "<b", "", "page.html"} << QByteArray()
                                   << QByteArray("page.html:1: An error occurred, possibly due to a broken tag\n")
                                          + totals(0, 0)
                                   << 1;
    QTest::newRow("too long, not written")
        << page << QByteArrayList{longAnchor(4092, 0) + longAnchor(4091, 0) + "\n" + longAnchor(4092, 3)}
        << QStringList{"-a", "page.html"} << longAnchor(4091, 0) + "\n" << totals(1, 2) << 0;

    QTest::newRow("unreadable file, the others go on")
        << page << QByteArrayList{"<img 1>"} << QStringList{"-i", "missing.html", "page.html", "."}
        << QByteArray("<img 1>\n") << QByteArray("Cannot open file missing.html\nCannot open file .\n") + totals(1, 0)
        << 2;

    const auto bad = [&](const char *name, const QStringList &args, const char *message) {
        QTest::newRow(name) << page << QByteArrayList{all} << args << QByteArray() << usageError(message) << 2;
    };
    bad("no arguments", {}, "no pass chosen");
    bad("no pass", {"page.html"}, "no pass chosen");
    bad("no file", {"-a"}, "no input file");
    bad("unknown option", {"-a", "--bogus", "page.html"}, "unknown option '--bogus'");
    bad("unknown short option", {"-az", "page.html"}, "unknown option '-z'");
    bad("pair without end", {"page.html", "-p", "<b"}, "option '-p' needs a start and an end marker");
    bad("output without file", {"-a", "page.html", "-o"}, "option '-o' needs a file name");
    bad("flag with a value", {"--anchors=yes", "page.html"}, "option '--anchors' takes no value");
}

void TestCli::run()
{
    QFETCH(QStringList, names);
    QFETCH(QByteArrayList, contents);
    QFETCH(QStringList, args);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(writeFile(dir.filePath(names[i]), contents[i]));

    const Run r = runExtract(args, dir.path());
    QTEST(r.out, "out");
    QTEST(r.err, "err");
    QTEST(r.exitCode, "exitCode");
}

void TestCli::custom_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    const QStringList custom{"--custom", "page.html"};
    // The page: <li>1</li> <img 2> <a href=3>3</a> <td>4</td> <b>5</b>
    QTest::newRow("nothing stored: anchors and images")
        << QByteArray() << custom << QByteArray("<a href=3>3</a>\n<img 2>\n") << totals(2, 0) << 0;
    QTest::newRow("Result is not looked at, order is fixed")
        << QByteArray("[Custom]\nResult=0\nAnchors=0\nCells=1\nLineItems=1\nImages=1\n") << custom
        << QByteArray("<img 2>\n<li>1</li>\n<td>4</td>\n") << totals(3, 0) << 0;
    QTest::newRow("the user's pair after the fixed ones, --pair last")
        << QByteArray("[custom]\nanchors=0\nimages=0\ninclude=1\nstart=<b>\nclose=</b>\n")
        << QStringList{"-p", "<td", "</td>", "--custom", "-a", "page.html"}
        << QByteArray("<a href=3>3</a>\n<b>5</b>\n<td>4</td>\n") << totals(3, 0) << 0;
    QTest::newRow("a fixed pass chosen twice runs once")
        << QByteArray("[Custom]\nImages=0\n") << QStringList{"-a", "--custom", "page.html"}
        << QByteArray("<a href=3>3</a>\n") << totals(1, 0) << 0;
    QTest::newRow("the pair is not loaded without Include")
        << QByteArray("[Custom]\nAnchors=0\nImages=0\nStart=<b>\nClose=</b>\n") << custom
        << QByteArray() << totals(0, 0) << 0;
    QTest::newRow("a typed value")
        << QByteArray("[Custom]\nImages=dword:00000001\n") << custom << QByteArray()
        << QByteArray("pelmora-extract: Invalid data type for 'Images' (settings file SETTINGS)\n") << 2;
}

void TestCli::custom()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("page.html"), "<li>1</li> <img 2> <a href=3>3</a> <td>4</td> <b>5</b>"));
    const QString settingsPath = dir.filePath("Pelmora.conf");
    if (!settings.isEmpty())
        QVERIFY(writeFile(settingsPath, settings));

    const Run r = runExtract(args, dir.path(), settingsPath);
    QTEST(r.out, "out");
    QCOMPARE(r.err, err.replace("SETTINGS", settingsPath.toLocal8Bit()));
    QTEST(r.exitCode, "exitCode");
}

void TestCli::outputFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("page.html"), "<img 1>\r\n<img 2>"));
    QVERIFY(writeFile(dir.filePath("out.txt"), QByteArray(100, 'o'))); // longer than the new content

    Run r = runExtract({"-i", "-o", "out.txt", "page.html"}, dir.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.err, totals(2, 0));
    QCOMPARE(readFile(dir.filePath("out.txt")), QByteArray("<img 1>\n<img 2>\n"));

    r = runExtract({"--crlf", "--output=b.txt", "-i", "page.html"}, dir.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readFile(dir.filePath("b.txt")), QByteArray("<img 1>\r\n<img 2>\r\n"));

    r = runExtract({"-i", "-onone/c.txt", "page.html"}, dir.path());
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, QByteArray("Cannot create file none/c.txt\n"));
}

void TestCli::outputNamedLikeAnInput()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray page = "<img 1>";
    QVERIFY(writeFile(dir.filePath("page.html"), page));
    const Run r = runExtract({"-i", "-o", "./page.html", "page.html"}, dir.path());
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, QByteArray("pelmora-extract: the output file ./page.html is also an input file\n"));
    QCOMPARE(readFile(dir.filePath("page.html")), page);
}

void TestCli::helpAndVersion()
{
    Run r = runExtract({"--help"}, QDir::currentPath());
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.startsWith("Usage: pelmora-extract [options] FILE...\n"));
    QVERIFY(r.out.contains("--list-items"));
    QVERIFY(!r.out.contains('\r')); // the same bytes on every platform
    QCOMPARE(r.err, QByteArray());

    r = runExtract({"--version"}, QDir::currentPath());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("pelmora-extract " PELMORA_VERSION "\n"));
}

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
