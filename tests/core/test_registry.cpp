// The settings store on the registry (Windows only; runs under Wine too).

#include "core/error.h"
#include "core/settings.h"
#include "support_readingrules.h"

#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

using namespace pelmora;

namespace {

// The short hive name belongs to reg.exe's syntax. The API calls take HKEY_CURRENT_USER as a
// handle and the path without it.
const QString kKey = QStringLiteral("HKCU\\Software\\Quorvane\\Pelmora");

// Lends the text's own UTF-16 buffer without a copy, which works because wchar_t is 16 bits wide
// on Windows. The pointer is good only while the QString lives unchanged; a temporary lasts until
// the end of the call it is passed in.
const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// Turns a SettingsError into its text, so one QCOMPARE can check both outcomes: an empty result
// means that f threw nothing. Exceptions of other types pass through.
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

// reg.exe, as a user editing the registry by hand would
void reg(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("reg"), args);
    // In a helper, a failed QVERIFY2 marks the test as failed but returns only from the helper;
    // the caller runs on with whatever the registry then holds.
    QVERIFY2(p.waitForFinished(60000), "reg did not finish");
    QVERIFY2(p.exitCode() == 0, qPrintable(args.join(u' ') + QStringLiteral(": ") + p.readAllStandardError()));
}

// exists stays false for a missing key as well as for a missing value, so a test should check it
// before it trusts the other two fields.
struct Raw {
    bool exists = false;
    DWORD type = 0;
    QByteArray data;
};

// A value of the settings key as the registry holds it.
Raw rawValue(const QString &section, const QString &name)
{
    Raw raw;
    HKEY key = nullptr;
    const QString path = QStringLiteral("Software\\Quorvane\\Pelmora\\") + section;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(path), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return raw;
    DWORD size = 0;
    // The first query passes no buffer and gets the type and the size in bytes; the second fills a
    // buffer of that size. The text 5 without a terminator gives a size of 2.
    if (RegQueryValueExW(key, wide(name), nullptr, &raw.type, nullptr, &size) == ERROR_SUCCESS) {
        raw.data.resize(size);
        raw.exists = RegQueryValueExW(key, wide(name), nullptr, &raw.type,
                                      reinterpret_cast<BYTE *>(raw.data.data()), &size)
            == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return raw;
}

// Opens the key without creating it. The counts cover direct subkeys and values only, and keep
// what the caller put in them when the key cannot be opened.
bool keyExists(const QString &path, DWORD *subkeys = nullptr, DWORD *values = nullptr)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(path), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, subkeys, nullptr, nullptr, values, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(key);
    return true;
}

// Gives two bytes for each UTF-16 unit and no terminator: -42 becomes 6 bytes, a character outside
// the BMP takes 4.
QByteArray utf16(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT

private slots:
    // With this variable set the store works on a file instead, as fileWhenNamed shows, and the
    // checks here would look at an untouched registry.
    void initTestCase() { qunsetenv("PELMORA_SETTINGS"); }

    void init()
    {
        // Deletes the key itself with all below it, so each test and each data row starts from
        // nothing. A key that is already absent is fine too.
        const LONG rc = RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorvane\\Pelmora");
        QVERIFY(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND);
        QVERIFY(!keyExists(QStringLiteral("Software\\Quorvane\\Pelmora")));
    }

    // Qt Test runs a slot once per row of the slot named the same plus _data. The file store's
    // tests use these rows too, which holds both media to the same rules.
    void readingRules_data() { readingRuleRows(); }
    void readingRules() { checkReadingRule(); }

    void openingCreatesTheKeyOnly()
    {
        {
            // The block ends the store's life before the key is inspected, so a write put off
            // until destruction would show up in the counts.
            const SettingsStore s;
            QCOMPARE(s.readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 100);
            QCOMPARE(s.readString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QStringLiteral("\\")),
                     QStringLiteral("\\"));
        }
        // The start value 99 cannot pass for the expected 0 if the query fails to fill in the
        // counts.
        DWORD subkeys = 99, values = 99;
        QVERIFY(keyExists(QStringLiteral("Software\\Quorvane\\Pelmora"), &subkeys, &values));
        QCOMPARE(subkeys, DWORD(0)); // sections come with their first write; defaults stay unwritten
        QCOMPARE(values, DWORD(0));
        QCOMPARE(SettingsStore::medium(), QStringLiteral("registry key HKEY_CURRENT_USER\\Software\\Quorvane\\Pelmora"));
    }

    void writtenForms()
    {
        SettingsStore s;
        s.writeInteger(QStringLiteral("window"), QStringLiteral("left"), -42);
        s.writeBool(QStringLiteral("window"), QStringLiteral("maxed"), true);
        s.writeBool(QStringLiteral("Custom"), QStringLiteral("Result"), false);
        // A null QString is written like an empty one: the value exists afterwards, with no bytes
        // in it.
        s.writeString(QStringLiteral("MRU"), QStringLiteral("LastOpen"), QString());
        const struct {
            const char *section, *name, *text;
        } expected[] = {{"window", "left", "-42"}, {"window", "maxed", "1"}, {"Custom", "Result", "0"},
                        {"MRU", "LastOpen", ""}};
        for (const auto &e : expected) {
            const Raw raw = rawValue(QLatin1String(e.section), QLatin1String(e.name));
            QVERIFY2(raw.exists, e.name);
            QCOMPARE(raw.type, DWORD(REG_SZ)); // never REG_DWORD
            QCOMPARE(raw.data, utf16(QLatin1String(e.text))); // no terminating NUL
        }
        DWORD values = 99;
        QVERIFY(keyExists(QStringLiteral("Software\\Quorvane\\Pelmora"), nullptr, &values));
        QCOMPARE(values, DWORD(0)); // nothing directly in the settings key
    }

    void textsComeBackAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("greek marker") << QStringLiteral("<\u03B1 href=\"\u03B4\u03BF\u03BA\u03B9\u03BC\u03AE\">");
        QTest::newRow("outside the BMP") << QStringLiteral("\U0001F642 \u65E5\u672C");
        QTest::newRow("folder") << QStringLiteral("C:\\web\\\u00FCber");
        QTest::newRow("blanks and controls") << QStringLiteral(" a\tb\r\n ");
        QTest::newRow("long") << QString(100000, QLatin1Char('x'));
    }

    void textsComeBackAsWritten()
    {
        QFETCH(QString, text);
        // Separate stores write and read, so the text has to pass through the registry. Comparing
        // the raw bytes as well catches a mistake that writing and reading would make alike and so
        // hide.
        SettingsStore().writeString(QStringLiteral("Custom"), QStringLiteral("Start"), text);
        QCOMPARE(SettingsStore().readString(QStringLiteral("Custom"), QStringLiteral("Start"), QString()), text);
        QCOMPARE(rawValue(QStringLiteral("Custom"), QStringLiteral("Start")).data, utf16(text));
    }

    void keyFormsNameOneKey()
    {
        // The trailing backslash is tried both ways, 12 written without and read with it, 34 the
        // other way round, then another letter case. The default 100 would appear if a form led to
        // a different key.
        SettingsStore(SettingsKey).writeInteger(QStringLiteral("window"), QStringLiteral("left"), 12);
        QCOMPARE(SettingsStore(SettingsKey + u'\\').readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 12);
        SettingsStore(SettingsKey + u'\\').writeInteger(QStringLiteral("window"), QStringLiteral("top"), 34);
        QCOMPARE(SettingsStore(SettingsKey).readInteger(QStringLiteral("window"), QStringLiteral("top"), 100), 34);
        QCOMPARE(SettingsStore(QStringLiteral("software\\QUORVANE\\pelmora"))
                     .readInteger(QStringLiteral("WINDOW"), QStringLiteral("Left"), 100),
                 12);
    }

    void handEditedValues_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");
        QTest::addColumn<int>("reader");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QVariant>("expected");

        const QString wrongType = QStringLiteral("Invalid data type for 'left'");
        QTest::newRow("dword as integer") << "REG_DWORD" << "42" << int(Integer) << wrongType << QVariant();
        QTest::newRow("dword as text") << "REG_DWORD" << "0" << int(Text) << wrongType << QVariant();
        QTest::newRow("dword as flag") << "REG_DWORD" << "1" << int(Flag) << wrongType << QVariant();
        QTest::newRow("qword") << "REG_QWORD" << "42" << int(Integer) << wrongType << QVariant();
        QTest::newRow("bytes") << "REG_BINARY" << "0102" << int(Text) << wrongType << QVariant();
        // These bytes spell 42 in UTF-16, yet they are refused: the stored type decides, not the
        // content.
        QTest::newRow("bytes as integer") << "REG_BINARY" << "34003200" << int(Integer) << wrongType << QVariant();
        QTest::newRow("bytes without data") << "REG_BINARY" << "" << int(Text) << QString() << QVariant(QString());
        // With no data there is nothing to convert, so the integer reader gives back the default
        // 100 that handEditedValues passes, where the text reader gives an empty text.
        QTest::newRow("bytes without data as integer") << "REG_BINARY" << "" << int(Integer) << QString() << QVariant(100);
        QTest::newRow("multi-string") << "REG_MULTI_SZ" << "a\\0b" << int(Text) << wrongType << QVariant();
        QTest::newRow("expandable, not expanded") << "REG_EXPAND_SZ" << "%SystemRoot%\\web" << int(Text) << QString()
                                                  << QVariant(QStringLiteral("%SystemRoot%\\web"));
        QTest::newRow("expandable integer") << "REG_EXPAND_SZ" << "42" << int(Integer) << QString() << QVariant(42);
        QTest::newRow("string integer") << "REG_SZ" << "  42" << int(Integer) << QString() << QVariant(42);
        // Hexadecimal is understood in a text: 2 * 16 + 10 = 42. The flag row below shows that
        // numbers other than 1 can count as true.
        QTest::newRow("string hex") << "REG_SZ" << "0x2A" << int(Integer) << QString() << QVariant(42);
        QTest::newRow("string flag") << "REG_SZ" << "-1" << int(Flag) << QString() << QVariant(true);
    }

    void handEditedValues()
    {
        QFETCH(QString, type);
        QFETCH(QString, data);
        QFETCH(int, reader);
        QFETCH(QString, error);
        QFETCH(QVariant, expected);
        reg({QStringLiteral("add"), kKey + QStringLiteral("\\window"), QStringLiteral("/v"), QStringLiteral("left"),
             QStringLiteral("/t"), type, QStringLiteral("/d"), data, QStringLiteral("/f")});
        QVariant got;
        // got stays invalid when the read throws, so it is compared only in rows that expect no
        // error.
        QCOMPARE(errorOf([&] {
                     got = readAs(SettingsStore(), Reader(reader), QStringLiteral("window"), QStringLiteral("left"),
                                  QVariant(100));
                 }),
                 error);
        if (error.isEmpty())
            QCOMPARE(got, expected);

        // a write replaces the value whatever it held, as a text
        SettingsStore().writeInteger(QStringLiteral("window"), QStringLiteral("left"), 5);
        const Raw raw = rawValue(QStringLiteral("window"), QStringLiteral("left"));
        QCOMPARE(raw.type, DWORD(REG_SZ));
        QCOMPARE(raw.data, utf16(QStringLiteral("5")));
    }

    void namesIgnoreCase()
    {
        reg({QStringLiteral("add"), kKey + QStringLiteral("\\Window"), QStringLiteral("/v"), QStringLiteral("LEFT"),
             QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), QStringLiteral("7"),
             QStringLiteral("/f")});
        QCOMPARE(SettingsStore().readInteger(QStringLiteral("window"), QStringLiteral("left"), 100), 7);
        SettingsStore().writeInteger(QStringLiteral("WINDOW"), QStringLiteral("Left"), 8);
        QCOMPARE(SettingsStore().readInteger(QStringLiteral("Window"), QStringLiteral("LEFT"), 100), 8);
        // One subkey and one value at the end show that the write under another spelling met the
        // entry made by reg.exe and added no twin.
        DWORD subkeys = 0, values = 0;
        QVERIFY(keyExists(QStringLiteral("Software\\Quorvane\\Pelmora"), &subkeys));
        QVERIFY(keyExists(QStringLiteral("Software\\Quorvane\\Pelmora\\window"), nullptr, &values));
        QCOMPARE(subkeys, DWORD(1));
        QCOMPARE(values, DWORD(1));
    }

    void failedWrites_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        // Both lengths exceed the registry's limits, 255 characters for a key name and 16383 for a
        // value name. The rows also tell apart the two messages, for a key not created and a value
        // not set.
        const QString longName(20000, QLatin1Char('n'));
        const QString longSection(300, QLatin1Char('s'));
        QTest::newRow("section name too long") << longSection << QStringLiteral("x")
                                               << QStringLiteral("Failed to create key ") + longSection;
        QTest::newRow("value name too long") << QStringLiteral("window") << longName
                                             << QStringLiteral("Failed to set data for '%1'").arg(longName);
    }

    void failedWrites()
    {
        QFETCH(QString, section);
        QFETCH(QString, name);
        QFETCH(QString, error);
        SettingsStore s;
        QCOMPARE(errorOf([&] { s.writeString(section, name, QStringLiteral("1")); }), error);
        // the store goes on working after a failed write
        s.writeInteger(QStringLiteral("window"), QStringLiteral("top"), 3);
        QCOMPARE(SettingsStore().readInteger(QStringLiteral("window"), QStringLiteral("top"), 100), 3);
    }

    void fileWhenNamed()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Pelmora.conf"));
        qputenv("PELMORA_SETTINGS", QFile::encodeName(file));
        // A failing check returns from the test early; the guard clears the variable even then, so
        // the file does not stay the medium for whatever runs next.
        const auto restore = qScopeGuard([] { qunsetenv("PELMORA_SETTINGS"); });
        SettingsStore().writeInteger(QStringLiteral("window"), QStringLiteral("left"), 9);
        QCOMPARE(SettingsStore::medium(), QStringLiteral("settings file ") + file);
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(!keyExists(QStringLiteral("Software\\Quorvane\\Pelmora")));
    }
};

// Builds a main with a QCoreApplication, so no display is needed. The .moc include below supplies
// the meta-object code that a Q_OBJECT class in a source file needs to link.
QTEST_GUILESS_MAIN(TestRegistry)
#include "test_registry.moc"
