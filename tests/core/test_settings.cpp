/*
 * Runs the settings store on an INI-like text file and checks both what it reads and the exact
 * bytes a write leaves. Before each test and data row, init picks a fresh folder and points
 * PELMORA_SETTINGS at a file in it, so stores find the file without being given its path. putFile
 * and fileBytes reach that file past the store, to edit it by hand or to compare it. Many steps
 * open a store of their own, so that values have to travel through the file. Later tests add what
 * surrounds a write: permissions, links, large files, parallel writers and locks.
 */
#include "core/error.h"
#include "core/settings.h"
#include "support_readingrules.h"
#include "support/otheruser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <thread>
#include <vector>

using namespace pelmora;

namespace {

// An empty result stands for success, so data rows can use an empty error column for reads that
// should work. Lambdas passed in capture by reference where they have to hand a value out.
template <typename F>
QString errorOf(F f)
{
    try {
        f();
    } catch (const SettingsError &e) {
        return e.text();
    }
    return QString();
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_dir;  // this test's own folder
    QString m_file; // the settings file, in a folder not yet made
    QByteArray m_xdg;

    // Member and variable change together, so that fileBytes looks at the same file the store
    // uses. Nothing is created here; a test that needs the file calls putFile afterwards.
    void setFile(const QString &path)
    {
        m_file = path;
        qputenv("PELMORA_SETTINGS", QFile::encodeName(path));
    }

    // Replaces the whole file, making its folder first. It opens without text mode, so on Windows
    // too the line breaks reach the disk just as given. A failed check returns only from this
    // helper, not from the test that called it.
    void putFile(QByteArrayView bytes)
    {
        QDir().mkpath(QFileInfo(m_file).absolutePath());
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes.data(), bytes.size()), bytes.size());
    }

    // The marker text keeps a file that is missing or cannot be opened apart from an empty one, so
    // a comparison with expected contents fails visibly.
    QByteArray fileBytes() const
    {
        QFile f(m_file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    // Restores full access to `path` when the test ends, however it ends.
    static auto restoreAccess(const QString &path)
    {
        // The lambda keeps its own copy of the path because it runs after this function has
        // returned. The caller must hold the guard in a named variable; a discarded one would
        // restore the access at once, before the test has used the restriction.
        return qScopeGuard([path] {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Kept for cleanup, since filePathFollowsEnvironment overwrites and removes the variable.
        m_xdg = qgetenv("XDG_CONFIG_HOME");
    }

    void init()
    {
        // The counter outlives the single call, so data rows get folders of their own as well: t1,
        // t2 and so on. Nothing one row leaves behind, such as a lock or a folder without write
        // permission, can reach the next.
        static int count = 0;
        m_dir = m_tmp.path() + QStringLiteral("/t%1").arg(++count);
        QVERIFY(QDir().mkpath(m_dir));
        // The conf folder is left unmade on purpose: a first write has to create it, and
        // writtenForms checks that reading does not.
        setFile(m_dir + QStringLiteral("/conf/Pelmora.conf"));
    }

    // Runs after a failed test too. PELMORA_SETTINGS needs no such care, because init sets it
    // again before the next test.
    void cleanup()
    {
        qputenv("XDG_CONFIG_HOME", m_xdg);
    }

    void filePathFollowsEnvironment()
    {
        // The checks go down the order of precedence: the file named by PELMORA_SETTINGS, then a
        // folder below XDG_CONFIG_HOME, then .config in the home folder. Each step removes or
        // spoils the source before it.
        QCOMPARE(SettingsStore::filePath(), m_file);
        qunsetenv("PELMORA_SETTINGS");
        qputenv("XDG_CONFIG_HOME", "/somewhere/conf");
        QCOMPARE(SettingsStore::filePath(), QStringLiteral("/somewhere/conf/Quorvane/Pelmora.conf"));
#ifndef Q_OS_WIN
        const QString home = QDir::homePath() + QStringLiteral("/.config/Quorvane/Pelmora.conf");
        qputenv("XDG_CONFIG_HOME", "relative/conf"); // not a base directory, ignored
        QCOMPARE(SettingsStore::filePath(), home);
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(SettingsStore::filePath(), home);
#endif
    }

    // Here the shared rows run against the file that init chose.
    void readingRules_data() { readingRuleRows(); }
    void readingRules() { checkReadingRule(); }

    void keyFormsNameOneKey()
    {
        SettingsStore(SettingsKey).writeInteger(QStringLiteral("window"), QStringLiteral("left"), 12);
        QCOMPARE(SettingsStore(SettingsKey + QLatin1Char('\\')).readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 12);
        SettingsStore(SettingsKey + QLatin1Char('\\')).writeInteger(QStringLiteral("window"), QStringLiteral("top"), 34);
        QCOMPARE(SettingsStore(SettingsKey).readInteger(QStringLiteral("window"), QStringLiteral("top"), 100), 34);
        QCOMPARE(SettingsStore(QStringLiteral("software\\QUORVANE\\pelmora")).readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 12);

        // another key holds nothing of ours and takes nothing
        SettingsStore other(QStringLiteral("Software\\Quorvane\\Other"));
        QCOMPARE(other.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 100);
        QCOMPARE(errorOf([&] { other.writeInteger(QStringLiteral("window"), QStringLiteral("left"), 1); }),
                 QStringLiteral("Failed to create key window"));
        QCOMPARE(fileBytes(), QByteArray("[window]\nleft=12\ntop=34\n"));
    }

    void namesIgnoreCase()
    {
        // The literal is split before ber because b and e are hexadecimal digits and would be
        // taken into the \x9C escape. The bytes are the UTF-8 forms of two capital umlauts.
        putFile("[Window]\nLEFT=5\n[\xC3\x84rger]\n\xC3\x9C" "ber=x\n");
        const SettingsStore s;
        QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 5);
        // Ignoring case goes beyond ASCII: the small umlaut in the request has to match the
        // capital one in the file, and the other way round for the rest of the name.
        QCOMPARE(s.readString(QStringLiteral("\u00E4RGER"), QStringLiteral("\u00FCBER"), QString()), QStringLiteral("x"));
        SettingsStore().writeInteger(QStringLiteral("WINDOW"), QStringLiteral("Left"), 6);
        // A write through a differently spelled name changes the number only; section and name
        // keep the spelling they have in the file.
        QCOMPARE(fileBytes(), QByteArray("[Window]\nLEFT=6\n[\xC3\x84rger]\n\xC3\x9C" "ber=x\n"));
    }

    // A name's leading U+FEFF is part of it, not a byte-order mark.
    void namesBeginningWithU_FEFF()
    {
        const QString section = QStringLiteral("\uFEFFwindow");
        const QString name = QStringLiteral("\uFEFFleft");
        // The second write must find the line of the first and turn 5 into 6. If the mark were
        // dropped while reading, it would find no match and add another line, or the plain names
        // written third would meet the same entry.
        SettingsStore().writeInteger(section, name, 5);
        SettingsStore().writeInteger(section, name, 6);
        SettingsStore().writeInteger(QStringLiteral("window"), QStringLiteral("left"), 7);
        const SettingsStore s;
        QCOMPARE(s.readInteger(section, name, 100), 6);
        QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 7);
        QCOMPARE(fileBytes(), QByteArray("[\xEF\xBB\xBFwindow]\n\xEF\xBB\xBFleft=6\n\n[window]\nleft=7\n"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        // True means that the text must stand in the file unquoted and unescaped; false means that
        // it must not, because it would be read back differently or cannot be held in one line.
        QTest::addColumn<bool>("bare"); // written as it stands, readable by eye

        QTest::newRow("unix folder") << QStringLiteral("/home/me/web") << true;
        QTest::newRow("windows folder") << QStringLiteral("C:\\web") << true;
        QTest::newRow("drive root") << QStringLiteral("C:\\") << true;
        QTest::newRow("backslash") << QStringLiteral("\\") << true;
        QTest::newRow("unc") << QStringLiteral("\\\\server\\share\\") << true;
        // Backslashes have no meaning outside quotes, so this text needs no quoting although it
        // looks full of escapes. That keeps Windows paths readable.
        QTest::newRow("escape lookalike") << QStringLiteral("a\\nb\\\"c") << true;
        QTest::newRow("equals") << QStringLiteral("a=b") << true;
        QTest::newRow("leading equals") << QStringLiteral("=start") << true;
        // Comment signs and brackets matter only at the start of a line. Behind the equals sign
        // they are plain text and need no quotes.
        QTest::newRow("semicolon") << QStringLiteral(";semi") << true;
        QTest::newRow("hash") << QStringLiteral("#hash") << true;
        QTest::newRow("brackets") << QStringLiteral("[window]") << true;
        QTest::newRow("inner quotes") << QStringLiteral("<a href=\"x\">") << true;
        QTest::newRow("closing quote") << QStringLiteral("end\"") << true;
        QTest::newRow("non-ascii") << QStringLiteral("\u00FCn\u00EF \u65E5\u672C \U0001F642") << true;
        QTest::newRow("hexagon") << QStringLiteral("hexagon:1") << true;
        QTest::newRow("empty") << QString() << true;
        // Blanks around a bare value are dropped on reading, so they survive only within quotes.
        QTest::newRow("leading blank") << QStringLiteral(" lead") << false;
        QTest::newRow("trailing blank") << QStringLiteral("trail ") << false;
        QTest::newRow("blanks only") << QStringLiteral("   ") << false;
        // A quote in first place opens a quoted value and therefore has to be quoted itself, while
        // quotes further in, as in the two rows on inner and closing quotes, stay as they are.
        QTest::newRow("leading quote") << QStringLiteral("\"quoted\"") << false;
        QTest::newRow("one quote") << QStringLiteral("\"") << false;
        QTest::newRow("quote and backslash") << QStringLiteral("\"C:\\new\\") << false;
        QTest::newRow("tabs") << QStringLiteral("\ttab\there\t") << false;
        QTest::newRow("line breaks") << QStringLiteral("one\ntwo\r\nthree\r") << false;
        QTest::newRow("control characters") << QStringLiteral("\x01\x1b\x7f") << false;
        // Bare, these three would be read as typed values and refused or converted. The prefix
        // counts in any case, hence HEX, but has to be complete, which is why hexagon:1 above
        // stays bare.
        QTest::newRow("looks like dword") << QStringLiteral("dword:0000002a") << false;
        QTest::newRow("looks like bytes") << QStringLiteral("HEX:01,02") << false;
        QTest::newRow("looks like typed") << QStringLiteral("hex(2):41,00") << false;
        QTest::newRow("long") << QString(256, QLatin1Char('x')) << true;
        QTest::newRow("escape of a unit lookalike") << QStringLiteral("\\uD800") << true;
        // Halves of a pair alone, which no UTF-8 holds: kept by escapes.
        QTest::newRow("lone high surrogate") << QStringView(u"a\xD83D" "b").toString() << false;
        QTest::newRow("lone low surrogate at the end") << QStringView(u"\xDE00").toString() << false;
        // U+FEFF is text here, not a byte-order mark.
        QTest::newRow("leading U+FEFF") << QStringLiteral("\uFEFFmark") << true;
        QTest::newRow("U+FEFF behind an escape") << QStringLiteral("\t\uFEFFmark") << false;
        // The pair is D83D DE42. The same halves follow in reverse order and form no character, so
        // the pair can go out as UTF-8 while the two single halves need escapes.
        QTest::newRow("pair, then the halves reversed")
            << QStringView(u"\U0001F642\xDE42\xD83D").toString() << false;
    }

    void roundTrip()
    {
        QFETCH(QString, text);
        QFETCH(bool, bare);
        SettingsStore().writeString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), text);
        // The default is a text no row writes, so a value that was not found cannot pass as the
        // right answer, not even in the row with the empty text.
        QCOMPARE(SettingsStore().readString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QStringLiteral("<default>")), text);
        const QByteArray file = fileBytes();
        // Two line breaks in the whole file prove that those inside a text were escaped and did
        // not split the value over several lines.
        QCOMPARE(file.count('\n'), 2); // the header and one value line
        // Looks for the untouched text between the equals sign and the line end. In rows with bare
        // set to false, finding it is the failure.
        QCOMPARE(file.contains("\nLastOpen=" + text.toUtf8() + '\n'), bare);
    }

    void writtenForms()
    {
        {
            // Three reads with defaults, in a block so that the store is gone, including anything
            // it might do on closing, before the folder is looked for.
            const SettingsStore s;
            s.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100);
            s.readBool(QStringLiteral("window"), QStringLiteral("maxed"), false);
            s.readString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QStringLiteral("\\"));
        }
        QVERIFY(!QFileInfo::exists(QFileInfo(m_file).absolutePath())); // opening makes nothing, defaults stay unwritten

        SettingsStore s;
        s.writeInteger(QStringLiteral("window"), QStringLiteral("left"), -42);
        s.writeBool(QStringLiteral("window"), QStringLiteral("maxed"), true);
        s.writeBool(QStringLiteral("Custom"), QStringLiteral("Result"), false);
        // INT_MIN is the edge case for number conversion: its magnitude, 2147483648, does not fit
        // in an int, so code that converts the digits first and negates afterwards would overflow.
        s.writeInteger(QStringLiteral("window"), QStringLiteral("width"), INT_MIN);
        // width was written after the Custom section existed, yet it stands with the other window
        // values: a new value joins its section and is not simply appended to the file.
        QCOMPARE(fileBytes(), QByteArray("[window]\nleft=-42\nmaxed=1\nwidth=-2147483648\n\n[Custom]\nResult=0\n"));
        QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("width"), 0), INT_MIN);

        // nothing but the file is left behind, and its mode (on Windows: its
        // attributes) survives a replace
        const QDir folder = QFileInfo(m_file).absoluteDir();
        // Hidden entries are listed too, so a leftover lock or temporary file with a leading dot
        // would be seen.
        QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Pelmora.conf")});
#ifdef Q_OS_WIN
        const QString native = QDir::toNativeSeparators(m_file);
        const auto name = reinterpret_cast<const wchar_t *>(native.utf16());
        QVERIFY(SetFileAttributesW(name, FILE_ATTRIBUTE_HIDDEN));
        s.writeBool(QStringLiteral("window"), QStringLiteral("maxed"), false);
        QVERIFY(GetFileAttributesW(name) & FILE_ATTRIBUTE_HIDDEN);
#else
        const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(m_file, mode));
        s.writeBool(QStringLiteral("window"), QStringLiteral("maxed"), false);
        // Qt reports the rights of the current user in bits of their own, 0x0700, next to those of
        // the owner. They depend on who runs the test, so the mask drops them; the mode set above
        // is 0x6040 and passes through whole.
        const QFile::Permissions ownerGroupOther(0x7077); // without the bits for the current user
        QCOMPARE(QFile::permissions(m_file) & ownerGroupOther, mode);
#endif
    }

    void everyOpenReadsAfresh()
    {
        SettingsStore first; // opened before anything was written
        SettingsStore().writeString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QStringLiteral("/a"));
        // first was opened while there was no file. Had it written back what it knew then,
        // LastOpen=/a would be lost; a write has to start from the file as it now stands.
        first.writeString(QStringLiteral("MRU"), QStringLiteral("LastSave"), QStringLiteral("/b"));
        QCOMPARE(fileBytes(), QByteArray("[MRU]\nLastOpen=/a\nLastSave=/b\n"));

        putFile("[MRU]\nLastOpen=/c\n");
        QCOMPARE(SettingsStore().readString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QString()), QStringLiteral("/c"));
    }

    void handEditedFile()
    {
        // One file gathers what an editor may leave: a byte-order mark, mixed line breaks, blanks
        // around names and values, a remark behind a header, a line without an equals sign and a
        // section that occurs twice. None of it may stop the lines after it from being read.
        putFile("\xEF\xBB\xBF; written by hand\r\n"
                "stray=before any section\r\n"
                "# comment\n"
                "\n"
                "  [ Window ]   ; geometry\r\n"
                "  left = 42  \r\n"
                "top=\t7\n"
                ";width=1\n"
                "this line has no equals sign\n"
                "[MRU]\n"
                "LastOpen=/home/me/web\n"
                "LastSave=C:\\web\n"
                "[Custom]\n"
                "Start = \"  <td  \"  \n"
                "Close=a \"quoted\" word\n"
                "Rows=\n"
                "[window]\n"
                "height=1\n"
                "height=2\n");
        const SettingsStore s;
        QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 42);
        QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("top"), 100), 7);
        // The line is commented out with a semicolon, so the default 600 holds and not the 1
        // behind it.
        QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("width"), 600), 600);
        // The second window section adds to the first, so left from above is still found, and of
        // two equal names the later one counts: 2, not 1.
        QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("height"), 400), 2);
        QCOMPARE(s.readString(QString(), QStringLiteral("stray"), QStringLiteral("none")), QStringLiteral("none"));
        QCOMPARE(s.readString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QString()), QStringLiteral("/home/me/web"));
        QCOMPARE(s.readString(QStringLiteral("MRU"), QStringLiteral("LastSave"), QString()), QStringLiteral("C:\\web"));
        // The blanks outside the quotes are dropped and those inside are kept, so two stand on
        // either side of the tag.
        QCOMPARE(s.readString(QStringLiteral("Custom"), QStringLiteral("Start"), QString()), QStringLiteral("  <td  "));
        QCOMPARE(s.readString(QStringLiteral("Custom"), QStringLiteral("Close"), QString()), QStringLiteral("a \"quoted\" word"));
        // A name with nothing behind the equals sign exists and gives an empty text, not the
        // default x. Read as a flag, the same line gives the default true.
        QCOMPARE(s.readString(QStringLiteral("Custom"), QStringLiteral("Rows"), QStringLiteral("x")), QString());
        QCOMPARE(s.readBool(QStringLiteral("Custom"), QStringLiteral("Rows"), true), true);
    }

    void writeKeepsOtherLines()
    {
        putFile("; top comment\n"
                "\n"
                "[window]\n"
                "left = 1   \n"
                "; geometry note\n"
                "top=2\n"
                "\n"
                "[Unknown]\n"
                "x = \"y\"\n"
                "[MRU]"); // no final line break
        SettingsStore s;
        // Only the value is exchanged: the blanks around the equals sign stay, while those after
        // the old value go with it. left = 1 with three blanks at the end becomes left = 10 with
        // none.
        s.writeInteger(QStringLiteral("window"), QStringLiteral("left"), 10);
        // A new value goes behind the last line of its section, before the empty line that
        // separates it from the next header.
        s.writeInteger(QStringLiteral("window"), QStringLiteral("width"), 600);
        // The last line has no line break, so one must be added first; otherwise the new value
        // would run on from the header as [MRU]LastOpen=/home.
        s.writeString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QStringLiteral("/home"));
        // A section that does not exist yet goes to the end of the file, after an empty line.
        s.writeBool(QStringLiteral("Custom"), QStringLiteral("Result"), true);
        QCOMPARE(fileBytes(), QByteArray("; top comment\n"
                                         "\n"
                                         "[window]\n"
                                         "left = 10\n"
                                         "; geometry note\n"
                                         "top=2\n"
                                         "width=600\n"
                                         "\n"
                                         "[Unknown]\n"
                                         "x = \"y\"\n"
                                         "[MRU]\n"
                                         "LastOpen=/home\n"
                                         "\n"
                                         "[Custom]\n"
                                         "Result=1\n"));

        // a comment above a header stays with that header
        putFile("[window]\n"
                "left=1\n"
                "\n"
                "; folders last used\n"
                "[MRU]\n");
        // The new line goes straight behind left=1. Placed right before the next header, it would
        // part the comment from the section it describes.
        SettingsStore().writeInteger(QStringLiteral("window"), QStringLiteral("top"), 2);
        QCOMPARE(fileBytes(), QByteArray("[window]\n"
                                         "left=1\n"
                                         "top=2\n"
                                         "\n"
                                         "; folders last used\n"
                                         "[MRU]\n"));

        // a file with CR LF line breaks gets them on its new lines too
        putFile("[window]\r\nleft=1\r\n");
        SettingsStore().writeInteger(QStringLiteral("window"), QStringLiteral("top"), 2);
        // The empty line put before a new section needs CR LF as well, not just the header and the
        // value.
        SettingsStore().writeString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QStringLiteral("x"));
        QCOMPARE(fileBytes(), QByteArray("[window]\r\nleft=1\r\ntop=2\r\n\r\n[MRU]\r\nLastOpen=x\r\n"));
    }

    void typedValues_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("reader");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QVariant>("expected");

        const QString wrongType = QStringLiteral("Invalid data type for 'left'");
        // The rows tell two errors apart: well-formed data of a type that the reader does not take
        // is of the wrong type, while text that breaks the syntax of its form has no data to give.
        const QString noData = QStringLiteral("Failed to get data for 'left'");
        QTest::newRow("dword as integer") << QByteArray("left=dword:0000002a") << int(Integer) << wrongType << QVariant();
        QTest::newRow("dword as text") << QByteArray("left=dword:0000002a") << int(Text) << wrongType << QVariant();
        QTest::newRow("DWORD as flag") << QByteArray("left=DWORD:0000002A") << int(Flag) << wrongType << QVariant();
        QTest::newRow("bytes") << QByteArray("left=hex:01,02") << int(Text) << wrongType << QVariant();
        QTest::newRow("qword") << QByteArray("left=hex(b):2a,00,00,00,00,00,00,00") << int(Integer) << wrongType << QVariant();
        // The bytes are UTF-16, low byte first: 34,00 is 4, 32,00 is 2, and the last pair is the
        // terminator. The text 42 is then converted like any other.
        QTest::newRow("expandable string") << QByteArray("left=hex(2):34,00,32,00,00,00") << int(Integer) << QString() << QVariant(42);
        // Spells C, a colon and a backslash, then a terminator, which must not become part of the
        // text.
        QTest::newRow("utf-16 string") << QByteArray("left=hex(1):43,00,3a,00,5c,00,00,00") << int(Text) << QString() << QVariant(QStringLiteral("C:\\"));
        QTest::newRow("bytes without data") << QByteArray("left=hex:") << int(Text) << QString() << QVariant(QString());
        QTest::newRow("bytes without data as integer") << QByteArray("left=hex:") << int(Integer) << QString() << QVariant(100);
        // Quotes turn off the typed forms. roundTrip relies on this for texts that merely look
        // like a dword.
        QTest::newRow("quoted dword is text") << QByteArray("left=\"dword:0000002a\"") << int(Text) << QString() << QVariant(QStringLiteral("dword:0000002a"));
        QTest::newRow("not a type") << QByteArray("left=hexagon:1") << int(Text) << QString() << QVariant(QStringLiteral("hexagon:1"));
        QTest::newRow("bad byte") << QByteArray("left=hex:0g,01") << int(Text) << noData << QVariant();
        QTest::newRow("bad dword") << QByteArray("left=dword:xyz") << int(Integer) << noData << QVariant();
        QTest::newRow("unterminated quote") << QByteArray("left=\"abc") << int(Text) << noData << QVariant();
        QTest::newRow("text after quote") << QByteArray("left=\"a\" b") << int(Text) << noData << QVariant();
        // Within quotes a backslash starts an escape, and \w is none. Unquoted, the same path
        // would be read as it stands.
        QTest::newRow("unknown escape") << QByteArray("left=\"C:\\web\"") << int(Text) << noData << QVariant();
        QTest::newRow("short hex escape") << QByteArray("left=\"\\x4\"") << int(Text) << noData << QVariant();
    }

    void typedValues()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, reader);
        QFETCH(QString, error);
        QFETCH(QVariant, expected);
        putFile("[window]\n" + line + '\n');
        QVariant got;
        // A read that throws leaves got invalid, hence the check on error before it is compared.
        QCOMPARE(errorOf([&] {
                     got = readAs(SettingsStore(), Reader(reader), QStringLiteral("window"), QStringLiteral("left"), QVariant(100));
                 }),
                 error);
        if (error.isEmpty())
            QCOMPARE(got, expected);

        // a write replaces the value whatever it held
        SettingsStore().writeInteger(QStringLiteral("window"), QStringLiteral("left"), 5);
        // Even a line that cannot be read is replaced as a whole, so a broken value can be
        // repaired by writing it once more.
        QCOMPARE(fileBytes(), QByteArray("[window]\nleft=5\n"));
    }

    void unwritableNames_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        // Written as they are, these names would read back as something else: the bracket ends the
        // header after a, the equals sign splits name and value too early, ; starts a comment, [
        // starts a header, and an outer blank is dropped.
        QTest::newRow("bracket in section") << QStringLiteral("a]b") << QStringLiteral("x") << QStringLiteral("Failed to create key a]b");
        QTest::newRow("line break in section") << QStringLiteral("a\nb") << QStringLiteral("x") << QStringLiteral("Failed to create key a\nb");
        QTest::newRow("equals in name") << QStringLiteral("window") << QStringLiteral("a=b") << QStringLiteral("Failed to set data for 'a=b'");
        QTest::newRow("comment name") << QStringLiteral("window") << QStringLiteral(";x") << QStringLiteral("Failed to set data for ';x'");
        QTest::newRow("header name") << QStringLiteral("window") << QStringLiteral("[x") << QStringLiteral("Failed to set data for '[x'");
        QTest::newRow("blank around name") << QStringLiteral("window") << QStringLiteral(" x") << QStringLiteral("Failed to set data for ' x'");
    }

    void unwritableNames()
    {
        QFETCH(QString, section);
        QFETCH(QString, name);
        QFETCH(QString, error);
        QCOMPARE(errorOf([&] { SettingsStore().writeString(section, name, QStringLiteral("1")); }), error);
        // The names are refused before a file comes into being, so a failed first write leaves no
        // empty settings file.
        QVERIFY(!QFileInfo::exists(m_file));
    }

    void unwritableFolder()
    {
        // below a regular file no folder can be made, not even by root
        {
            // The block closes the file, leaving an empty one where the path below needs a folder.
            QFile plain(m_dir + QStringLiteral("/plain"));
            QVERIFY(plain.open(QIODevice::WriteOnly));
        }
        setFile(m_dir + QStringLiteral("/plain/sub/Pelmora.conf"));
        {
            SettingsStore s;
            QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 100);
            // A missing folder is reported as a failure to set the value. The message about
            // creating a key is for sections that the file cannot hold, as in unwritableNames.
            QCOMPARE(errorOf([&] { s.writeInteger(QStringLiteral("window"), QStringLiteral("left"), 1); }),
                     QStringLiteral("Failed to set data for 'left'"));
        }

        // a folder without write permission, holding a readable file
        const QString folder = m_dir + QStringLiteral("/readonly");
        setFile(folder + QStringLiteral("/Pelmora.conf"));
        putFile("[window]\nleft=7\n");
#ifdef Q_OS_WIN
        // Windows's read-only mark on a folder keeps nothing out of it
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        SettingsStore().writeString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QStringLiteral("/x"));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(fileBytes(), QByteArray("[window]\nleft=7\n\n[MRU]\nLastOpen=/x\n"));
        return;
#endif
        // Root is not held back by permissions, so as root the test needs a second user to run the
        // checks as.
        if (!testsupport::permissionsCanBeTried())
            QSKIP("folder permissions do not bind this user (root), and there is no other user");
        QVERIFY(testsupport::giveToOtherUser(m_tmp.path()));
        // The guard comes before the permissions are taken away, so a check failing in between
        // still gives them back and the temporary folder can be removed.
        const auto guard = restoreAccess(folder);
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        // The lambda needs no capture, since the store gets its path from the environment. A
        // failed check inside returns only from the lambda.
        QVERIFY(testsupport::unprivileged([] {
            SettingsStore s;
            QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 7);
            QCOMPARE(errorOf([&] { s.writeString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QStringLiteral("/x")); }),
                     QStringLiteral("Failed to set data for 'LastOpen'"));
        }));
        // The file itself was readable, so reading gave 7, and the refused write left its bytes
        // alone.
        QCOMPARE(fileBytes(), QByteArray("[window]\nleft=7\n"));
    }

    void unreadableFile()
    {
        // a folder where the file should be
        QVERIFY(QDir().mkpath(m_file));
        {
            SettingsStore s;
            // With a folder in place of the file, reading falls back to the defaults without
            // throwing; only the write reports the trouble.
            QCOMPARE(s.readString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QStringLiteral("\\")), QStringLiteral("\\"));
            QCOMPARE(errorOf([&] { s.writeString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QStringLiteral("/x")); }),
                     QStringLiteral("Failed to set data for 'LastOpen'"));
        }
        QVERIFY(QFileInfo(m_file).isDir());

        // a file far too big for settings (sparse, so it costs no disk)
        setFile(m_dir + QStringLiteral("/big/Pelmora.conf"));
        putFile("[window]\nleft=7\n");
        // 65 * 1048576 = 68157440 bytes. hugeFile reads a little over 50 MiB, so the store's size
        // limit has to lie between the two.
        const qint64 bigSize = qint64(65) << 20;
        QVERIFY(QFile::resize(m_file, bigSize));
        {
            SettingsStore s;
            // left=7 stands right at the start, yet 100 comes back: a file that is too big is not
            // read in part. A write based on a partial read would cut off the rest, so that is
            // refused too.
            QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 100);
            QCOMPARE(errorOf([&] { s.writeInteger(QStringLiteral("window"), QStringLiteral("top"), 1); }),
                     QStringLiteral("Failed to set data for 'top'"));
        }
        QCOMPARE(QFileInfo(m_file).size(), bigSize);

#ifdef Q_OS_UNIX
        // a pipe, which would block a reader that opened it
        setFile(m_dir + QStringLiteral("/fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(m_file).constData(), 0600), 0);
        QCOMPARE(SettingsStore().readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 100);
#endif

        // a file without read permission (on Windows: held by a program
        // that shares it with nobody)
        setFile(m_dir + QStringLiteral("/noread/Pelmora.conf"));
        putFile("[window]\nleft=7\n");
#ifdef Q_OS_WIN
        {
            // A share mode of 0 makes other attempts to open the file fail for as long as the
            // handle is open.
            const HANDLE held = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(m_file).utf16()),
                                            GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            QVERIFY(held != INVALID_HANDLE_VALUE);
            // The handle is closed when the block ends, and it must be, because fileBytes below
            // opens the same file.
            const auto release = qScopeGuard([held] { CloseHandle(held); });
            SettingsStore s;
            QVERIFY(!s.readError().isEmpty()); // the system's own words
            QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 100);
            QCOMPARE(errorOf([&] { s.writeInteger(QStringLiteral("window"), QStringLiteral("top"), 1); }),
                     QStringLiteral("Failed to set data for 'top'"));
        }
        QCOMPARE(fileBytes(), QByteArray("[window]\nleft=7\n"));
        return;
#endif
        {
            if (!testsupport::permissionsCanBeTried())
                QSKIP("file permissions do not bind this user (root), and there is no other user");
            QVERIFY(testsupport::giveToOtherUser(m_tmp.path()));
            const auto guard = restoreAccess(m_file);
            // Writing stays permitted and only reading is taken away. The write must fail all the
            // same: without knowing the old contents the store could not keep left=7.
            QVERIFY(QFile::setPermissions(m_file, QFile::WriteOwner));
            QVERIFY(testsupport::unprivileged([] {
                SettingsStore s;
                QCOMPARE(s.readError(), QStringLiteral("Permission denied"));
                QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 100);
                QCOMPARE(errorOf([&] { s.writeInteger(QStringLiteral("window"), QStringLiteral("top"), 1); }),
                         QStringLiteral("Failed to set data for 'top'"));
            }));
        }
        // Leaving the block has run the guard, so the file can be read again here.
        QCOMPARE(fileBytes(), QByteArray("[window]\nleft=7\n"));
    }

    void garbageAndBinaryFile()
    {
        QByteArray garbage(64 * 1024, Qt::Uninitialized);
        // A fixed seed gives the same bytes in each run, so a failure can be repeated.
        QRandomGenerator random(7);
        for (char &c : garbage) {
            c = char(random.bounded(256));
            if (c == '\r' || c == '[')
                c = 'x'; // keep the line breaks LF and open no section by chance
        }
        // The length is given because the text begins with NUL bytes and would otherwise end at
        // once. It holds broken headers, lines of equals signs only, a lone quote and bytes that
        // are not UTF-8.
        garbage += QByteArray("\0\0\n[\n]\n=\n==\n[window\n\"\n\xff\xfe\xc3\n", 26);
        garbage += QByteArray(1 << 20, '='); // one long line
        // The real section comes last, so it is found only if all the lines before it were passed
        // over. The bad value ends in a UTF-8 sequence that is cut short by a bracket.
        garbage += "\n[window]\nleft=42\nbad=\xff\xfe\xc3(\n";
        putFile(garbage);

        const SettingsStore s;
        QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 42);
        // Bytes that are not UTF-8 become replacement characters in the text read, and reading
        // does not fail.
        QVERIFY(s.readString(QStringLiteral("window"), QStringLiteral("bad"), QString()).contains(QChar::ReplacementCharacter));
        QCOMPARE(s.readString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QStringLiteral("\\")), QStringLiteral("\\"));

        SettingsStore().writeInteger(QStringLiteral("window"), QStringLiteral("top"), 7);
        // Since the invalid bytes are still there, a write has to carry old lines over as bytes.
        // Decoding and encoding them again would have put replacement characters into the file.
        QVERIFY(fileBytes() == garbage + "top=7\n"); // every other byte as it was
        QCOMPARE(SettingsStore().readInteger(QStringLiteral("window"), QStringLiteral("top"), 100), 7);
    }

    void hugeFile()
    {
        QByteArray block;
        // Lines k0=v0, k1=v1 and so on fill a block of about 1 MiB. Repeating it 50 times makes
        // each name occur 50 times with the same value, so K1000 gives v1000 whichever one counts.
        for (int i = 0; block.size() < (1 << 20); ++i)
            block += 'k' + QByteArray::number(i) + "=v" + QByteArray::number(i) + '\n';
        const QByteArray big = "[Custom]\n" + block.repeated(50) + "[window]\nleft=42\n";
        putFile(big);

        SettingsStore s;
        QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 42);
        QCOMPARE(s.readString(QStringLiteral("Custom"), QStringLiteral("K1000"), QString()), QStringLiteral("v1000"));
        s.writeInteger(QStringLiteral("window"), QStringLiteral("top"), 7);
        // window is the last section and its last line is complete, so the new value is simply the
        // new end of the file.
        QVERIFY(fileBytes() == big + "top=7\n");
    }

    void concurrentWriters()
    {
        constexpr int kThreads = 4;
        constexpr int kWrites = 25;
        // Thread and number both go into the name, so no two writes share a value and all 100 must
        // be there at the end.
        auto name = [](int t, int k) { return QStringLiteral("t%1_%2").arg(t).arg(k); };
        QMutex mutex;
        QStringList errors;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it while the threads run; the rest
            // is shared by reference and outlives them, as they are joined below.
            threads.emplace_back([&, t] {
                for (int k = 0; k < kWrites; ++k) {
                    try {
                        SettingsStore s; // a store per write, as a handler opens one
                        s.writeInteger(QStringLiteral("window"), name(t, k), k);
                    } catch (const SettingsError &e) {
                        // The list is shared by all the threads. Errors are collected here and
                        // compared after the join, because an exception that left a thread would
                        // end the program.
                        QMutexLocker lock(&mutex);
                        errors << e.text();
                    }
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(errors, QStringList());

        const SettingsStore s;
        for (int t = 0; t < kThreads; ++t) {
            for (int k = 0; k < kWrites; ++k)
                QCOMPARE(s.readInteger(QStringLiteral("window"), name(t, k), -1), k);
        }
        // The lock file goes with the last writer and does not stay beside the settings.
        QVERIFY(!QFileInfo::exists(m_file + QStringLiteral(".lock")));
    }

#ifndef _WIN32 // owners, modes and links: test_writer_windows has Windows's own
    void writeKeepsTheFile_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("mode") << "mode";
        QTest::newRow("hard link") << "hard link";
        QTest::newRow("symbolic link") << "symbolic link";
        QTest::newRow("another user's file, written by root") << "owner";
    }

    // A write keeps the settings file the same file: a file of nobody's
    // (0600) written by root stays nobody's, so nobody can still read it.
    void writeKeepsTheFile()
    {
        QFETCH(QString, layout);
        putFile("[window]\nleft=1\n");
        const QByteArray name = QFile::encodeName(m_file);
        QCOMPARE(::chmod(name.constData(), 0600), 0);
        const QString other = m_dir + QStringLiteral("/other.conf");
        if (layout == u"hard link") {
            QCOMPARE(::link(name.constData(), QFile::encodeName(other).constData()), 0);
        } else if (layout == u"symbolic link") {
            // The real file moves one folder up and a link takes its place, so a new file made
            // beside the link would not land beside its target.
            QVERIFY(QFile::rename(m_file, other));
            QVERIFY(QFile::link(other, m_file));
        } else if (layout == u"owner") {
            // Only root can give a file to another user, so the row is skipped for other accounts.
            const auto user = testsupport::otherUser();
            if (!testsupport::runsAsRoot() || !user)
                QSKIP("needs root and a second user to give the file away");
            QCOMPARE(::chown(name.constData(), user->uid, user->gid), 0);
        }
        // stat follows a symbolic link, so in that row owner and mode are those of the target,
        // before and after.
        struct stat before {};
        QCOMPARE(::stat(name.constData(), &before), 0);

        SettingsStore().writeInteger(QStringLiteral("window"), QStringLiteral("left"), 2);
        struct stat after {};
        QCOMPARE(::stat(name.constData(), &after), 0);
        QCOMPARE(fileBytes(), QByteArray("[window]\nleft=2\n"));
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
        // The same inode means that the file was written in place. Replacing it would leave the
        // other name with the old contents. The mode row does not ask for this.
        if (layout == u"hard link")
            QCOMPARE(after.st_ino, before.st_ino);
        // Read through its second name, the file must show the new value as well.
        if (layout != u"mode" && layout != u"owner") {
            QFile o(other);
            QVERIFY(o.open(QIODevice::ReadOnly));
            QCOMPARE(o.readAll(), QByteArray("[window]\nleft=2\n"));
        }
        // The link must still be a link; a plain file put in its place would separate the two
        // names.
        QCOMPARE(QFileInfo(m_file).isSymLink(), layout == u"symbolic link");
        if (layout == u"owner") {
            // Comes after the comparison of uid and gid, so that those checks see only what the
            // write did.
            QVERIFY(testsupport::giveToOtherUser(m_tmp.path()));
            QVERIFY(testsupport::unprivileged([] {
                QCOMPARE(SettingsStore().readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 2);
            }));
        }
    }
#endif

    void lockThatNeverComesFree_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<int>("waits"); // how often the writer waits before it gives up
        QTest::newRow("held by a live writer: waits") << "held" << 1;
        QTest::newRow("a folder: fails at once") << "folder" << 0;
#ifdef Q_OS_UNIX // Windows's links of the kind are shortcuts, files of their own
        QTest::newRow("a link: fails at once") << "link" << 0;
#endif
    }

    // A lock that no writer will ever release fails the write at once, with
    // the error a write gives; only a lock another writer holds is waited for.
    void lockThatNeverComesFree()
    {
        QFETCH(QString, lock);
        QFETCH(int, waits);
        putFile("[window]\nleft=1\n");
        const QString lockPath = m_file + QStringLiteral(".lock");
        // Constructing the lock object touches nothing on disk. Only the held row locks it; the
        // other two put a folder or a link at the same path.
        QLockFile holder(lockPath);
        if (lock == u"held")
            QVERIFY(holder.tryLock(0));
        else if (lock == u"folder")
            QVERIFY(QDir().mkpath(lockPath));
        else
            QVERIFY(QFile::link(m_file, lockPath));

        // Stands in for the store's waiting: again is asked when the lock is taken, and false ends
        // the attempt. The count shows whether the store asked at all, which the error text alone
        // cannot tell.
        struct CountingWait : LockWait {
            int count = 0;
            bool again() override
            {
                ++count;
                return false; // give up at once: no clock in the test
            }
        } wait;
        // wait is declared before the store that points to it and so is destroyed after it.
        SettingsStore store(SettingsKey, &wait);
        QCOMPARE(errorOf([&] { store.writeInteger(QStringLiteral("window"), QStringLiteral("left"), 2); }),
                 QStringLiteral("Failed to set data for 'left'"));
        // A held lock leads to one question, a folder or a link to none, since waiting could not
        // help there.
        QCOMPARE(wait.count, waits);
        // Without the lock nothing may be written, so left is still 1.
        QCOMPARE(fileBytes(), QByteArray("[window]\nleft=1\n"));
    }
};

// The tests need no windows, so a main without a GUI application is enough.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
