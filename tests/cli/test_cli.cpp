/*
 * Runs the extraction tool as a child process and compares its standard output, its messages and
 * its exit status byte for byte. Most tests fill a fresh temporary directory and go through
 * runExtract; those that need names of raw bytes or special feeds start a shell or a QProcess of
 * their own. Tables in the _data functions hold inputs and expected results, while the JSON tests
 * take the engine's own functions as the measure. Status 0 stands for a full run, 1 for a broken
 * tag, 2 for an error. Tests built on POSIX permissions, links, pipes and signals are left out on
 * Windows.
 */
#include "core/extract.h"
#include "core/markers.h"
#include "core/encoding/decoder.h"
#include "core/encoding/encoder.h"
#include "core/textfile.h"
#include "core/usertexts.h"
#include "support/otheruser.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include <atomic>
#include <csignal>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The exit code stays -1 when the tool does not start, runs past the time limit or is ended by a
// signal. signalKeepsOldOutput expects just that value.
struct Run {
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
};

// What differs from a plain run. The defaults change nothing: inherited environment, captured
// output, the test's own user, and an empty standard input.
struct RunOptions {
    QString settings;     // PELMORA_SETTINGS
    QString stdoutFile;   // standard output appended to this file
    // Where the test itself does not run as root this changes nothing, as permissions bind it
    // anyway.
    bool unprivileged = false; // as testsupport::otherUser() when root
    bool noThreads = false;    // RLIMIT_NPROC 1 (binds no root): no thread can be started
    QByteArray input;     // on standard input, which is then closed
};

// Starts the tool in `workDir`; `started` (if given) runs while it runs.
Run runExtract(const QStringList &args, const QString &workDir, const RunOptions &options = {},
               const std::function<void(QProcess &)> &started = {})
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    // A process environment replaces the inherited one as a whole, so it starts from a copy of the
    // system's, and is set only where a variable has to change.
    if (!options.settings.isEmpty() || options.noThreads) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!options.settings.isEmpty())
            env.insert(QStringLiteral("PELMORA_SETTINGS"), options.settings);
        // Appended behind the options already there, so that these stay in force.
        if (options.noThreads) // the sanitizers' leak check needs a thread of its own at the end
            env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + ":detect_leaks=0");
        p.setProcessEnvironment(env);
    }
    // Appending keeps what the file holds. outputIsAnInput sends standard output to an input file,
    // and opening it by truncation would empty that file before the tool could refuse it. With a
    // file set, Run::out stays empty.
    if (!options.stdoutFile.isEmpty())
        p.setStandardOutputFile(options.stdoutFile, QIODevice::Append);
#ifdef Q_OS_UNIX
    // Root ignores permission bits and the process limit, so such a run changes its user first.
    // otherUser() is read without a check: a test that may run as root has to make sure beforehand
    // that there is one.
    if ((options.unprivileged || options.noThreads) && testsupport::runsAsRoot()) {
        const auto user = testsupport::otherUser();
        const bool noThreads = options.noThreads;
        // This runs in the child between fork and exec. What it needs is captured by value, and
        // the test process keeps its own user and limits.
        p.setChildProcessModifier([user, noThreads] {
            const gid_t gid = user->gid;
            // The order counts: groups and group first, the user last, because after setuid() the
            // process may no longer change its groups. _exit() leaves without running the exit
            // handlers copied from the test process.
            if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(user->uid) != 0)
                _exit(127);
            // Set after the change of user. Soft and hard limit are both 1, so the tool cannot
            // raise it again.
            const rlimit one{1, 1};
            if (noThreads && setrlimit(RLIMIT_NPROC, &one) != 0)
                _exit(127);
        });
    } else if (options.noThreads) {
        // A process without root rights is bound by the limit as it is, so no change of user is
        // needed.
        p.setChildProcessModifier([] {
            const rlimit one{1, 1};
            if (setrlimit(RLIMIT_NPROC, &one) != 0)
                _exit(127);
        });
    }
#endif
    p.start(QStringLiteral(PELMORA_EXTRACT_BIN), args);
    Run r;
    if (!p.waitForStarted(60000))
        return r;
    p.write(options.input);
    // Ends the tool's standard input. Also without any input this has to happen, or a run that
    // reads it would wait.
    p.closeWriteChannel();
    // Called after the input has been closed and before the wait, so signals and samples meet a
    // tool that has been started.
    if (started)
        started(p);
    // The time limit turns a hanging tool into a failed check with exit code -1.
    if (!p.waitForFinished(60000))
        return r;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Creates the file or replaces what it held. A file that cannot be opened or a short write gives
// false, which callers check with QVERIFY.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a text of its own, not an empty array, which could pass for a
// file that is rightly empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Byte order mark first, then each UTF-16 unit with its low byte in front: U+00E4 becomes E4 00. A
// character outside the BMP is two units and so four bytes.
QByteArray utf16le(const QString &text)
{
    QByteArray out("\xFF\xFE");
    for (QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

// The whole of standard error for a usage error: the message and the hint. Comparing all of it
// also shows that no totals follow.
QByteArray usageError(const char *message)
{
    return QByteArray("pelmora-extract: ") + message
           + "\nTry 'pelmora-extract --help' for more information.\n";
}

// A literal that holds NUL bytes.
template <size_t N>
QByteArray bytes(const char (&s)[N])
{
    // N counts the NUL that ends the literal, hence N - 1. A constructor that takes a plain
    // pointer would stop at the first NUL: bytes("a\0b") has N = 4 and gives three bytes.
    return QByteArray(s, N - 1);
}

// `where` is the input's name and the line of the unclosed start marker, such as page.html:3.
QByteArray broken(const char *where)
{
    return QByteArray("pelmora-extract: ") + where + ": An error occurred, possibly due to a broken tag\n";
}

// The line that ends standard error unless -q is given or the run was refused.
QByteArray totals(int exported, int failed)
{
    return QStringLiteral("Exported: %1   Failed: %2\n").arg(exported).arg(failed).toUtf8();
}

// An anchor of `length` characters once its LF line breaks count two.
QByteArray longAnchor(int length, int lineBreaks)
{
    // The opening tag takes 10 characters and the closing one 4. longAnchor(4092, 3) thus fills
    // 4092 - 14 - 6 = 4072 letters and is 4089 bytes long, three fewer than it counts.
    QByteArray a = "<a href=x>";
    const int body = length - a.size() - 4 - 2 * lineBreaks;
    for (int i = 0; i < lineBreaks; ++i)
        a += "\n";
    a += QByteArray(body, 'y') + "</a>";
    return a;
}

// Gives an existing file a second name in the same directory. Neither name is the original
// afterwards, which is what the tests of inputs and outputs rely on.
bool hardLink(const QString &existing, const QString &link)
{
#ifdef Q_OS_WIN
    return CreateHardLinkW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()),
                           reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(existing).utf16()), nullptr);
#else
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData()) == 0;
#endif
}

// Hidden and system entries are included since the tool's temporary output starts with a dot, and
// a listing without them would miss one left behind. Sorted, so two listings can be compared.
QStringList listing(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

#ifdef Q_OS_UNIX
struct stat statOf(const QString &path)
{
    // Cleared first, so a failed stat() gives zeros and not leftovers of the stack.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A file size limit for the tool, standing in for a full disk (root too).
class FileSizeLimit {
public:
    // The signal is ignored before the limit is set. By default SIGXFSZ ends a process; ignored,
    // the write fails with "File too large" instead. An ignored signal stays ignored across exec,
    // and the limit is inherited, so the tool gets both from the test process.
    explicit FileSizeLimit(rlim_t bytes) : m_handler(std::signal(SIGXFSZ, SIG_IGN)) // ignored in the child too
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        // Only the soft limit goes down. With the hard limit untouched, the destructor may raise
        // it again without root rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // As long as the object lives, files written by the test process are limited too, so its scope
    // should hold little more than the run.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int);
};
#endif

const QByteArray Page = "<img 1>\n<a href=2>two</a>\n";
const QByteArray OldOutput = "the old output\n";

} // namespace

// QtTest calls the slots in the order declared here, and fills a slot's table from the function
// with _data behind the same name. The class has no data members: what a test needs is made in the
// test and removed with its temporary directory.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this once before the others, and a failure here ends the whole test.
    void initTestCase();
    void run_data();
    void run();
#ifndef _WIN32 // symbolic links and a FIFO in the tree
    void recursive_data();
    void recursive();
#endif
    void json_data();
    void json();
    void encodedTexts();
    void declaredPagesReadAsTheirUtf8Twins();
    void largeEncodedPage();
#ifndef _WIN32 // permissions; names of bytes
    void unreadableInputs();
    void namesThatAreNoText();
    void inputsAndOutputAsTheSystemHoldsThem_data();
    void inputsAndOutputAsTheSystemHoldsThem();
    void deepTree();
    void threadsThatCannotStart();
#endif
    void custom_data();
    void custom();
    void outputFile();
    void outputNamedLikeAnInput();
    void outputIsAnInput_data();
    void outputIsAnInput();
#ifndef _WIN32 // owners, modes, links, file size limits and signals; Windows's side: test_writer_windows
    void outputKeepsItsFile_data();
    void outputKeepsItsFile();
    void outputFailureKeepsOldFile_data();
    void outputFailureKeepsOldFile();
    void signalKeepsOldOutput_data();
    void signalKeepsOldOutput();
#endif
    void helpAndVersion();
#ifndef _WIN32 // groff and bash
    void manualAndCompletion();
#endif
    void threadsGiveTheSameOutput();
    void threadsNoMoreThanAsked();
    void hostileInputs_data();
    void hostileInputs();
};

void TestCli::initTestCase()
{
    // A missing program would otherwise show as exit code -1 in test after test.
    QVERIFY2(QFile::exists(QStringLiteral(PELMORA_EXTRACT_BIN)), PELMORA_EXTRACT_BIN);
}

// Each row writes its files into an empty folder and runs there.
void TestCli::run_data()
{
    // contents[i] is written to the file names[i], so both lists need the same length. Both are
    // empty in rows that read standard input alone.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArrayList>("contents");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("input"); // on standard input

    const QStringList page{QStringLiteral("page.html")};
    // One element for each fixed pass, in an order that is not that of the passes, so the output
    // shows which order was followed.
    const QByteArray all = "<td>c</td><IMG i><a href=a>a</a><li>l</li><tr>r</tr><b>x</b>\n";

    // The fixed passes keep their own order whatever the order of the options: anchors, images,
    // list items, rows, cells. The pairs follow as given, and the last one finds the image again,
    // as markers ignore case: 5 + 2 = 7 snippets.
    QTest::newRow("fixed passes in their order, then pairs as given")
        << page << QByteArrayList{all}
        << QStringList{"-c", "-p", "<b", "</b>", "-r", "-l", "-i", "-a", "--pair", "<i", ">", "page.html"}
        << QByteArray("<a href=a>a</a>\n<IMG i>\n<li>l</li>\n<tr>r</tr>\n<td>c</td>\n<b>x</b>\n<IMG i>\n")
        << totals(7, 0) << 0 << QByteArray();
    // Inputs come in the order of the command line, and all passes of one input run before the
    // next input starts. With several inputs each snippet carries its file's name.
    QTest::newRow("files one after the other")
        << QStringList{"a.html", "b.html"} << QByteArrayList{"<img 1><a href=1>1</a>", "<a href=2>2</a><img 2>"}
        << QStringList{"-ai", "b.html", "a.html"}
        << QByteArray("b.html:<a href=2>2</a>\nb.html:<img 2>\na.html:<a href=1>1</a>\na.html:<img 1>\n")
        << totals(4, 0) << 0 << QByteArray();
    // The two arguments behind -p are taken as markers even when they look like options. In -x-
    // the end marker x- shares the x with the start marker -x: the end is looked for from the
    // start marker on, not from behind it.
    QTest::newRow("markers that begin with -")
        << page << QByteArrayList{"a <!-- b --> c -x-"} << QStringList{"-p", "<!--", "-->", "--pair", "-x", "x-", "page.html"}
        << QByteArray("<!-- b -->\n-x-\n") << totals(2, 0) << 0 << QByteArray();
    QTest::newRow("-- ends the options") << QStringList{"-p.html"} << QByteArrayList{"<img 1>"}
                                         << QStringList{"-i", "--", "-p.html"} << QByteArray("<img 1>\n")
                                         << totals(1, 0) << 0 << QByteArray();

    const QByteArray crlfPage = "<a href=1>x\r\ny</a>\r\n";
    // Output lines end in LF whatever the page uses, breaks inside a snippet included. --crlf in
    // the next row turns both into CR LF.
    QTest::newRow("LF lines") << page << QByteArrayList{crlfPage} << QStringList{"-a", "page.html"}
                              << QByteArray("<a href=1>x\ny</a>\n") << totals(1, 0) << 0 << QByteArray();
    QTest::newRow("--crlf") << page << QByteArrayList{crlfPage} << QStringList{"--crlf", "-a", "page.html"}
                            << QByteArray("<a href=1>x\r\ny</a>\r\n") << totals(1, 0) << 0 << QByteArray();
    QTest::newRow("lone LF file") << page << QByteArrayList{"<a href=1>x\ny</a>\n<A HREF=2>z</A>"}
                                  << QStringList{"-a", "page.html"}
                                  << QByteArray("<a href=1>x\ny</a>\n<A HREF=2>z</A>\n") << totals(2, 0) << 0 << QByteArray();
    QTest::newRow("lone LF file, --crlf") << page << QByteArrayList{"<a href=1>x\ny</a>"}
                                          << QStringList{"--crlf", "-a", "page.html"}
                                          << QByteArray("<a href=1>x\r\ny</a>\r\n") << totals(1, 0) << 0 << QByteArray();
    QTest::newRow("lone CR file") << page << QByteArrayList{"<a href=1>x\ry</a>"} << QStringList{"-a", "page.html"}
                                  << QByteArray("<a href=1>x\ny</a>\n") << totals(1, 0) << 0 << QByteArray();
    const QByteArray mixed = "<a href=1>a\r\nb\nc\rd</a>\n\r<a href=2>e\n";
    QTest::newRow("mixed breaks") << page << QByteArrayList{mixed} << QStringList{"-a", "page.html"}
                                  << QByteArray("<a href=1>a\nb\nc\nd</a>\n")
                                  << broken("page.html:6")
                                         + totals(1, 0)
                                  << 1 << QByteArray();
    QTest::newRow("mixed breaks, --crlf") << page << QByteArrayList{mixed} << QStringList{"--crlf", "-a", "page.html"}
                                          << QByteArray("<a href=1>a\r\nb\r\nc\r\nd</a>\r\n")
                                          << broken("page.html:6")
                                                 + totals(1, 0)
                                          << 1 << QByteArray();
    // Files read in place and files converted must give the same.
    QTest::newRow("marker with a line break, LF and CR LF files")
        << QStringList{"lf.html", "crlf.html"} << QByteArrayList{"<b>1</b>\n<b>2</b>\n", "<b>1</b>\r\n<b>2</b>"}
        << QStringList{"--no-filename", "-p", "</b>\r\n<b>", "2", "-p", "\n<", ">", "lf.html", "crlf.html"}
        << QByteArray("</b>\n<b>2\n\n<b>\n</b>\n<b>2\n\n<b>\n") << totals(4, 0) << 0 << QByteArray();
    // A lone break at an end of CR LF lines is a break too: two snippets CR LF a file.
    QTest::newRow("lone break at an end of CR LF lines")
        << QStringList{"first.html", "last.html"} << QByteArrayList{"\n<b>\r\n</b>", "<b>\r\n</b>\r"}
        << QStringList{"--no-filename", "-p", "\r", "\n", "first.html", "last.html"} << QByteArray(8, '\n') << totals(4, 0) << 0 << QByteArray();
    // The mark is no part of a snippet and adds no line. A file that holds nothing but the mark is
    // an empty page and gives neither output nor a message.
    QTest::newRow("utf-8 mark and lone LF")
        << QStringList{"a.html", "b.html"} << QByteArrayList{"\xEF\xBB\xBF<b>1\n</b>\n<b>2", "\xEF\xBB\xBF"}
        << QStringList{"--no-filename", "--crlf", "-p", "<b", "</b>", "a.html", "b.html"} << QByteArray("<b>1\r\n</b>\r\n")
        << broken("a.html:3") + totals(1, 0) << 1 << QByteArray();

    // FC and DF make this invalid UTF-8, and 81 and 9D have no character in windows-1252, yet they
    // must come out as they went in. The literal is split before the e because a hex escape would
    // take it for another digit.
    const QByteArray cp1252 = "<a href=x>Gr\xFC\xDF" "e \x80 \x81\x9D</a> \xAB\xE4\xBB\n";
    // The marker with a capital umlaut finds the small one, so case is ignored beyond ASCII. The
    // marker is compared as characters, and the output is the page's bytes.
    QTest::newRow("windows-1252 bytes kept")
        << page << QByteArrayList{cp1252} << QStringList{"-a", "-p", "«Ä", "»", "page.html"}
        << QByteArray("<a href=x>Gr\xFC\xDF" "e \x80 \x81\x9D</a>\n\xAB\xE4\xBB\n") << totals(2, 0) << 0 << QByteArray();
    QTest::newRow("utf-8 markers and text") << page << QByteArrayList{"a «b» c «Ä»\n"}
                                            << QStringList{"-p", "«ä", "»", "page.html"}
                                            << QByteArray("«Ä»\n") << totals(1, 0) << 0 << QByteArray();
    // A UTF-16 page is written as UTF-8 and without a mark, as its own bytes would not fit among
    // lines of text.
    QTest::newRow("utf-16 source written as utf-8")
        << page << QByteArrayList{utf16le(QStringLiteral("<a href=x>Grüße\r\n€</a>"))}
        << QStringList{"-a", "page.html"} << QByteArray("<a href=x>Grüße\n€</a>\n") << totals(1, 0) << 0 << QByteArray();

    QTest::newRow("broken tag, the next pass goes on")
        << page << QByteArrayList{"<img a>\n<a href=1>x</a>\n<a href=2>broken\n<img b>\n"}
        << QStringList{"-a", "-i", "page.html"} << QByteArray("<a href=1>x</a>\n<img a>\n<img b>\n")
        << broken("page.html:3") + totals(3, 0) << 1 << QByteArray();
    // Neither pair gives a snippet, and the two together give one message. An empty marker is
    // accepted on the command line.
    QTest::newRow("empty markers") << page << QByteArrayList{"<b>x</b>"}
                                   << QStringList{"-p", "", "</b>", "-p", "<b", "", "page.html"} << QByteArray()
                                   << broken("page.html:1")
                                          + totals(0, 0)
                                   << 1 << QByteArray();
    // The longest snippet that is copied counts 4091. The first anchor is one over; the last is
    // shorter in bytes but counts 4092 with its three breaks doubled. Snippets that are too long
    // are counted as failed and do not change the exit status.
    QTest::newRow("too long, not written")
        << page << QByteArrayList{longAnchor(4092, 0) + longAnchor(4091, 0) + "\n" + longAnchor(4092, 3)}
        << QStringList{"-a", "page.html"} << longAnchor(4091, 0) + "\n" << totals(1, 2) << 0 << QByteArray();
    // Lone breaks of UTF-16 count two as well: both hold 4089 units.
    QTest::newRow("too long, not written, utf-16 with lone LF")
        << page << QByteArrayList{utf16le(QString::fromLatin1(longAnchor(4092, 3) + longAnchor(4091, 2)))}
        << QStringList{"-a", "page.html"} << longAnchor(4091, 2) + "\n" << totals(1, 1) << 0 << QByteArray();
    // Without lines a short snippet is copied uncounted; a line break counts
    // two, so 2045 of them make 4092 characters between the markers.
    QTest::newRow("breaks at the limit, without lines")
        << page << QByteArrayList{"<" + QByteArray(2045, '\n') + "><" + QByteArray(2044, '\n') + ">"}
        << QStringList{"-p", "<", ">", "page.html"} << "<" + QByteArray(2044, '\n') + ">\n" << totals(1, 1) << 0
        << QByteArray();

    // The page's prefix comes from there being several inputs, even though two of them cannot be
    // read. Their messages come in the order of the inputs, and the status is 2.
    QTest::newRow("unreadable file, the others go on")
        << page << QByteArrayList{"<img 1>"} << QStringList{"-i", "missing.html", "page.html", "."}
        << QByteArray("page.html:<img 1>\n")
        << QByteArray("pelmora-extract: missing.html: No such file or directory\n"
                      "pelmora-extract: .: Is a directory\n")
               + totals(1, 0)
        << 2 << QByteArray();

    // Positions and prefixes. Line 2 holds both anchors; the second spans a break.
    const QByteArray lines = "x\n<a href=1>one</a> <A HREF=2>two\nlines</a>\n";
    // Rows over the one page above that differ in their options. `args` goes first and the file
    // name last, and two snippets are expected.
    const auto form = [&](const char *name, const QStringList &args, const QByteArray &out) {
        QTest::newRow(name) << page << QByteArrayList{lines} << args + QStringList{"page.html"} << out
                            << totals(2, 0) << 0 << QByteArray();
    };
    form("-n", {"-a", "-n"}, "2:<a href=1>one</a>\n2:<A HREF=2>two\nlines</a>\n");
    // The first line takes two bytes, the first anchor 17 and the space one: 2 + 17 + 1 = 20.
    form("-b", {"-a", "--byte-offset"}, "2:<a href=1>one</a>\n20:<A HREF=2>two\nlines</a>\n");
    form("-H, one file", {"-a", "--with-filename"}, "page.html:<a href=1>one</a>\npage.html:<A HREF=2>two\nlines</a>\n");
    form("prefixes in the order FILE:LINE:OFFSET:", {"-ab", "-H", "--line-number"},
         "page.html:2:2:<a href=1>one</a>\npage.html:2:20:<A HREF=2>two\nlines</a>\n");
    // NUL takes the place of the line end behind a snippet, so the break inside the second one no
    // longer looks like the end of it.
    form("-0", {"-a0"}, bytes("<a href=1>one</a>\0<A HREF=2>two\nlines</a>\0"));
    // --crlf still changes the break inside the snippet but not the NUL. The literal is split
    // since "\02" would be read as one octal escape.
    form("-0 with --crlf and -n", {"-a", "--null", "--crlf", "-n"},
         bytes("2:<a href=1>one</a>\0" "2:<A HREF=2>two\r\nlines</a>\0"));
    form("-o - is standard output", {"-a", "-o", "-"}, "<a href=1>one</a>\n<A HREF=2>two\nlines</a>\n");
    form("--output=-", {"-a", "--output=-"}, "<a href=1>one</a>\n<A HREF=2>two\nlines</a>\n");
    QTest::newRow("-q") << page << QByteArrayList{lines + "<img"} << QStringList{"-q", "-i", "page.html"}
                        << QByteArray() << broken("page.html:4") << 1 << QByteArray();
    // Offsets count the file's bytes and not the characters written: 10 + 1 + 2 + 1 + 4 + 2 = 20,
    // though the CR LF in the first snippet comes out as one LF.
    QTest::newRow("-b, CR LF file") << page << QByteArrayList{"<a href=1>x\r\ny</a>\r\n<a href=2>z</a>"}
                                    << QStringList{"-ab", "page.html"}
                                    << QByteArray("0:<a href=1>x\ny</a>\n20:<a href=2>z</a>\n") << totals(2, 0)
                                    << 0 << QByteArray();
    // Two lone CR, then seven bytes of tag and a CR LF: 2 + 7 + 2 = 11.
    QTest::newRow("-b, lone CR file") << page << QByteArrayList{"\r\r<img 1>\r\n<img 2>"} << QStringList{"-ib", "page.html"}
                                      << QByteArray("2:<img 1>\n11:<img 2>\n") << totals(2, 0) << 0 << QByteArray();
    // The mark, the letter, the CR and the LF take two bytes each, which makes 8.
    QTest::newRow("-b, utf-16 file: its bytes, mark included")
        << page << QByteArrayList{utf16le(QStringLiteral("\u00E4\r\n<img 1>"))} << QStringList{"-ibn", "page.html"}
        << QByteArray("2:8:<img 1>\n") << totals(1, 0) << 0 << QByteArray();
    // Offset 3, not 0: the mark is left out of the text but counted in the file.
    QTest::newRow("-b, utf-8 mark") << page << QByteArrayList{"\xEF\xBB\xBF<img 1>"} << QStringList{"-ib", "page.html"}
                                    << QByteArray("3:<img 1>\n") << totals(1, 0) << 0 << QByteArray();
    QTest::newRow("-n: CR LF, LF and lone CR each end a line")
        << page << QByteArrayList{"a\rb\r\n<img 1>\n\r<img 2>"} << QStringList{"-in", "page.html"}
        << QByteArray("3:<img 1>\n5:<img 2>\n") << totals(2, 0) << 0 << QByteArray();
    // Markers that take half of a break: the snippet is the file's bytes, a
    // half of the file's CR LF as it stands, a lone break whole.
    const auto half = [&](const char *name, const QByteArray &content, const QStringList &args, const QByteArray &out) {
        QTest::newRow(name) << page << QByteArrayList{content} << args + QStringList{"page.html"} << out
                            << totals(1, 0) << 0 << QByteArray();
    };
    // The snippet ends with the file's CR, and the LF behind it is the line end of the output, not
    // the file's LF.
    half("the CR of a CR LF ends a snippet", "<x\r\ny", {"-p", "<x", "\r"}, "<x\r\n");
    // The CR of the snippet is followed by the CR LF that ends the line, hence two CR in a row.
    half("the CR of a CR LF, --crlf", "<x\r\ny", {"--crlf", "-p", "<x", "\r"}, "<x\r\r\n");
    // The snippet starts at byte 3, on the LF, and this LF is written bare: only a whole break is
    // turned into CR LF.
    half("the LF of a CR LF begins a snippet, --crlf", "<x\r\ny", {"--crlf", "-bp", "\n", "y"}, "3:\ny\r\n");
    // Markers are matched against a text in which each break is CR LF, so the LF marker also fits
    // a lone CR. The offset is that of the CR, and the break is written whole.
    half("the LF made behind a lone CR takes the CR", "<x\ry", {"-bp", "\n", "y"}, "2:\ny\n");
    // The other way round: the CR marker fits a lone LF, which belongs to the snippet. The second
    // LF ends the line.
    half("the CR made before a lone LF takes the LF", "<x\ny", {"-p", "<x", "\r"}, "<x\n\n");
    // A marker longer than the page can hold is never found, as before, and
    // never built: a marker of megabytes from the settings costs nothing.
    QTest::newRow("a start marker longer than the page")
        << page << QByteArrayList{"<x y"} << QStringList{"-p", "<x" + QString(5000, u'y'), ">", "page.html"}
        << QByteArray() << totals(0, 0) << 0 << QByteArray();
    // The start marker is found and its end is not, so this is a broken tag, unlike the row
    // before, where the start is missing.
    QTest::newRow("an end marker longer than the page")
        << page << QByteArrayList{"<x y"} << QStringList{"-p", "<x", QString(5000, u'y'), "page.html"}
        << QByteArray() << broken("page.html:1") + totals(0, 0) << 1 << QByteArray();
    // The page is one byte, but its break reads as CR LF, two units, so a two-unit marker still
    // fits. A check of the marker's length against the page has to allow for this doubling. Start
    // and end are found at the same place.
    half("a marker of twice the page's units, by its breaks made CR LF", "\n", {"-p", "\r\n", "\r\n"}, "\n\n");
    QTest::newRow("--no-filename, several files")
        << QStringList{"a.html", "b.html"} << QByteArrayList{"<img 1>", "<img 2>"}
        << QStringList{"-i", "--no-filename", "a.html", "b.html"} << QByteArray("<img 1>\n<img 2>\n")
        << totals(2, 0) << 0 << QByteArray();

    QTest::newRow("standard input, no FILE") << QStringList() << QByteArrayList() << QStringList{"-i", "-n"}
                                             << QByteArray("2:<img 1>\n") << totals(1, 0) << 0
                                             << QByteArray("\r\n<img 1>");
    // Standard input takes its place in the order of the inputs and is shown with a name in
    // parentheses.
    QTest::newRow("standard input as -, among files")
        << page << QByteArrayList{"<img p>"} << QStringList{"-i", "-", "page.html"}
        << QByteArray("(standard input):<img s>\npage.html:<img p>\n") << totals(2, 0) << 0 << QByteArray("<img s>");
    QTest::newRow("standard input, its name in messages")
        << QStringList() << QByteArrayList() << QStringList{"-a", "-"} << QByteArray()
        << broken("(standard input):1") + totals(0, 0) << 1 << QByteArray("<a href");

    // Pages in other encodings: markers match decoded characters, never a
    // trail byte ('\\' is one in Shift_JIS), and the output is the page's bytes.
    const QByteArray sjis = "<meta charset=shift_jis><p>\x83\x5C\\x \x93\x8C\x8B\x9E</p><b>\x93\x8C\x8B\x9E</b>";
    // The first character of the page is 83 5C, whose second byte equals a backslash. A search by
    // bytes would start the snippet there, one byte too early; the expected one starts at the true
    // backslash behind it.
    QTest::newRow("shift_jis: a trail byte is no marker")
        << page << QByteArrayList{sjis} << QStringList{"-p", "\\", "x", "page.html"} << QByteArray("\\x\n")
        << totals(1, 0) << 0 << QByteArray();
    // The same with the trail bytes 5C and 7E, the backslash and the tilde.
    QTest::newRow("big5: a trail byte is no marker")
        << page << QByteArrayList{"<meta charset=big5><p>\xA5\x5C\\x \xA4\x7E~x</p>"}
        << QStringList{"-p", "\\", "x", "-p", "~", "x", "page.html"} << QByteArray("\\x\n~x\n") << totals(2, 0) << 0
        << QByteArray();
    // The label gb2312 is read as GBK, where 40 and 7E may be trail bytes: @ and ~.
    QTest::newRow("gbk: a trail byte is no marker")
        << page << QByteArrayList{"<meta charset=gb2312><p>\x81\x40@x \x81\x7E~x</p>"}
        << QStringList{"-p", "@", "x", "-p", "~", "x", "page.html"} << QByteArray("@x\n~x\n") << totals(2, 0) << 0
        << QByteArray();
    // The marker comes as text from the command line and matches the four bytes 93 8C 8B 9E by the
    // characters they stand for. The output is those bytes again.
    QTest::newRow("shift_jis: a Japanese marker pair")
        << page << QByteArrayList{sjis} << QStringList{"-p", "<b>\u6771\u4EAC", "</B>", "page.html"}
        << QByteArray("<b>\x93\x8C\x8B\x9E</b>\n") << totals(1, 0) << 0 << QByteArray();
    // The snippet ends behind the second character of the end marker's match, so it must be cut at
    // the end of a two-byte character.
    QTest::newRow("shift_jis: a Japanese end marker")
        << page << QByteArrayList{sjis} << QStringList{"-p", "<p>", "\u4EAC", "page.html"}
        << QByteArray("<p>\x83\x5C\\x \x93\x8C\x8B\x9E\n") << totals(1, 0) << 0 << QByteArray();
    // The option takes other labels of an encoding too, here SJIS for Shift_JIS.
    QTest::newRow("-E for a page that declares nothing")
        << page << QByteArrayList{"<b>\x93\x8C</b>"} << QStringList{"-E", "SJIS", "-p", "<b>\u6771", "</b>", "page.html"}
        << QByteArray("<b>\x93\x8C</b>\n") << totals(1, 0) << 0 << QByteArray();
    // Read as Big5, the bytes would be another character and the marker would not match.
    QTest::newRow("--encoding over a declaration")
        << page << QByteArrayList{"<meta charset=big5><b>\x93\x8C</b>"}
        << QStringList{"--encoding=shift_jis", "-p", "<b>\u6771", "</b>", "page.html"}
        << QByteArray("<b>\x93\x8C</b>\n") << totals(1, 0) << 0 << QByteArray();
    // Standard input is searched for a declaration like a file.
    QTest::newRow("shift_jis on standard input")
        << QStringList() << QByteArrayList() << QStringList{"-p", "<b>\u6771\u4EAC", "</B>", "-"}
        << QByteArray("<b>\x93\x8C\x8B\x9E</b>\n") << totals(1, 0) << 0 << sjis;
    // With no declaration the byte 93 is a left quotation mark, and 8C is a character of its own.
    QTest::newRow("undeclared: windows-1252 as before")
        << page << QByteArrayList{"<b>\x93\x8C</b>"} << QStringList{"-p", "<b>\u201C", "</b>", "page.html"}
        << QByteArray("<b>\x93\x8C</b>\n") << totals(1, 0) << 0 << QByteArray();

    // A usage error gives status 2 and no output, even where the command line also names a page
    // that could be read.
    const auto bad = [&](const char *name, const QStringList &args, const char *message) {
        QTest::newRow(name) << page << QByteArrayList{all} << args << QByteArray() << usageError(message) << 2 << QByteArray();
    };
    bad("no arguments", {}, "no pass chosen");
    bad("no pass", {"page.html"}, "no pass chosen");
    // The message repeats the option as it was typed, short here and long in the next row.
    bad("unknown encoding", {"-a", "-E", "klingon", "page.html"}, "option '-E': unknown encoding 'klingon'");
    // The Encoding Standard maps this label to the replacement encoding, which decodes no text, so
    // it is refused like an unknown one.
    bad("replacement is no encoding to read in", {"-a", "--encoding", "iso-2022-kr", "page.html"},
        "option '--encoding': unknown encoding 'iso-2022-kr'");
    bad("unknown option", {"-a", "--bogus", "page.html"}, "unknown option '--bogus'");
    // The letters behind one dash are separate options; the message names the unknown one and not
    // the whole word.
    bad("unknown short option", {"-az", "page.html"}, "unknown option '-z'");
    bad("pair without end", {"page.html", "-p", "<b"}, "option '-p' needs a start and an end marker");
    bad("output without file", {"-a", "page.html", "-o"}, "option '-o' needs a file name");
    bad("unknown option with a value", {"-a", "--bogus=1", "page.html"}, "unknown option '--bogus=1'");
    bad("empty --output=", {"-a", "--output=", "page.html"}, "option '--output' needs a file name");
    bad("empty -o", {"-a", "-o", "", "page.html"}, "option '-o' needs a file name");
    // The form with = holds one value, and a pair needs two, so it is refused although a second
    // marker follows.
    bad("--pair=", {"--pair=<b", "</b>", "page.html"}, "option '--pair' needs a start and an end marker as two arguments");
    bad("flag with a value", {"--anchors=yes", "page.html"}, "option '--anchors' takes no value");
    bad("no thread count", {"-a", "page.html", "-j"}, "option '-j' needs a number of threads (1 or more)");
    bad("thread count zero", {"-a", "--threads=0", "page.html"},
        "option '--threads' needs a number of threads (1 or more)");
    bad("--output= without file", {"-a", "--output=", "page.html"}, "option '--output' needs a file name");
    bad("-o '' without file", {"-a", "-o", "", "page.html"}, "option '-o' needs a file name");
}

void TestCli::run()
{
    QFETCH(QStringList, names);
    QFETCH(QByteArrayList, contents);
    QFETCH(QStringList, args);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The files have to be there before the tool starts, and a row whose two lists differ in
    // length would read past the shorter one.
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(writeFile(dir.filePath(names[i]), contents[i]));

    RunOptions options;
    QFETCH(QByteArray, input);
    options.input = input;
    const Run r = runExtract(args, dir.path(), options);
    // QTEST compares with the column of that name in the current row.
    QTEST(r.out, "out");
    QTEST(r.err, "err");
    QTEST(r.exitCode, "exitCode");
}

#ifndef _WIN32
// One tree for every row: files and folders sorted together by bytes, a
// link to a folder, a link to a file, and a FIFO that must never be opened.
void TestCli::recursive_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    // A folder is sorted among the files by its own name and walked at that place: b comes before
    // b.html, so b/2.html comes first. Bytes decide, so B stands before b. The link to a file is
    // read, while the linked folder and the FIFO give nothing: 7 snippets.
    const QByteArray all = "tree/a/1.html:<img 1>\ntree/a/B.html:<img B>\ntree/a/b/2.html:<img 2>\n"
                           "tree/a/b.html:<img b>\ntree/a/filelink.html:<img c>\ntree/c/3.txt:<img 3>\n"
                           "tree/c.html:<img c>\n";
    QTest::newRow("depth first, in the byte order of the names")
        << QStringList{"-R", "-i", "tree"} << all << totals(7, 0) << 0;
    // A file has to match one of the include patterns and none of the exclude patterns. The
    // pattern b* drops b.html but not the folder b, so the filters apply to files and not to
    // folders on the way.
    QTest::newRow("--include and --exclude, repeated")
        << QStringList{"-iR", "--include", "*.html", "--include=*.htm", "--exclude", "b*", "--exclude=[f]*", "tree"}
        << QByteArray("tree/a/1.html:<img 1>\ntree/a/B.html:<img B>\ntree/a/b/2.html:<img 2>\ntree/c.html:<img c>\n")
        << totals(4, 0) << 0;
    // c.html is read although it does not fit *.txt, because it is named. The slash behind tree is
    // not doubled in the names.
    QTest::newRow("the filters leave named files alone")
        << QStringList{"-R", "-i", "--include", "*.txt", "tree/c.html", "tree/"}
        << QByteArray("tree/c.html:<img c>\ntree/c/3.txt:<img 3>\n") << totals(2, 0) << 0;
    // A link that is only found on the way is not followed, as the first row shows.
    QTest::newRow("a link to a folder is followed when named")
        << QStringList{"-R", "-i", "tree/a/dirlink"} << QByteArray("tree/a/dirlink/3.txt:<img 3>\n") << totals(1, 0)
        << 0;
    // -R alone turns the name prefix on, as what it will find is not known from the command line.
    QTest::newRow("-R names a single file too") << QStringList{"-R", "-i", "tree/c.html"}
                                                << QByteArray("tree/c.html:<img c>\n") << totals(1, 0) << 0;
    QTest::newRow("-R, --no-filename") << QStringList{"-R", "-i", "--no-filename", "tree/c"}
                                       << QByteArray("<img 3>\n") << totals(1, 0) << 0;
    // The clash shows only after the walk, since the command line names the folder. Nothing is
    // written before that, as the empty output shows.
    QTest::newRow("-o names a file the walk finds")
        << QStringList{"-R", "-i", "tree", "-o", "tree/c.html"} << QByteArray()
        << QByteArray("pelmora-extract: the output file tree/c.html is also an input file\n") << 2;
    QTest::newRow("a folder without -R")
        << QStringList{"-i", "tree", "tree/c.html"} << QByteArray("tree/c.html:<img c>\n")
        << QByteArray("pelmora-extract: tree: Is a directory\n") + totals(1, 0) << 2;
}

void TestCli::recursive()
{
    QFETCH(QStringList, args);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    QVERIFY(root.mkpath("tree/a/b") && root.mkpath("tree/c"));
    for (const char *name : {"a/1.html", "a/B.html", "a/b/2.html", "a/b.html", "c/3.txt", "c.html"}) {
        const QString file = QString::fromLatin1(name);
        // The content names its file: a/b/2.html holds <img 2>, so a snippet shows which file was
        // read, also through a link.
        const QString stem = file.section(u'/', -1).section(u'.', 0, 0);
        QVERIFY(writeFile(root.filePath("tree/" + file), "<img " + stem.toLatin1() + ">"));
    }
    // The target is relative to the folder of the link, tree/a, so it leads to tree/c.
    QVERIFY(QFile::link("../c", root.filePath("tree/a/dirlink")));
    QVERIFY(QFile::link("../c.html", root.filePath("tree/a/filelink.html")));
    // Nobody writes to the FIFO. A tool that opened it for reading would wait until the time
    // limit, and the exit code would be -1.
    QCOMPARE(mkfifo(QFile::encodeName(root.filePath("tree/a/fifo.html")).constData(), 0600), 0);

    const Run r = runExtract(args, dir.path());
    QTEST(r.out, "out");
    QTEST(r.err, "err");
    QTEST(r.exitCode, "exitCode");
}

// Permissions as the system reports them: a file that cannot be opened and
// a folder the walk cannot enter; the other inputs are still read.
void TestCli::unreadableInputs()
{
    // Permission bits do not bind root, so the test needs either an ordinary user or a second one
    // to change to.
    if (!testsupport::permissionsCanBeTried())
        QSKIP("no user whom permissions bind");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    // The locked folder holds a page with a tag of its own. Were the folder entered, that tag
    // would show in the output.
    QVERIFY(root.mkpath("tree/locked"));
    QVERIFY(writeFile(root.filePath("secret.html"), "<img s>"));
    QVERIFY(writeFile(root.filePath("tree/locked/in.html"), "<img l>"));
    QVERIFY(writeFile(root.filePath("tree/ok.html"), "<img ok>"));
    // The other user has to own the files before the modes change, so that the run is stopped by
    // the modes alone.
    QVERIFY(testsupport::giveToOtherUser(dir.path()));
    QCOMPARE(::chmod(QFile::encodeName(root.filePath("secret.html")).constData(), 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(root.filePath("tree/locked")).constData(), 0), 0);

    RunOptions options;
    options.unprivileged = true;
    // The folder gets its permissions back right behind the run and before the checks: a failed
    // check leaves the function, and the temporary directory could then not be removed by an
    // ordinary user.
    const Run r = runExtract({"-i", "-R", "secret.html", "tree"}, dir.path(), options);
    ::chmod(QFile::encodeName(root.filePath("tree/locked")).constData(), 0755);
    QCOMPARE(r.out, QByteArray("tree/ok.html:<img ok>\n"));
    // A file named on the command line and a folder met on the walk are reported alike, in the
    // order in which they come up.
    QCOMPARE(r.err, QByteArray("pelmora-extract: secret.html: Permission denied\n"
                               "pelmora-extract: tree/locked: Permission denied\n")
                        + totals(1, 0));
    QCOMPARE(r.exitCode, 2);
}

// A name whose bytes are not UTF-8 is read, shown as it is in the plain
// prefix, and given in JSON as text and as its bytes, whether the command
// line names it or -R finds it.
void TestCli::namesThatAreNoText()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("d"));
    // FF does not occur in UTF-8, so no QString leads back to this name. The file is therefore
    // made and removed with the standard library.
    const std::string name = "d/a\xFF.html";
    const std::filesystem::path root(QFile::encodeName(dir.path()).toStdString());
    // Declared behind `dir`, so it runs before that object's destructor, which could not remove
    // the file itself.
    const auto cleanUp = qScopeGuard([&root] { std::filesystem::remove_all(root / "d"); }); // Qt cannot name it
    // The stream is a temporary and closes at the end of the statement, so the content is on disk
    // when the tool starts.
    std::ofstream(root / name) << "<img x>";

    Run r = runExtract({"-i", "-R", "d"}, dir.path());
    QCOMPARE(r.out, QByteArray("d/a\xFF.html:<img x>\n"));
    QCOMPARE(r.exitCode, 0);

    // QProcess passes its arguments as text: the shell gives the bytes.
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // The argument behind the script becomes $0, so the program's path needs no quoting in the
    // script. printf turns \377 into the byte FF, and exec puts the tool in the shell's place,
    // which makes the exit code its own.
    p.start(QStringLiteral("sh"), {"-c", "exec \"$0\" --json -i \"$(printf 'd/a\\377.html')\"", PELMORA_EXTRACT_BIN});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 0);
    const QByteArray json = p.readAllStandardOutput();
    r = runExtract({"--json", "-i", "-R", "d"}, dir.path());
    // Both ways to the name, by the walk and by the command line, must give the same bytes of
    // JSON.
    QCOMPARE(r.out, json);
    const QJsonObject o = QJsonDocument::fromJson(json.split('\n').first()).object();
    // The text form shows U+FFFD for the byte, which does not tell the name exactly. The base64
    // form gives it back in full.
    QCOMPARE(o["file"].toString(), QStringLiteral("d/a\uFFFD.html"));
    QCOMPARE(QByteArray::fromBase64(o["file_bytes"].toString().toLatin1()), QByteArray::fromStdString(name));
    QCOMPARE(o["text"].toString(), QStringLiteral("<img x>"));
}


// Names and descriptors as the system holds them, through the shell (which
// gives bytes that are no text): the output is compared with each input by
// device and inode, standard input included, and written under the name
// given, byte for byte. In the folder: p.html and its hard link l.html, the
// same as p\377.html and l\377.html, a folder d, sym.txt leading to
// tgt\377.txt.
void TestCli::inputsAndOutputAsTheSystemHoldsThem_data()
{
    QTest::addColumn<QString>("script"); // "$0" is pelmora-extract
    QTest::addColumn<QByteArray>("out"); // of the whole script
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    // Used through a copy in each row, because replace() changes the array it is called on.
    const QByteArray clash = "pelmora-extract: the output file %1 is also an input file\n";
    // The status is kept in s because cat would replace it. cat then shows the page, so the
    // expected output proves that the refused run left it as it was.
    QTest::newRow("a hard link of a name that is no text")
        << R"sh("$0" -a -o "$(printf 'l\377.html')" "$(printf 'p\377.html')"; s=$?; cat p.html; exit $s)sh"
        << Page << QByteArray(clash).replace("%1", "l\xFF.html") << 2;
    // Only the -o name is on the command line. The shell opens the page, and the tool has to
    // recognise it from the open descriptor.
    QTest::newRow("standard input is the output")
        << R"sh("$0" -a -o p.html < p.html; s=$?; cat p.html; exit $s)sh" << Page
        << QByteArray(clash).replace("%1", "p.html") << 2;
    QTest::newRow("standard input is a hard link of the output")
        << R"sh("$0" -a --output=l.html < p.html; s=$?; cat p.html; exit $s)sh" << Page
        << QByteArray(clash).replace("%1", "l.html") << 2;
    // The shell opens the file with >>, as > would have emptied it before the tool could look at
    // it.
    QTest::newRow("standard input is the standard output")
        << R"sh("$0" -a < p.html >> p.html; s=$?; cat p.html; exit $s)sh" << Page
        << QByteArray("pelmora-extract: the input file (standard input) is also the standard output\n") << 2;
    // The output is read back under the same bytes, 376 being FE, and only if the tool ended with
    // 0. -q keeps standard error empty.
    QTest::newRow("an output name that is no text")
        << R"sh("$0" -aqo "$(printf 'out\376.txt')" p.html && cat "$(printf 'out\376.txt')")sh"
        << QByteArray("<a href=2>two</a>\n") << QByteArray() << 0;
    // The file the link leads to already holds "old" and must have the new content, with the link
    // still in place. ls also shows that no temporary file stays behind.
    QTest::newRow("a link to a name that is no text")
        << R"sh("$0" -aq -o sym.txt p.html && cat "$(printf 'tgt\377.txt')" && ls)sh"
        << QByteArray("<a href=2>two</a>\nd\nl.html\nl\xFF.html\np.html\np\xFF.html\nsym.txt\ntgt\xFF.txt\n")
        << QByteArray() << 0;
    QTest::newRow("standard input is a folder")
        << R"sh("$0" -a < d)sh" << QByteArray()
        << QByteArray("pelmora-extract: (standard input): Is a directory\n") + totals(0, 0) << 2;
    // The number is accepted and the run succeeds, so the tool does not try to start that many
    // threads.
    QTest::newRow("more threads than can be started")
        << R"sh("$0" -a -j 100000 p.html l.html)sh" << QByteArray("p.html:<a href=2>two</a>\nl.html:<a href=2>two</a>\n")
        << totals(2, 0) << 0;
}

void TestCli::inputsAndOutputAsTheSystemHoldsThem()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The shell's pattern reaches names Qt cannot pass. Standing behind `dir`, this runs before
    // the directory itself is removed.
    const auto cleanUp = qScopeGuard([&dir] { // names Qt cannot give
        QProcess::execute(QStringLiteral("sh"), {"-c", "rm -rf \"$0\"/*", dir.path()});
    });
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // Status 99 marks a preparation that failed, which none of the rows expects. The page is put
    // in as a printf format, its line breaks written as \n.
    const QString setUp = QStringLiteral(
        "printf '%1' > p.html && ln p.html l.html && ln p.html \"$(printf 'p\\377.html')\" "
        "&& ln p.html \"$(printf 'l\\377.html')\" && mkdir d && printf old > \"$(printf 'tgt\\377.txt')\" "
        "&& ln -s \"$(printf 'tgt\\377.txt')\" sym.txt || exit 99\n")
                              .arg(QString::fromLatin1(Page).replace(u'\n', QStringLiteral("\\n")));
    // Preparation and script run in one shell, so the exit code is that of the script.
    p.start(QStringLiteral("sh"), {"-c", setUp + script, PELMORA_EXTRACT_BIN});
    QVERIFY(p.waitForFinished(60000));
    // Standard error first: when a run goes wrong, its message says more than a difference in the
    // output.
    QCOMPARE(p.readAllStandardError(), err);
    QCOMPARE(p.readAllStandardOutput(), out);
    QCOMPARE(p.exitCode(), exitCode);
}

// Threads the system will not start end the run with an error, whether
// they would read several files or the parts of one.
void TestCli::threadsThatCannotStart()
{
    // The tool takes no more threads than there are cores, so on one core it would start none and
    // the run would succeed.
    if (QThread::idealThreadCount() < 2)
        QSKIP("one core: no threads to start");
    if (testsupport::runsAsRoot() && !testsupport::otherUser())
        QSKIP("needs a user whom process limits bind");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("a.html"), Page) && writeFile(dir.filePath("b.html"), Page));
    // 26 bytes times 200000 make 5.2 MB, enough for one file to be read in parts by several
    // threads.
    QVERIFY(writeFile(dir.filePath("large.html"), Page.repeated(200000)));
    if (testsupport::runsAsRoot())
        QVERIFY(testsupport::giveToOtherUser(dir.path()));
    // As root this option alone also changes the user, so the files have to be given to that user
    // above.
    RunOptions options;
    options.noThreads = true;
    for (const QStringList &args : {QStringList{"-a", "-j4", "a.html", "b.html"}, QStringList{"-a", "-j4", "large.html"}}) {
        const Run r = runExtract(args, dir.path(), options);
        // The system's reason follows the prefix and is not compared. The output has to be empty,
        // so nothing may be written before the failure.
        QVERIFY2(r.exitCode == 2 && r.err.startsWith("pelmora-extract: cannot start a thread: "), r.err.constData());
        QCOMPARE(r.out, QByteArray());
    }
}

// A file deeper than a path may name: an error that names where the walk
// could not go on, never a silent skip.
void TestCli::deepTree()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Runs before the temporary directory is removed and leaves the deep folders to rm, which can
    // go down step by step.
    const auto cleanUp = qScopeGuard([&dir] { QProcess::execute(QStringLiteral("rm"), {"-rf", dir.filePath("d")}); });
    // The working directory belongs to the whole test process, so it is kept and put back before
    // the tool runs.
    const QString here = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // The folders are made by going into each one, because a single path to the last would be too
    // long as well. 2050 times "d/" is 4100 bytes, just over the 4096 that Linux takes in a path.
    for (int i = 0; i < 2050; ++i)
        QVERIFY(QDir().mkdir(QStringLiteral("d")) && QDir::setCurrent(QStringLiteral("d")));
    QVERIFY(writeFile(QStringLiteral("page.html"), Page));
    QVERIFY(QDir::setCurrent(here));
    const Run r = runExtract({"-R", "-a", "d"}, dir.path());
    QCOMPARE(r.exitCode, 2);
    // The message shows how far the walk came. On failure only its first 200 bytes are printed, as
    // the path runs into thousands.
    QVERIFY2(r.err.startsWith("pelmora-extract: d/d/d/") && r.err.contains(": File name too long\n"), r.err.left(200));
    QCOMPARE(r.out, QByteArray());
}

#endif

namespace {

// Decodes bytes cut out of a file, so that an offset and a size can be checked against the text
// they should stand for. UTF-16 is put together here by hand and not by the engine; a byte left
// over at the end is dropped. The other encodings go through the engine's decoder.
QString decodeAs(const QByteArray &bytes, pelmora::TextEncoding encoding)
{
    using pelmora::TextEncoding;
    switch (encoding) {
    case TextEncoding::Utf8: return QString::fromUtf8(bytes);
    case TextEncoding::Windows1252: return pelmora::decodeUnits(bytes, pelmora::ByteUnits::Windows1252);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        QString s;
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
            const uchar a = uchar(bytes[i]), b = uchar(bytes[i + 1]);
            s += QChar(encoding == TextEncoding::Utf16LE ? char16_t(b << 8 | a) : char16_t(a << 8 | b));
        }
        return s;
    }
    default:
        return pelmora::decodeAll(encoding, bytes);
    }
}

// Brings each break to CR LF, the form the engine's text has. CR LF goes to LF first; otherwise
// its CR and LF would each become a break. LF CR stays two breaks. The parameter is a copy and may
// be changed.
QString crlfBreaks(QString s)
{
    return s.replace("\r\n", "\n").replace(u'\r', u'\n').replace("\n", "\r\n");
}

} // namespace

// --json against the engine's own passes over the text the window would
// load: every snippet in order with its fields, and offset and size checked
// against the file's bytes.
void TestCli::json_data()
{
    QTest::addColumn<QByteArray>("content");

    // <A HREF=2> has no end of its own, so its snippet runs on to the end of the long anchor and
    // counts 10 + 4092 characters, too many to copy. The last anchor is never closed.
    QTest::newRow("utf-8, LF, escapes, a failed snippet and a broken tag")
        << "<p>Gr\xC3\xBC\xC3\x9F" "e\n<a href=1>\xC3\xA4\"\\\t\x01</a> <A HREF=2>" + longAnchor(4092, 1)
               + "\n<img 1><a href=3>";
    QTest::newRow("CR LF") << QByteArray("<a href=1>x\r\ny</a>\r\n<IMG\r\n2>");
    QTest::newRow("windows-1252") << QByteArray("<a href=x>Gr\xFC\xDF\x80\x81</a>\n<img \x9D>");
    QTest::newRow("a UTF-8 mark") << QByteArray("\xEF\xBB\xBF<img \xC3\xA4>\r\n<a href=1>\xE2\x82\xAC</a>");
    // The byte 80 makes the page invalid UTF-8, so the mark in front does not decide, and all of
    // it is windows-1252.
    QTest::newRow("a UTF-8 mark before a bad byte: windows-1252")
        << QByteArray("\xEF\xBB\xBF<img \xC3\xA4>\x80<a href=1>x</a>");
    QTest::newRow("lone CR and mixed breaks")
        << QByteArray("<a href=1>a\rb\r\nc\nd</a>\r<img\r\r2>\n\r<IMG 3>");
    QTest::newRow("utf-16 LE") << utf16le(QStringLiteral("<p>\r\n<a href=1>Gr\u00FC\u00DFe\n\U0001F600</a>\r<img 2>"));
    // Big-endian by hand: the mark FE FF, then the high byte of each unit first.
    QByteArray be("\xFE\xFF");
    for (QChar c : QStringLiteral("<IMG 1>\n<a href=2>\u20AC\r\n</A>")) {
        be += char(c.unicode() >> 8);
        be += char(c.unicode() & 0xFF);
    }
    QTest::newRow("utf-16 BE") << be;
    // Pages in their declared encodings: trail bytes that are ASCII ('\\',
    // 'a', '<' cannot be one) stay inside their characters.
    const QByteArray sjisMeta = "<meta charset=\"Shift_JIS\">\n";
    QTest::newRow("shift_jis") << sjisMeta + "<a href=1>\x83\x5C\x82\x61\x93\x8C\x8B\x9E</a>\r\n<img \x83\x5C>";
    QTest::newRow("shift_jis, a trail byte a") << sjisMeta + "<A HREF=1>\x82\x61</a><img\x82\x61>";
    QTest::newRow("euc-jp by an xml declaration") << QByteArray("<?xml version=\"1.0\" encoding=\"EUC-JP\"?>\n"
                                                                 "<a href=1>\xC5\xEC\xB5\xFE\x8E\xB1</a><img \xA4\xA2>");
    // The escapes switch to two-byte characters and back. In between the bytes are in the ASCII
    // range, so that only the decoder's state tells them from text.
    QTest::newRow("iso-2022-jp") << QByteArray("<meta charset=iso-2022-jp><a href=1>\x1B$B5~ET\x1B(B</a>\n<img \x1B$B5~\x1B(B>");
    QTest::newRow("gbk") << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                                       "<a href=1>\xC4\xE3\x81\x40\x80</a><img \xBA\xC3>");
    QTest::newRow("big5") << QByteArray("<meta charset=big5><a href=1>\xA5\x5C\xA4\x61</a><img \xA4\x40>");
    QTest::newRow("euc-kr") << QByteArray("<meta charset=euc-kr><a href=1>\xC7\xD1\xB1\xDB</a><img \xB0\xA1>");
    QTest::newRow("koi8-r") << QByteArray("<meta charset=koi8-r><a href=1>\xEB\xCF\xD4</a><img \xC1>");
}

void TestCli::json()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("page.html");
    QVERIFY(writeFile(path, content));

    const Run r = runExtract({"--json", "-a", "-i", "page.html"}, dir.path());
    // Rows with a broken tag end with 1. Which of the two it is follows from the objects compared
    // below.
    QVERIFY(r.exitCode == 0 || r.exitCode == 1);
    QList<QJsonObject> objects;
    for (const QByteArray &line : r.out.split('\n')) {
        // The piece behind the last line break is empty. The check behind the loop makes sure that
        // the output does end with one.
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        QVERIFY2(doc.isObject(), line.constData());
        objects << doc.object();
    }
    QVERIFY(r.out.endsWith('\n'));

    pelmora::TextEncoding encoding;
    // The page as the engine loads it, in CR LF form, with the encoding it was found to have. The
    // passes below run on this text and give the values to compare with.
    const QString text = pelmora::loadTextFile(path, &encoding);
    // Walks through the tool's objects in step with the engine's results. An object too few fails
    // at the bound check, one too many at the final count.
    qsizetype next = 0;
    int exported = 0, failed = 0;
    // The tool runs anchors before images, so the passes have to be taken in that order here.
    for (const pelmora::MarkerPair &pair : {pelmora::fixedPair(pelmora::FixedPass::Anchors),
                                            pelmora::fixedPair(pelmora::FixedPass::Images)}) {
        const pelmora::PassResult pass = pelmora::extractTags(text, pair.start, pair.end);
        exported += pass.exported;
        failed += pass.failed;
        // A failed QCOMPARE in a lambda leaves only the lambda. The failure is recorded, and the
        // loop goes on.
        const auto common = [&](const QJsonObject &o) {
            QCOMPARE(o["file"].toString(), QStringLiteral("page.html"));
            QCOMPARE(o["start"].toString(), pair.start.toString());
            QCOMPARE(o["end"].toString(), pair.end.toString());
        };
        for (const pelmora::Snippet &s : pass.snippets) {
            QVERIFY(next < objects.size());
            const QJsonObject o = objects[next++];
            QCOMPARE(o["type"].toString(), s.copied() ? QStringLiteral("snippet") : QStringLiteral("failed"));
            common(o);
            // The engine counts lines from 0, the tool shows them from 1.
            QCOMPARE(o["line"].toInteger(), s.line + 1);
            QCOMPARE(o["length"].toInteger(), s.length);
            QCOMPARE(o["encoding"].toString(), QString::fromLatin1(pelmora::encodingName(encoding)));
            // Offset and size count bytes of the file, while the engine's snippet counts units of
            // its text. Decoding the cut bytes and making their breaks CR LF brings the two
            // together.
            const QByteArray raw = content.mid(o["offset"].toInteger(), o["size"].toInteger());
            const QString fromFile = decodeAs(raw, encoding);
            QCOMPARE(crlfBreaks(fromFile), text.mid(s.offset, s.size));
            // A copied snippet's text keeps the breaks of the file and is not changed to CR LF. A
            // failed one has no text at all, so nobody takes a part for the whole.
            if (s.copied())
                QCOMPARE(o["text"].toString(), fromFile);
            else
                QVERIFY(!o.contains("text"));
        }
        // A broken tag comes behind the snippets of its own pass and before the next pass.
        if (pass.brokenTag) {
            QVERIFY(next < objects.size());
            const QJsonObject o = objects[next++];
            QCOMPARE(o["type"].toString(), QStringLiteral("broken"));
            common(o);
            QCOMPARE(o["line"].toInteger(), pass.brokenLine + 1);
            // There is no size to check, since the tag has no end. The text from the offset on has
            // to start with the marker, in either case of letters.
            const QString behind = decodeAs(content.mid(o["offset"].toInteger()), encoding);
            QVERIFY(behind.startsWith(pair.start, Qt::CaseInsensitive));
        }
    }
    // One more than the snippets and broken tags: the summary, which has to be the last object.
    QCOMPARE(objects.size(), next + 1);
    QCOMPARE(objects.last(), QJsonObject({{"type", "summary"}, {"exported", exported}, {"failed", failed}}));
}

// What only the tool sees in pages of other encodings: it counts decoded
// characters, shows U+FFFD for bytes the decoder refuses, and copies bytes
// the window (which must save them back exactly) would not read so.
void TestCli::encodedTexts()
{
    struct Case {
        const char *name;
        QByteArray page;
        // In UTF-16 units, while the next field counts bytes of the page. The table is about the
        // cases where the two differ.
        qint64 length; // of the one anchor
        qint64 size;
        QString text;
        int failed = 0;
    };
    const QByteArray kanji = "\x93\x8C"; // one character, two bytes
    const QByteArray sjis = "<meta charset=shift_jis>";
    // The tags around the text take 14 characters. 14 + 4077 = 4091 is still copied and 14 + 4078
    // = 4092 is not, though in bytes the first is already 14 + 8154. The two escapes of three
    // bytes add to the size alone: 14 + 3 + 2 + 3 = 22 against a length of 15. A character outside
    // the BMP counts two, so 16, for four bytes.
    const std::vector<Case> cases = {
        {"limit in characters", sjis + "<a href=1>" + kanji.repeated(4077) + "</a>", 4091, 14 + 2 * 4077,
         "<a href=1>" + QString(4077, QChar(0x6771)) + "</a>"},
        {"one over the limit", sjis + "<a href=1>" + kanji.repeated(4078) + "</a>", 4092, 14 + 2 * 4078, {}, 1},
        {"bad bytes are U+FFFD", sjis + "<a href=1>\xA0\x81</a>", 16, 16, QStringLiteral("<a href=1>\uFFFD\uFFFD</a>")},
        {"an escape is no character", "<meta charset=iso-2022-jp><a href=1>\x1B$B5~\x1B(B</a>", 15, 22,
         QStringLiteral("<a href=1>\u4EAC</a>")},
        {"a Big5 pair of two code points", "<meta charset=big5><a href=1>\x88\x62</a>", 16, 16,
         QStringLiteral("<a href=1>\u00CA\u0304</a>")},
        {"JIS X 0212 in EUC-JP", "<meta charset=euc-jp><a href=1>\x8F\xB0\xA1</a>", 15, 17,
         QStringLiteral("<a href=1>\u4E02</a>")},
        {"a character outside the BMP", "<meta charset=gb18030><a href=1>\x90\x30\x81\x30</a>", 16, 18,
         QStringLiteral("<a href=1>\U00010000</a>")},
    };
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const Case &c : cases) {
        // The same name for each case, so the page before is replaced.
        const QString path = dir.filePath("page.html");
        QVERIFY(writeFile(path, c.page));
        const Run r = runExtract({"--json", "-a", "page.html"}, dir.path());
        // Also a snippet that is too long leaves the status at 0. The check names the case, which
        // a plain comparison in a loop would not.
        QVERIFY2(r.exitCode == 0, c.name);
        const QJsonObject o = QJsonDocument::fromJson(r.out.split('\n').first()).object();
        QVERIFY2(o["length"].toInteger() == c.length, c.name);
        QVERIFY2(o["size"].toInteger() == c.size, c.name);
        QCOMPARE(o["type"].toString(), c.failed ? QStringLiteral("failed") : QStringLiteral("snippet"));
        if (!c.failed)
            QVERIFY2(o["text"].toString() == c.text, c.name);
        // The plain form writes the file's own bytes.
        const Run plain = runExtract({"-a", "page.html"}, dir.path());
        const qint64 offset = o["offset"].toInteger();
        // Cut from the page by the offset and size that the JSON run gave, so both forms of output
        // are tied to the same bytes.
        QCOMPARE(plain.out, c.failed ? QByteArray() : c.page.mid(offset, c.size) + '\n');
    }
}

// A page in another encoding gives what the same page in UTF-8 gives, but
// for offsets and sizes: lines, lengths, texts, broken tags, with every
// break form and markers that hold breaks.
void TestCli::declaredPagesReadAsTheirUtf8Twins()
{
    // Mixes CR LF, lone CR, lone LF and LF CR with characters of several scripts, and ends in the
    // middle of an anchor to get a broken tag.
    const QString body = QStringLiteral(
        "<p>\u6771\u4EAC<a href=1>\u4EAC\u90FD\r\n\uFF22</a>\r<A HREF=2>\u0416\u0436</a>\n"
        "<li>\u00E9\u00E8</li>\n\r<li>\u4E00\r\n</li>\r\n<b>\u304B\u306A</b>\n<a href=3>\u30BD\\</a>"
        "<img \uFF71\u7AE0>\n<li>\u6771 <a href");
    const std::vector<QByteArray> labels = {"shift_jis", "euc-jp", "gbk", "gb18030", "big5", "euc-kr",
                                            "windows-1251", "iso-2022-jp", "utf-16le"};
    // Two of the pairs hold a line break and one consists of characters outside ASCII, so matching
    // across breaks and by decoded characters is tried in each encoding.
    const QStringList passes = {"-a", "-i", "-p", "<li>", "</li>\r\n", "-p", "\n<", ">", "-p", "\u6771", "\u4EAC"};
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Runs the tool on a page and gives its JSON lines as objects. If the page cannot be written
    // the list is empty, which the check of its size then catches.
    const auto objects = [&](const QByteArray &page, const QStringList &extra) {
        QList<QJsonObject> list;
        if (!writeFile(dir.filePath("page.html"), page))
            return list;
        const Run r = runExtract(QStringList{"--json"} + extra + passes + QStringList{"page.html"}, dir.path());
        for (const QByteArray &line : r.out.split('\n'))
            if (!line.isEmpty())
                list << QJsonDocument::fromJson(line).object();
        return list;
    };
    for (const QByteArray &label : labels) {
        const QString page = "<meta charset=" + QString::fromLatin1(label) + ">" + body;
        const auto encoding = pelmora::encodingForLabel(label);
        QVERIFY(encoding);
        bool ok = false;
        // Not every encoding has all the characters of the body. The twin is therefore decoded
        // back from these bytes and not taken from `page`, so both hold the same text. It keeps
        // the declaration of the other encoding, while its own bytes are UTF-8.
        const QByteArray encoded = pelmora::encodeAll(*encoding, page, &ok);
        // Characters an encoding lacks are written as references in both.
        const QList<QJsonObject> want = objects(pelmora::decodeAll(*encoding, encoded).toUtf8(), {});
        // UTF-16 without a mark is read so only when asked.
        const QList<QJsonObject> got = objects(encoded, label == "utf-16le" ? QStringList{"-E", "utf-16le"} : QStringList());
        // More than 10 objects are asked for, so two empty results cannot pass as equal.
        QVERIFY2(want.size() > 10 && got.size() == want.size(), label.constData());
        for (qsizetype i = 0; i < want.size(); ++i) {
            // Offset, size and encoding are left out, as these rightly differ. A key that an
            // object lacks compares as undefined on both sides, so one list of keys serves all
            // types.
            for (const char *key : {"type", "line", "length", "text", "start", "end", "exported", "failed"})
                QVERIFY2(got[i][key] == want[i][key], qPrintable(QStringLiteral("%1 #%2 %3: %4 / %5")
                                                                    .arg(QString::fromLatin1(label)).arg(i)
                                                                    .arg(QLatin1String(key))
                                                                    .arg(got[i][key].toVariant().toString(),
                                                                         want[i][key].toVariant().toString())));
            if (got[i]["type"] == QStringLiteral("snippet")) {
                QCOMPARE(got[i]["encoding"].toString(), QString::fromLatin1(pelmora::encodingName(*encoding)));
                // The offset and size that could not be compared with the twin are checked here
                // against the encoded page itself.
                const QByteArray raw = encoded.mid(got[i]["offset"].toInteger(), got[i]["size"].toInteger());
                // The pair of two ideographs can start inside a two-byte run, behind the escape
                // that opened it. Cut out, its bytes would be read as ASCII.
                if (*encoding != pelmora::Encoding::Iso2022Jp) // a part of it is no text of its own
                    QCOMPARE(pelmora::decodeAll(*encoding, raw), got[i]["text"].toString());
            }
        }
    }
}

// A page large enough to be read in parts by several threads gives the
// same output with one thread and with several.
void TestCli::largeEncodedPage()
{
    QByteArray page = "<html><head><meta charset=\"Shift_JIS\"></head>\n";
    // At least 3 MiB. The numbers in text and link make each line different, so a part that is
    // lost, doubled or misplaced shows in the comparison.
    for (int i = 0; page.size() < 3 << 20; ++i)
        page += "<p>\x93\x8C\x8B\x9E " + QByteArray::number(i) + " <a href=\"" + QByteArray::number(i)
                + "\">\x83\x5C\x82\x61</a><img \x83\x5C>\n";
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("big.html"), page));
    const Run one = runExtract({"-j", "1", "-ai", "-b", "big.html"}, dir.path());
    const Run four = runExtract({"-j", "4", "-ai", "-b", "big.html"}, dir.path());
    QCOMPARE(one.exitCode, 0);
    // Compared with one thread and then, for the first snippet, with the page, so a fault common
    // to both runs would show as well.
    QCOMPARE(four.out, one.out);
    QVERIFY(one.out.startsWith(QByteArray::number(page.indexOf("<a href")) + ":<a href=\"0\">\x83\x5C\x82\x61</a>\n"));
    const Run json = runExtract({"-j", "4", "--json", "-i", "big.html"}, dir.path());
    QVERIFY(json.out.startsWith("{\"type\":\"snippet\""));
    // JSON gives the text in UTF-8: the two bytes 83 5C have become U+30BD. Its trail byte must
    // not be taken for a backslash that needs an escape.
    QVERIFY(json.out.contains(",\"encoding\":\"Shift_JIS\",\"text\":\"<img \u30BD>\"}"));

    // Megabytes with no byte where decoding could begin anew are read in
    // order, in parts of bounded size.
    const QByteArray dense = "<meta charset=shift_jis><a href=1>" + QByteArray("\x93\x8C\x83\x5C").repeated(1 << 20)
                             + "</a><b>\x8B\x9E</b>";
    QVERIFY(writeFile(dir.filePath("dense.html"), dense));
    for (const char *threads : {"1", "4"}) {
        const Run r = runExtract({"-j", threads, "-a", "-p", "<b>", "</b>", "dense.html"}, dir.path());
        QCOMPARE(r.out, QByteArray("<b>\x8B\x9E</b>\n"));
        // The short pair behind the long run is copied, and the anchor that spans the run is
        // counted as failed. The messages hold no broken tag.
        QCOMPARE(r.err, totals(1, 1));
        // The anchor too long to copy, begun megabytes before its end.
        const Run json = runExtract({"-j", threads, "--json", "-a", "dense.html"}, dir.path());
        const QJsonObject o = QJsonDocument::fromJson(json.out.split('\n').first()).object();
        QCOMPARE(o["type"].toString(), QStringLiteral("failed"));
        QCOMPARE(o["offset"].toInteger(), dense.indexOf("<a href"));
        QCOMPARE(o["size"].toInteger(), dense.indexOf("<b>") - dense.indexOf("<a href"));
        // The run is 4 MiB of two-byte characters, so the length is 10 + 2097152 + 4, while the
        // size above counts the bytes.
        QCOMPARE(o["length"].toInteger(), 10 + 2 * (1 << 20) + 4); // two characters in each four bytes
    }
}

void TestCli::custom_data()
{
    // The content of the settings file. Empty means that no file is made, and a few words in angle
    // brackets stand for something else than a file; custom() knows them. SETTINGS in the messages
    // is replaced there by the path.
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    const QStringList custom{"--custom", "page.html"};
    // The page: <li>1</li> <img 2> <a href=3>3</a> <td>4</td> <b>5</b>
    QTest::newRow("nothing stored: anchors and images")
        << QByteArray() << custom << QByteArray("<a href=3>3</a>\n<img 2>\n") << totals(2, 0) << 0;
    // The keys stand in another order than the passes, and the output follows the passes. Cells,
    // list items and images are on, anchors are switched off.
    QTest::newRow("Result is not looked at, order is fixed")
        << QByteArray("[Custom]\nResult=0\nAnchors=0\nCells=1\nLineItems=1\nImages=1\n") << custom
        << QByteArray("<img 2>\n<li>1</li>\n<td>4</td>\n") << totals(3, 0) << 0;
    // Section and key names are found in small letters too. The stored anchors=0 does not take
    // back the -a of the command line, and the pair from the command line runs after the stored
    // one though it is given first.
    QTest::newRow("the user's pair after the fixed ones, --pair last")
        << QByteArray("[custom]\nanchors=0\nimages=0\ninclude=1\nstart=<b>\nclose=</b>\n")
        << QStringList{"-p", "<td", "</td>", "--custom", "-a", "page.html"}
        << QByteArray("<a href=3>3</a>\n<b>5</b>\n<td>4</td>\n") << totals(3, 0) << 0;
    // The anchors are chosen by -a and, as nothing is stored for them, by the default of --custom.
    QTest::newRow("a fixed pass chosen twice runs once")
        << QByteArray("[Custom]\nImages=0\n") << QStringList{"-a", "--custom", "page.html"}
        << QByteArray("<a href=3>3</a>\n") << totals(1, 0) << 0;
    // As the window's Custom Export: the dialog's own pair runs even where
    // it is a fixed pair.
    QTest::newRow("the user's pair equal to a fixed one runs as well")
        << QByteArray("[Custom]\nImages=0\nInclude=1\nStart=<a href\nClose=</a>\n")
        << QStringList{"-a", "--custom", "page.html"} << QByteArray("<a href=3>3</a>\n<a href=3>3</a>\n")
        << totals(2, 0) << 0;
    // With both fixed passes off and the pair left out, there is nothing to run. This is no usage
    // error: the run succeeds with empty totals.
    QTest::newRow("the pair is not loaded without Include")
        << QByteArray("[Custom]\nAnchors=0\nImages=0\nStart=<b>\nClose=</b>\n") << custom
        << QByteArray() << totals(0, 0) << 0;
    // The value is text with a type in front and not a plain number, and the run stops instead of
    // taking the default.
    QTest::newRow("a typed value")
        << QByteArray("[Custom]\nImages=dword:00000001\n") << custom << QByteArray()
        << QByteArray("pelmora-extract: Invalid data type for 'Images' (settings file SETTINGS)\n") << 2;

    // A settings file that cannot be read stops the run (the window reads the defaults).
    const auto unreadable = [&](const char *row, const char *kind, const char *reason) {
        QTest::newRow(row) << QByteArray(kind) << custom << QByteArray()
                           << "pelmora-extract: cannot read the settings file SETTINGS: " + QByteArray(reason) + "\n"
                           << 2;
    };
    // The first of the special settings. For each the run has to end with a reason, and for the
    // pipe without waiting for a writer.
    unreadable("settings file is a folder", "<folder>", "Is a directory");
#ifdef Q_OS_UNIX
    unreadable("settings file is a pipe", "<fifo>", "not a regular file");
    unreadable("settings file is a device", "<device>", "not a regular file");
    unreadable("settings file without read permission", "<unreadable>", "Permission denied");
#endif
}

void TestCli::custom()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("page.html"), "<li>1</li> <img 2> <a href=3>3</a> <td>4</td> <b>5</b>"));
    // In the rows where nothing is stored this path stays without a file, and the tool is pointed
    // at it all the same.
    QString settingsPath = dir.filePath("Pelmora.conf");
    RunOptions options;
    if (settings == "<folder>") {
        QVERIFY(QDir().mkpath(settingsPath));
#ifdef Q_OS_UNIX
    } else if (settings == "<fifo>") {
        QCOMPARE(::mkfifo(QFile::encodeName(settingsPath).constData(), 0600), 0);
    } else if (settings == "<device>") {
        // /dev/null can be opened and read as empty, so it tells a check of the kind of file from
        // a failed read.
        settingsPath = QStringLiteral("/dev/null");
    } else if (settings == "<unreadable>") {
        if (!testsupport::permissionsCanBeTried())
            QSKIP("root reads through the permissions, and there is no other user");
        QVERIFY(writeFile(settingsPath, "[Custom]\n"));
        QVERIFY(testsupport::giveToOtherUser(dir.path()));
        // Writable but not readable, even by its owner. The run has to be made by a user whom this
        // binds.
        QCOMPARE(::chmod(QFile::encodeName(settingsPath).constData(), 0200), 0);
        options.unprivileged = true;
#endif
    } else if (!settings.isEmpty()) {
        QVERIFY(writeFile(settingsPath, settings));
    }
    // Set in each row, so the settings of whoever runs the test have no part in it.
    options.settings = settingsPath;

    const Run r = runExtract(args, dir.path(), options);
    QTEST(r.out, "out");
    // replace() works on the local copy of the column, with the path in the bytes the tool prints.
    QCOMPARE(r.err, err.replace("SETTINGS", settingsPath.toLocal8Bit()));
    QTEST(r.exitCode, "exitCode");
}

void TestCli::outputFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("page.html"), "<img 1>\r\n<img 2>"));
    // 100 bytes against the 16 of the new output: written over without cutting, the old end would
    // still be there.
    QVERIFY(writeFile(dir.filePath("out.txt"), QByteArray(100, 'o'))); // longer than the new content

    Run r = runExtract({"-i", "-o", "out.txt", "page.html"}, dir.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray());
    // The totals go to standard error also when the snippets go to a file, and standard output
    // stays empty.
    QCOMPARE(r.err, totals(2, 0));
    QCOMPARE(readFile(dir.filePath("out.txt")), QByteArray("<img 1>\n<img 2>\n"));

    r = runExtract({"--crlf", "--output=b.txt", "-i", "page.html"}, dir.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readFile(dir.filePath("b.txt")), QByteArray("<img 1>\r\n<img 2>\r\n"));

    // The value may stand directly behind -o. The folder none does not exist, and the tool does
    // not create it.
    r = runExtract({"-i", "-onone/c.txt", "page.html"}, dir.path());
    QCOMPARE(r.exitCode, 2);
#ifdef Q_OS_WIN
    QCOMPARE(r.err, QByteArray("pelmora-extract: Cannot create file none/c.txt: Path not found\n")); // the system's own words
#else
    QCOMPARE(r.err, QByteArray("pelmora-extract: Cannot create file none/c.txt: No such file or directory\n"));
#endif
}

void TestCli::outputNamedLikeAnInput()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray page = "<img 1>";
    QVERIFY(writeFile(dir.filePath("page.html"), page));
    // The two names differ as text, so comparing the arguments would not find the clash.
    const Run r = runExtract({"-i", "-o", "./page.html", "page.html"}, dir.path());
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, QByteArray("pelmora-extract: the output file ./page.html is also an input file\n"));
    QCOMPARE(readFile(dir.filePath("page.html")), page);
}

// The same file under another name, or standard output that is an input:
// refused before anything is read or written.
void TestCli::outputIsAnInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stdoutFile");
    QTest::addColumn<QByteArray>("err");

    const QByteArray linked = "pelmora-extract: the output file l.html is also an input file\n";
    QTest::newRow("hard link") << QStringList{"-a", "in.html", "-o", "l.html"} << QString() << linked;
#ifdef Q_OS_UNIX // Windows's links of the kind are shortcuts, files of their own
    QTest::newRow("symbolic link") << QStringList{"-a", "in.html", "-o", "s.html"} << QString()
                                   << QByteArray("pelmora-extract: the output file s.html is also an input file\n");
#endif
    // The clash is with the second input, so each input has to be compared and not just the first.
    QTest::newRow("second input is the output")
        << QStringList{"-a", "other.html", "l.html", "--output=in.html"} << QString()
        << QByteArray("pelmora-extract: the output file in.html is also an input file\n");
    // Standard output has no name to show, so the message names the input instead.
    QTest::newRow("standard output") << QStringList{"-a", "other.html", "l.html"} << "in.html"
                                     << QByteArray("pelmora-extract: the input file l.html is also the standard output\n");
}

void TestCli::outputIsAnInput()
{
    QFETCH(QStringList, args);
    QFETCH(QString, stdoutFile);
    QFETCH(QByteArray, err);

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("in.html"), Page));
    QVERIFY(writeFile(dir.filePath("other.html"), "<a href=3>three</a>"));
    QVERIFY(hardLink(dir.filePath("in.html"), dir.filePath("l.html")));
#ifdef Q_OS_UNIX
    QVERIFY(QFile::link("in.html", dir.filePath("s.html")));
#endif
    // Taken before the run, to show afterwards that no file was added or lost.
    const QStringList names = listing(dir.path());

    RunOptions options;
    if (!stdoutFile.isEmpty())
        options.stdoutFile = dir.filePath(stdoutFile);
    // in.html reaches the tool under a different name in each row, or as its standard output. Its
    // content is checked afterwards as well as the message.
    const Run r = runExtract(args, dir.path(), options);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, err);
    QCOMPARE(readFile(dir.filePath("in.html")), Page);
    QCOMPARE(listing(dir.path()), names);
}

#ifndef _WIN32
void TestCli::outputKeepsItsFile_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("mode kept") << "mode";
    QTest::newRow("another user's file keeps its owner") << "owner";
    QTest::newRow("hard link: both names written, one file") << "hard link";
    QTest::newRow("symbolic link stays a link") << "symbolic link";
}

// -o replaces its file whole and keeps it the same file: owner, group,
// mode and hard links; nothing is left beside it.
void TestCli::outputKeepsItsFile()
{
    QFETCH(QString, layout);
    QTemporaryDir dir;
    const QString out = dir.filePath("out.txt");
    QVERIFY(writeFile(dir.filePath("page.html"), Page));
    QVERIFY(writeFile(out, OldOutput));
    // A mode that a newly created file would hardly get by itself, so a file made anew without
    // copying it shows.
    QCOMPARE(::chmod(QFile::encodeName(out).constData(), 0640), 0);
    // Only root can give a file away, so the row is skipped for others. The output then belongs to
    // a user who is not the one running the tool.
    if (layout == u"owner") {
        const auto user = testsupport::otherUser();
        if (!testsupport::runsAsRoot() || !user)
            QSKIP("needs root and a second user to give the file away");
        QCOMPARE(::chown(QFile::encodeName(out).constData(), user->uid, user->gid), 0);
    } else if (layout == u"hard link") {
        QCOMPARE(::link(QFile::encodeName(out).constData(), QFile::encodeName(dir.filePath("o2.txt")).constData()), 0);
    } else if (layout == u"symbolic link") {
        QVERIFY(QFile::link("out.txt", dir.filePath("link.txt")));
    }
    const QStringList names = listing(dir.path());
    // Owner, group, mode and inode before the run. They are read from out.txt itself, also in the
    // row that writes through the link.
    const struct stat before = statOf(out);

    const QString target = layout == u"symbolic link" ? QStringLiteral("link.txt") : QStringLiteral("out.txt");
    const Run r = runExtract({"-a", "-i", "-o", target, "page.html"}, dir.path());
    QCOMPARE(r.err, totals(2, 0));
    QCOMPARE(r.exitCode, 0);

    // Anchors come before images, the reverse of their order in the page.
    const QByteArray expected = "<a href=2>two</a>\n<img 1>\n";
    QCOMPARE(readFile(out), expected);
    QCOMPARE(listing(dir.path()), names);
    const struct stat after = statOf(out);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    // The inode has to stay only here: a new file put in the old one's place would leave the
    // second name with the old content.
    if (layout == u"hard link") {
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(readFile(dir.filePath("o2.txt")), expected);
    }
    if (layout == u"symbolic link")
        QVERIFY(QFileInfo(dir.filePath("link.txt")).isSymLink());
}

void TestCli::outputFailureKeepsOldFile_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("err");

    // "File too large" is the system's text for a write past the file size limit, which takes the
    // part of the full disk.
    QTest::newRow("disk full") << "full" << "out.txt" << QByteArray("pelmora-extract: Cannot write file out.txt: File too large\n");
    QTest::newRow("disk full, hard link") << "full, hard link" << "out.txt"
                                          << QByteArray("pelmora-extract: Cannot write file out.txt: File too large\n");
    // The file itself could be written, but not replaced, as nothing can be created beside it. The
    // message thus speaks of creating.
    QTest::newRow("writable file in a read-only folder")
        << "read-only folder" << "ro/out.txt" << QByteArray("pelmora-extract: Cannot create file ro/out.txt: Permission denied\n");
}

// A write that cannot be made leaves the old output as it was, and nothing
// beside it.
void TestCli::outputFailureKeepsOldFile()
{
    QFETCH(QString, layout);
    QFETCH(QString, target);
    QFETCH(QByteArray, err);
    const bool readOnly = layout == u"read-only folder";
    if (readOnly && !testsupport::permissionsCanBeTried())
        QSKIP("needs a user whom permissions bind");

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("ro"));
    QByteArray page;
    // More than 1 MiB of images, which are all written out again, so the output goes well past the
    // 64 KiB allowed.
    for (int i = 0; page.size() < (1 << 20); ++i)
        page += "<img " + QByteArray::number(i) + ">\n";
    QVERIFY(writeFile(dir.filePath("page.html"), page));
    const QString out = dir.filePath(target);
    QVERIFY(writeFile(out, OldOutput));
    if (layout == u"full, hard link")
        QCOMPARE(::link(QFile::encodeName(out).constData(), QFile::encodeName(dir.filePath("o2.txt")).constData()), 0);
    RunOptions options;
    if (readOnly) {
        // The files are given away before the folder loses its write permission, and the tool then
        // runs as their owner.
        QVERIFY(testsupport::giveToOtherUser(dir.path()));
        QCOMPARE(::chmod(QFile::encodeName(dir.filePath("ro")).constData(), 0555), 0);
        options.unprivileged = true;
    }
    // Both folders are listed after the preparation, so that a temporary file left in either
    // shows.
    const QStringList names = listing(dir.path());
    const QStringList inside = listing(dir.filePath("ro"));

    Run r;
    {
        // The limit lives in this block alone. It has to be lifted before the checks, and the page
        // above, larger than the limit, had to be written before it.
        std::optional<FileSizeLimit> limit;
        if (!readOnly)
            limit.emplace(64 << 10);
        r = runExtract({"-i", "-o", target, "page.html"}, dir.path(), options);
    }
    ::chmod(QFile::encodeName(dir.filePath("ro")).constData(), 0755);
    QCOMPARE(r.err, err);
    QCOMPARE(r.exitCode, 2);
    // Also with a second hard link the old content is whole, so the output was not written into
    // the file bit by bit.
    QCOMPARE(readFile(out), OldOutput);
    QCOMPARE(listing(dir.path()), names);
    QCOMPARE(listing(dir.filePath("ro")), inside);
}

void TestCli::signalKeepsOldOutput_data()
{
    // Four of the signals can be caught by the tool, so it can clean up. SIGKILL cannot, and has
    // an expectation of its own below.
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGPIPE") << int(SIGPIPE);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGKILL: the temporary file may stay") << int(SIGKILL);
}

// A run stopped by a signal while its output is being made: the old output
// stays whole and, but after SIGKILL, nothing is left beside it. The input
// is a pipe nobody writes to, so the run waits for it with its temporary
// output open.
void TestCli::signalKeepsOldOutput()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("out.txt"), OldOutput));
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600), 0);
    const QStringList names = listing(dir.path());

    bool sawTemporary = false;
    // Polls the folder every 5 ms until the temporary output is there and sends the signal then;
    // sent earlier, it could end the tool before there was anything to clean up. After 30 seconds
    // it is sent in any case, so the run ends and the check below fails.
    const Run r = runExtract({"-a", "-o", "out.txt", "pipe"}, dir.path(), {}, [&](QProcess &p) {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && !sawTemporary) {
            for (const QString &name : listing(dir.path()))
                sawTemporary = sawTemporary || name.startsWith(".out.txt.pelmora-");
            QThread::msleep(5);
        }
        ::kill(pid_t(p.processId()), signal);
    });
    QVERIFY(sawTemporary);
    // A process ended by a signal has no normal exit, which runExtract turns into -1. A tool that
    // caught the signal and left with a status would not pass.
    QCOMPARE(r.exitCode, -1); // ended by the signal
    QCOMPARE(readFile(dir.filePath("out.txt")), OldOutput);
    QStringList left = listing(dir.path());
    // Exactly one file may be left. Its name is the 17 characters of the prefix and 6 more, which
    // makes 23; any other name stays in the list and fails the comparison.
    if (signal == SIGKILL) {
        QCOMPARE(left.size(), names.size() + 1);
        left.removeIf([](const QString &n) { return n.startsWith(".out.txt.pelmora-") && n.size() == 23; });
    }
    QCOMPARE(left, names);
}

#endif

void TestCli::helpAndVersion()
{
    // Needs no input and no pass, and goes to standard output with status 0, unlike the hint after
    // a usage error.
    Run r = runExtract({"--help"}, QDir::currentPath());
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.startsWith("Usage: pelmora-extract [options] [FILE...]\n"));
    QVERIFY(r.out.contains("--list-items"));
    QVERIFY(r.out.contains("\nExamples:\n"));
    QVERIFY(!r.out.contains('\r')); // LF breaks on every platform
#ifdef _WIN32
    QVERIFY(r.out.contains("in the registry key\n                          "
                           "HKEY_CURRENT_USER\\Software\\Quorvane\\Pelmora\n"));
#else
    QVERIFY(r.out.contains("(the settings file; see PELMORA_SETTINGS)\n"));
#endif
    QCOMPARE(r.err, QByteArray());

    for (const char *option : {"--version", "-V"}) {
        r = runExtract({option}, QDir::currentPath());
        QCOMPARE(r.exitCode, 0);
        // The version is a macro that holds a literal, so the three pieces are joined when
        // compiling.
        QCOMPARE(r.out, QByteArray("pelmora-extract " PELMORA_VERSION "\n"));
    }
}

#ifndef _WIN32
// Every option of --help is in the manual page and the completion, the page
// reads without groff warnings, and the completion offers the options.
void TestCli::manualAndCompletion()
{
    // The path is taken from the test data folder, so the texts of the source tree are checked and
    // not installed ones.
    const QString packaging = QDir::cleanPath(QStringLiteral(PELMORA_TEST_DATA "/../../packaging"));
    const QString manPath = packaging + "/man/pelmora-extract.1";
    const QString completionPath = packaging + "/completion/pelmora-extract";
    const QByteArray man = readFile(manPath);
    const QByteArray completion = readFile(completionPath);

    const Run help = runExtract({"--help"}, QDir::currentPath());
    // Two spaces, perhaps a short option with a comma, then the long one: "  -a, --anchors" gives
    // a and anchors. Without a short option the first capture is missing. Multiline mode lets ^
    // match at each line of the help.
    const QRegularExpression option(QStringLiteral("^  (?:-(\\S), )?\\s*--([a-z-]+)"),
                                    QRegularExpression::MultilineOption);
    int options = 0;
    for (auto it = option.globalMatch(QString::fromUtf8(help.out)); it.hasNext(); ++options) {
        const QRegularExpressionMatch m = it.next();
        // Changed in place by the next statement, as the manual writes a hyphen as \-. The later
        // checks therefore take the name from the match again.
        QByteArray longName = m.captured(2).toLatin1();
        QVERIFY2(man.contains("\\-\\-" + longName.replace("-", "\\-")), longName.constData());
        QVERIFY2(completion.contains("--" + m.captured(2).toLatin1()), longName.constData());
        if (m.hasCaptured(1)) {
            const QByteArray shortName = m.captured(1).toLatin1();
            QVERIFY2(man.contains(".BR \\-" + shortName + " \", \" \\-\\-"), shortName.constData());
            QVERIFY2(completion.contains("-" + shortName + " --" + m.captured(2).toLatin1()), shortName.constData());
        }
    }
    // Has to be raised with each new option. It also guards the loop itself: if the layout of the
    // help changed and the pattern matched nothing, no check above would run.
    QCOMPARE(options, 29);

    // The manual quotes the tool's own texts.
    QVERIFY(man.contains(": " + pelmora::BrokenTagText.toUtf8() + '"'));
    // Splitting the text at its two zeros leaves the words around the numbers, which the manual
    // sets in bold between the placeholders.
    const QStringList counts = pelmora::countsText(0, 0).split(u'0');
    QVERIFY(man.contains(QStringLiteral(".BI \"%1\" N \"%2\" M").arg(counts[0], counts[1]).toUtf8()));
    // The manuals state the limit the engine keeps.
    const QByteArray window = readFile(packaging + "/man/pelmora.1.in");
    for (const QByteArray &page : {man, window}) {
        // The first length that is refused has to be stated, one more than the longest that is
        // copied.
        QVERIFY(page.contains(QByteArray::number(pelmora::MaxSnippetLength + 1) + " characters"));
        // Finds any length from 4000 to 4099 in the text, so a number left from another limit
        // shows even where the right one is stated too.
        const QRegularExpression limit(QStringLiteral("\\b40\\d\\d characters"));
        for (auto it = limit.globalMatch(QString::fromUtf8(page)); it.hasNext();) {
            const int n = it.next().captured().left(4).toInt();
            QVERIFY2(n == pelmora::MaxSnippetLength || n == pelmora::MaxSnippetLength + 1, qPrintable(QString::number(n)));
        }
    }

    QProcess groff;
    // -ww turns all warnings on and -z suppresses the formatted page, so what is left on standard
    // error is a complaint.
    groff.start(QStringLiteral("groff"), {"-man", "-ww", "-z", manPath});
    // Also false when groff could not be started. The skip ends the function, so the completion
    // below is not tried either.
    if (!groff.waitForFinished())
        QSKIP("no groff");
    QCOMPARE(groff.readAllStandardError(), QByteArray());
    QCOMPARE(groff.exitCode(), 0);

    const QString bashCompletion = QStringLiteral("/usr/share/bash-completion/bash_completion");
    if (!QFile::exists(bashCompletion))
        QSKIP("no bash-completion");
    QProcess bash;
    // Sets the variables that bash itself would set for a line ending in --li, calls the
    // completion function and prints its offers. COMP_CWORD counts from 0, so 1 is the word being
    // completed.
    bash.start(QStringLiteral("bash"),
               {"-c", QStringLiteral(". %1; . %2; COMP_WORDS=(pelmora-extract --li); COMP_CWORD=1; "
                                     "COMP_LINE='pelmora-extract --li'; COMP_POINT=${#COMP_LINE}; "
                                     "_pelmora_extract; echo \"${COMPREPLY[*]}\"")
                         .arg(bashCompletion, completionPath)});
    QVERIFY(bash.waitForFinished());
    // The two options that begin with --li, and nothing else.
    QCOMPARE(bash.readAllStandardOutput(), QByteArray("--list-items --line-number\n"));
}
#endif

// Many files of every kind, read by several threads: the same output, the
// same messages in the same order, as with one.
void TestCli::threadsGiveTheSameOutput()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Options first; the loop appends the files behind them in the order in which the output has
    // to come.
    QStringList args{"-a", "-i", "-p", "<b", "</b>"};
    for (int i = 0; i < 60; ++i) {
        QByteArray page;
        // From one to seven groups a page, with anchors up to 300 letters long and a line break
        // inside each <b> element, so the pages differ in size and take different times.
        for (int k = 0; k <= i % 7; ++k)
            page += "<p><a href=" + QByteArray::number(i) + ">" + QByteArray(k * 50, 'x') + "</a><img "
                    + QByteArray::number(k) + "><b>\r\n" + QByteArray::number(k) + "</b>\n";
        // Pages 3, 14, 25 and so on end in a broken tag, so messages come from many threads.
        if (i % 11 == 3)
            page += "<a href=broken>";
        // Repeated until it passes 2 MiB.
        if (i == 17) // large enough to be streamed, not held
            page = page.repeated(1 + (2 << 20) / int(page.size()));
        // The byte 80 undoes the UTF-8 that the mark announces, so this page is decoded as
        // windows-1252.
        if (i == 29)
            page = "\xEF\xBB\xBF" + page + "\x80";
        // Pages 8, 28 and 48 pass 300 KiB.
        if (i % 20 == 8) // small, but gives more than a worker's report holds
            page = page.repeated(1 + (300 << 10) / int(page.size()));
        const QString name = QStringLiteral("p%1.html").arg(i);
        QVERIFY(writeFile(dir.filePath(name), page));
        args << name;
        // Missing files stand between the others, so their messages have to be put in order with
        // those about broken tags.
        if (i % 13 == 5)
            args << QStringLiteral("missing%1.html").arg(i);
    }
    // Plain output, JSON, and the form with all prefixes and NUL ends. Line numbers and offsets
    // must not depend on how the work was divided.
    for (const QStringList &form : {QStringList(), QStringList{"--json"}, QStringList{"-nbH0"}}) {
        const Run one = runExtract(QStringList{"-j", "1"} + form + args, dir.path());
        // The missing files give 2, which outranks the 1 of the broken tags.
        QCOMPARE(one.exitCode, 2);
        QVERIFY(one.out.size() > (1 << 20));
        // With 64 threads there are more than the machine may have and about as many as files.
        for (const char *threads : {"-j2", "--threads=7", "-j64"}) {
            const Run many = runExtract(QStringList{threads} + form + args, dir.path());
            QCOMPARE(many.exitCode, one.exitCode);
            QVERIFY2(many.out == one.out, qPrintable(threads + form.join(u' ')));
            QCOMPARE(many.err, one.err);
        }
    }
}

// -j N runs at most N threads (the one that writes among them), while small
// files, a large one's segments and a decoded one's blocks all want them:
// sampled from the system's count while the tool runs.
void TestCli::threadsNoMoreThanAsked()
{
    // The highest number asked for below is 4. With fewer cores the tool would stay under it by
    // itself and the check would show nothing.
    if (QThread::idealThreadCount() < 4)
        QSKIP("fewer than four cores: -j4 is cut to the cores");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList inputs;
    for (int i = 0; i < 400; ++i) {
        const QString name = QStringLiteral("s%1.html").arg(i);
        QVERIFY(writeFile(dir.filePath(name), Page));
        inputs << name;
        // Four times, at 50, 150, 250 and 350, a large page and one that has to be decoded come
        // between small ones, so the different uses of threads meet in one run.
        if (i % 100 == 50) { // large ones among them, read in their turn
            const QString large = QStringLiteral("l%1.html").arg(i);
            QVERIFY(writeFile(dir.filePath(large), Page.repeated(200000)));
            const QString decoded = QStringLiteral("d%1.html").arg(i);
            QVERIFY(writeFile(dir.filePath(decoded), "<meta charset=shift_jis>" + Page.repeated(100000)));
            inputs << large << decoded;
        }
    }
    for (const int threads : {3, 4}) {
        // A thread of the test samples while this one reads the output.
        std::atomic<int> most{0};
        // Stays false where no sample could be taken, which leads to a skip and not to a failure
        // on a count of 0.
        std::atomic<bool> looked{false}; // the system tells its threads in /proc (not under Wine)
        std::thread sampler;
        // All five fixed passes, to keep the tool busy long enough to be sampled.
        const Run r = runExtract(QStringList{"-j", QString::number(threads), "-a", "-i", "-l", "-r", "-c"} + inputs,
                                 dir.path(), {}, [&](QProcess &p) {
                                     // The process number is copied, as the QProcess is in use by
                                     // the waiting thread. The two counters are taken by reference
                                     // and outlive the sampler, which is joined below.
                                     sampler = std::thread([&most, &looked, pid = p.processId()] {
                                         // The names start with a line break, so that "Threads:"
                                         // is found at the start of a line only. A missing field
                                         // gives -1, which neither matches the parent's number nor
                                         // raises the maximum.
                                         const auto field = [](const QByteArray &text, const char *name) {
                                             const qsizetype at = text.indexOf(name);
                                             const qsizetype from = at + qsizetype(qstrlen(name));
                                             return at < 0 ? -1 : text.mid(from, text.indexOf('\n', from) - from)
                                                                      .trimmed().toLongLong();
                                         };
                                         // The entry disappears with the process, and the loop
                                         // then ends because the file cannot be opened.
                                         QFile status(QStringLiteral("/proc/%1/status").arg(pid));
                                         // Until it ends (a zombie's state is Z); only the tool's
                                         // entry counts (under Wine the number is no Linux one).
                                         while (status.open(QIODevice::ReadOnly)) {
                                             const QByteArray text = status.readAll();
                                             status.close();
                                             // The number of the parent shows that the entry is
                                             // the tool's: its parent is this test process.
                                             if (text.contains("\nState:\tZ")
                                                 || field(text, "\nPPid:") != QCoreApplication::applicationPid())
                                                 break;
                                             looked = true;
                                             // The highest count seen. A short peak between two
                                             // samples can be missed, so the check is one of
                                             // samples and not of each moment.
                                             most = std::max(most.load(), int(field(text, "\nThreads:")));
                                         }
                                     });
                                 });
        // Before anything is checked: a failed check leaves the function, and destroying a thread
        // that is not joined ends the program.
        sampler.join();
        QCOMPARE(r.exitCode, 0);
        if (!looked)
            QSKIP("no /proc entry for the tool to count its threads in");
        // The sanitizers may keep a thread of their own.
        QVERIFY2(most >= 2 && most <= threads + 1,
                 qPrintable(QStringLiteral("-j%1: %2 threads").arg(threads).arg(most.load())));
    }
}

// Inputs that cannot be read twice, or never end: each is read once, in
// bounded memory, and a failure names the input and the reason.
enum class Feed { File, Fifo, StandardInput, FileSizeLimit };

void TestCli::hostileInputs_data()
{
    // Holds a Feed as a plain int, which the table takes without registering the type; the test
    // turns it back.
    QTest::addColumn<int>("feed");
    QTest::addColumn<QByteArray>("content"); // of page.html, the FIFO or standard input
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    // A little over 3 MiB, each link with the page's size so far as its number, so no two anchors
    // are alike.
    QByteArray big; // several blocks of the reader
    while (big.size() < 3 * 1024 * 1024 + 100)
        big += "<p><a href=" + QByteArray::number(big.size()) + ">x</a></p>\n";
    // An anchor that is never closed, at the very end, behind all the line breaks. The broken tag
    // is thus on line `lines` + 1, and finding it takes the whole input.
    big += "<a href=end>";
    // The expected output by a simple search of its own. For the last anchor no end is found, so
    // it is left out, just as the tool does not write it.
    QByteArray bigOut;
    for (qsizetype at = big.indexOf("<a href"); at >= 0; at = big.indexOf("<a href", at + 1)) {
        const qsizetype end = big.indexOf("</a>", at);
        if (end > 0)
            bigOut += big.mid(at, end + 4 - at) + "\n";
    }
    const int lines = int(big.count('\n'));
    const QByteArray anchor = "<a href=9>f</a>";

#ifdef Q_OS_UNIX
    // The content can be read once only, and the end of the input comes when the writer closes its
    // side.
    QTest::newRow("FIFO whose writer has finished") << int(Feed::Fifo) << anchor << QStringList{"-a", "ff"}
                                                    << anchor + "\n" << totals(1, 0) << 0;
    QTest::newRow("FIFO of several blocks")
        << int(Feed::Fifo) << big << QStringList{"-a", "ff"} << bigOut
        << QStringLiteral("pelmora-extract: ff:%1: An error occurred, possibly due to a broken tag\n").arg(lines + 1).toUtf8()
               + totals(int(bigOut.count('\n')), 0)
        << 1;
#endif
    QTest::newRow("standard input") << int(Feed::StandardInput) << anchor + "<a href=2>" << QStringList{"-a", "-"}
                                    << anchor + "\n"
                                    << QByteArray("pelmora-extract: (standard input):1: An error occurred, possibly due to a broken tag\n")
                                           + totals(1, 0)
                                    << 1;
    // The second pass needs the input from its start again, which standard input cannot give, so
    // it has to come from a copy. The pair gives <p><a once for each paragraph, so the totals are
    // twice the number of anchors.
    QTest::newRow("standard input of several blocks, two passes")
        << int(Feed::StandardInput) << big << QStringList{"-a", "-p", "<p>", "<a", "-"}
        << bigOut + QByteArray("<p><a\n").repeated(int(bigOut.count('\n')))
        << QStringLiteral("pelmora-extract: (standard input):%1: An error occurred, possibly due to a broken tag\n").arg(lines + 1).toUtf8()
               + totals(2 * int(bigOut.count('\n')), 0)
        << 1;
#ifdef Q_OS_UNIX
    // The copy of a never-ending input stops at the file size limit.
    QTest::newRow("/dev/zero until the copy cannot grow")
        << int(Feed::FileSizeLimit) << QByteArray() << QStringList{"-a", "/dev/zero"} << QByteArray()
        << QByteArray("pelmora-extract: Cannot copy /dev/zero to a temporary file in TMP: File too large\n") << 2;
#endif
    // A UTF-8 mark with bytes behind it that are no UTF-8: all of it is
    // Windows-1252, so each byte is a character.
    QTest::newRow("UTF-8 mark before bad bytes")
        << int(Feed::File) << QByteArray("\xEF\xBB\xBF<a href=1>") + QByteArray(5000, '\x80') + "</a>"
        << QStringList{"-a", "page.html"} << QByteArray() << totals(0, 1) << 0;
    // 2000 letters of two bytes: 4000 bytes between the tags but only 2014 characters with them,
    // well under the limit. The mark is not written.
    QTest::newRow("UTF-8 mark before valid bytes")
        << int(Feed::File) << QByteArray("\xEF\xBB\xBF<a href=1>") + QByteArray(2000, 'y').replace("y", "\xC3\xA9") + "</a>"
        << QStringList{"-a", "page.html"} << QByteArray("<a href=1>") + QByteArray(2000, 'y').replace("y", "\xC3\xA9") + "</a>\n"
        << totals(1, 0) << 0;
}

void TestCli::hostileInputs()
{
    QFETCH(int, feed);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A temporary folder for this run alone, so the check at the end can tell whether the tool
    // left a copy behind.
    const QString tmp = dir.filePath("tmp");
    QVERIFY(QDir().mkpath(tmp));
    const QByteArray fifo = QFile::encodeName(dir.filePath("ff"));
    if (Feed(feed) == Feed::File)
        QVERIFY(writeFile(dir.filePath("page.html"), content));
#ifdef Q_OS_UNIX
    if (Feed(feed) == Feed::Fifo)
        QVERIFY(mkfifo(fifo.constData(), 0600) == 0);
#endif

    // Started here and not through runExtract, as the run needs its own temporary folder, a limit
    // in the child or a writer at its side.
    QProcess p;
    p.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"TMPDIR", "TMP", "TEMP"}) // where POSIX and Windows look
        env.insert(QLatin1String(name), tmp);
    p.setProcessEnvironment(env);
#ifdef Q_OS_UNIX
    if (Feed(feed) == Feed::FileSizeLimit) {
        p.setChildProcessModifier([] {
            // 8 MiB, soft and hard, and in the child alone, so the test process can still write
            // what it likes.
            const rlimit small{8 << 20, 8 << 20};
            setrlimit(RLIMIT_FSIZE, &small);
            std::signal(SIGXFSZ, SIG_IGN); // a write past it fails instead
        });
    }
    // The writer opens the FIFO, which waits for the reader, writes and
    // closes it before the reader is done: a second open would wait forever.
    std::thread writer;
    // In a thread of its own, because opening a FIFO for writing blocks until somebody opens it
    // for reading, and the tool has not been started yet.
    if (Feed(feed) == Feed::Fifo) {
        writer = std::thread([&fifo, &content] {
            const int fd = ::open(fifo.constData(), O_WRONLY);
            // A pipe takes large contents piece by piece, so the loop goes on from where the last
            // write ended. It stops on an error or when the open failed.
            for (qsizetype at = 0; fd >= 0 && at < content.size();) {
                const ssize_t n = ::write(fd, content.constData() + at, size_t(content.size() - at));
                if (n <= 0)
                    break;
                at += n;
            }
            ::close(fd);
        });
    }
#endif
    p.start(QStringLiteral(PELMORA_EXTRACT_BIN), args);
    QVERIFY(p.waitForStarted());
    if (Feed(feed) == Feed::StandardInput)
        p.write(content);
    // Also where nothing was written, so that the tool does not wait on a standard input nobody
    // feeds.
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(20000);
    // The tool has to be gone before the writer is joined, as a reader that hangs could hold the
    // writer for good.
    if (!finished)
        p.kill();
#ifdef Q_OS_UNIX
    if (writer.joinable()) {
        // Opening for reading without blocking succeeds at once and lets a writer that still waits
        // in open() go on. It has to come before the join, which would otherwise not return.
        const int unblock = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK); // should the reader never have come
        writer.join();
        ::close(unblock);
    }
#endif
    // Checked only now, since leaving the function earlier would destroy the writer unjoined.
    QVERIFY2(finished, "pelmora-extract did not finish");
    // The status compared below says something only if the process was not ended by a signal.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QTEST(p.readAllStandardOutput(), "out");
    // TMP in the expected text stands for the folder made above, whose path differs from run to
    // run.
    QCOMPARE(p.readAllStandardError(), err.replace("TMP", QFile::encodeName(tmp)));
    QTEST(p.exitCode(), "exitCode");
    // Empty after a success and after a failure: the copy of an input that can be read only once
    // is removed in both cases.
    QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// A main function with a core application and without a window system. The include below has the
// meta-object code for the class above, which is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"

