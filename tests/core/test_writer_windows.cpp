// The file writer on Windows (runs under Wine too): what Windows knows of a
// file (attributes, access rights, links) survives a write.

#include "core/writer.h"
#include "support/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>
#include <sddl.h>

using namespace pelmora;
using testsupport::readAll;
using testsupport::put;
using testsupport::listing;

Q_DECLARE_METATYPE(pelmora::WriteError::Kind)

namespace {

// The two texts differ in length as well as in words (12 bytes against 42), so a write that kept
// the old size would show up when the content is compared.
const QByteArray Old = "old content\n";
const QByteArray New = "new content, a little longer than the old\n";

std::wstring wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// What Windows reports about one file. The defaults stay when the file cannot be opened or
// queried, as for a target that does not exist yet. Two paths on one volume that give the same
// index are names of the same file.
struct Info {
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    DWORD links = 0;
    quint64 index = 0;
};

Info infoOf(const QString &path)
{
    Info info;
    // An access of 0 asks for metadata only, and sharing everything keeps this handle from getting
    // in the way of others. Without FILE_FLAG_BACKUP_SEMANTICS this call opens files, not folders.
    const HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION by{};
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &by)) {
        info.attributes = by.dwFileAttributes;
        info.links = by.nNumberOfLinks;
        // The cast has to come before the shift, because a DWORD is only 32 bits wide. High 1 and
        // low 2 give 0x100000002.
        info.index = (quint64(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
    }
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return info;
}

// This user may do anything, everyone else only read; nothing inherited.
QString rights()
{
    HANDLE token = nullptr;
    // The buffer receives a TOKEN_USER with the SID behind it. User.Sid points into this same
    // buffer, so it must outlive the conversion to text.
    QByteArray user(256, 0);
    DWORD size = DWORD(user.size());
    wchar_t *sid = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)
        || !GetTokenInformation(token, TokenUser, user.data(), size, &size)
        || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &sid))
        qFatal("no user SID");
    CloseHandle(token);
    // FA gives full access to the user's SID, FR gives read access to WD (everyone), and the P
    // after D: keeps out entries from the parent folder. The tests compare this text with what
    // rightsOf() reads back, so it must be spelled the way Windows writes it.
    const QString text = QStringLiteral("D:P(A;;FA;;;%1)(A;;FR;;;WD)").arg(QString::fromWCharArray(sid));
    LocalFree(sid);
    return text;
}

bool setRights(const QString &path)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The string returned by rights() is a temporary that lives until the end of this full
    // expression, so the pointer from utf16() holds for the call and no longer. The descriptor it
    // yields is released with LocalFree.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t *>(rights().utf16()),
                                                              SDDL_REVISION_1, &sd, nullptr))
        return false;
    const bool set = SetFileSecurityW(wide(path).c_str(), DACL_SECURITY_INFORMATION, sd);
    LocalFree(sd);
    return set;
}

QString rightsOf(const QString &path)
{
    DWORD size = 0;
    // The first call passes no buffer and is expected to fail: it only reports the size needed. If
    // the size stays 0, the function ends with "(none)", which can never equal rights().
    GetFileSecurityW(wide(path).c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    QByteArray sd(qsizetype(size), 0);
    wchar_t *text = nullptr;
    if (!size || !GetFileSecurityW(wide(path).c_str(), DACL_SECURITY_INFORMATION, sd.data(), size, &size)
        || !ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                 &text, nullptr))
        return QStringLiteral("(none)");
    const QString rights = QString::fromWCharArray(text);
    LocalFree(text);
    return rights;
}

// Takes the writer through its whole life: construct, write, commit, destroy. A WriteError passes
// through to the caller, which decides whether it means failure or the expected refusal.
void writeNew(const QString &path, const QByteArray &bytes)
{
    FileWriter writer(path);
    writer.write(bytes);
    writer.commit();
}

} // namespace

// Two data-driven tests, one for writes that must succeed and one for writes that must be refused.
// The layout string of a row selects the setup and the extra checks, so its spelling must match
// the comparisons in the test body.
class TestWriterWindows : public QObject {
    Q_OBJECT

private slots:
    void writes_data();
    void writes();
    void refusals_data();
    void refusals();
};

void TestWriterWindows::writes_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("new file") << "new";
    QTest::newRow("regular file") << "regular";
    QTest::newRow("hidden file stays hidden") << "hidden";
    QTest::newRow("system mark kept") << "marked";
    QTest::newRow("access rights kept") << "rights";
    QTest::newRow("hard link: both names, one file") << "hard link";
    QTest::newRow("long name: the temporary name is cut short") << "long name";
    QTest::newRow("read-only folder takes the write") << "read-only folder";
}

// The new content arrives whole; the file keeps its attributes, access
// rights and links; nothing is left beside it.
void TestWriterWindows::writes()
{
    QFETCH(QString, layout);
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    QString target = dir + QStringLiteral("/out.txt");
    // Attributes to set before the write and to look for after it; 0 means the row has none to
    // check.
    DWORD marks = 0;
    if (layout == u"long name")
        target = dir + u'/' + QString(250, u'n');
    if (layout == u"read-only folder") {
        QVERIFY(QDir(dir).mkdir(QStringLiteral("ro")));
        target = dir + QStringLiteral("/ro/out.txt");
    }
    // These two rows start without a target, so they exercise creation; the others replace Old.
    if (layout != u"new" && layout != u"long name")
        QVERIFY(put(target, Old));
    if (layout == u"hidden")
        marks = FILE_ATTRIBUTE_HIDDEN;
    if (layout == u"marked")
        marks = FILE_ATTRIBUTE_SYSTEM;
    if (layout == u"rights") {
        QVERIFY(setRights(target));
        if (rightsOf(target) != rights()) // Wine makes them up from the POSIX mode
            QSKIP("this file system keeps no access rights of Windows");
    }
    // The marks go on after put() has filled the file, since Windows can refuse to recreate a
    // hidden or system file when the caller does not name those attributes.
    if (marks)
        QVERIFY(SetFileAttributesW(wide(target).c_str(), marks));
    if (layout == u"hard link")
        QVERIFY(CreateHardLinkW(wide(dir + QStringLiteral("/other.txt")).c_str(), wide(target).c_str(), nullptr));
    if (layout == u"read-only folder") // Windows does not keep new files out of it
        QVERIFY(SetFileAttributesW(wide(dir + QStringLiteral("/ro")).c_str(), FILE_ATTRIBUTE_READONLY));
    const Info before = infoOf(target);
    // Taken before the write, so a leftover temporary file would show as an extra name. Where the
    // folder is still empty, the one name expected afterwards is the target's own.
    QStringList names = listing(dir);
    if (names.isEmpty())
        names = QStringList{QFileInfo(target).fileName()};

    try {
        writeNew(target, New);
    } catch (const WriteError &e) {
        QFAIL(qPrintable(e.text()));
    }

    const Info after = infoOf(target);
    QCOMPARE(readAll(target), New);
    QCOMPARE(listing(dir), names);
    // Only the marked bits are compared, because Windows may set others such as the archive bit:
    // 0x22 & 0x02 is still 0x02.
    if (marks)
        QCOMPARE(after.attributes & marks, marks);
    // Putting a fresh file in the target's place would leave other.txt with the old content and
    // change the index. Two links, the same index and New under both names show that the shared
    // file itself was written.
    if (layout == u"hard link") {
        QCOMPARE(after.links, DWORD(2));
        QCOMPARE(after.index, before.index);
        QCOMPARE(readAll(dir + QStringLiteral("/other.txt")), New);
    }
    if (layout == u"rights")
        QCOMPARE(rightsOf(target), rights());
    // Windows does not remove a folder marked read-only, so the mark is cleared for QTemporaryDir
    // to clean up.
    if (layout == u"read-only folder")
        SetFileAttributesW(wide(dir + QStringLiteral("/ro")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

void TestWriterWindows::refusals_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("read-only file") << "read-only file";
    QTest::newRow("held by another program") << "held";
    QTest::newRow("folder") << "folder";
    QTest::newRow("missing folder") << "missing folder";
    QTest::newRow("under a file") << "under a file";
    QTest::newRow("name too long") << "name too long";
}

// A file that cannot be written is left as it was, with nothing beside it.
void TestWriterWindows::refusals()
{
    QFETCH(QString, layout);
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    QString target = dir + QStringLiteral("/out.txt");
    HANDLE held = INVALID_HANDLE_VALUE;
    if (layout == u"read-only file" || layout == u"held") {
        QVERIFY(put(target, Old));
        if (layout == u"read-only file")
            QVERIFY(SetFileAttributesW(wide(target).c_str(), FILE_ATTRIBUTE_READONLY));
        else // as an editor that shares the file for reading only
            held = CreateFileW(wide(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // Only the "held" row opens a handle; for the read-only file it stays invalid, and the
        // second half of the condition lets that pass.
        QVERIFY(held != INVALID_HANDLE_VALUE || layout != u"held");
    } else if (layout == u"folder") {
        QVERIFY(QDir(dir).mkdir(QStringLiteral("out.txt")));
    } else if (layout == u"missing folder") {
        target = dir + QStringLiteral("/none/out.txt");
    } else if (layout == u"under a file") {
        // A regular file stands where the path needs a folder, so out.txt has nowhere to go.
        QVERIFY(put(dir + QStringLiteral("/real.txt"), Old));
        target = dir + QStringLiteral("/real.txt/out.txt");
    } else {
        // This branch takes the layout left over, "name too long": 300 characters, where a Windows
        // file name may have 255.
        target = dir + u'/' + QString(300, u'n');
    }
    const QStringList names = listing(dir);

    // Stays empty if writeNew() does not throw, and then the check of the message's beginning
    // fails. A write that wrongly succeeds is caught that way.
    QString error;
    try {
        writeNew(target, New);
    } catch (const WriteError &e) {
        error = e.text();
        QCOMPARE(e.kind(), WriteError::CannotCreate);
        QVERIFY2(!e.reason().isEmpty(), qPrintable(error));
    }
    // The handle does not share deletion, so while it is open the temporary folder could not be
    // removed.
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    QVERIFY2(error.startsWith(QStringLiteral("Cannot create file ") + target + QStringLiteral(": ")), qPrintable(error));
    QVERIFY2(listing(dir) == names, qPrintable(listing(dir).join(u' ')));
    if (layout == u"read-only file" || layout == u"held") {
        QCOMPARE(readAll(target), Old);
        // Clears the read-only attribute, which would otherwise keep Windows from deleting the
        // file with its folder.
        SetFileAttributesW(wide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

QTEST_GUILESS_MAIN(TestWriterWindows)
#include "test_writer_windows.moc"
