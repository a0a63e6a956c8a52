/*
 * Checks a FileWriter against real files: what it leaves behind after success, refusal, failure,
 * or being dropped. Table rows name a layout; arrange() builds it in a temporary folder, and the
 * test records the folder's listing, and where needed ownership and mode, before writing through
 * writeNew() and comparing afterwards. Rows about permissions run the write as a second user
 * through runAs(), and full disks are imitated with a file size limit or a tiny mounted file
 * system. State taken before the write is the yardstick, so it has to be captured after arranging
 * and before the writer is constructed.
 */
#include "core/writer.h"

#include "support/files.h"
#include "support/otheruser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX // owners, modes, links, devices and the size limit are POSIX's

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pelmora;
using testsupport::otherUser;
using testsupport::runsAsRoot;
using testsupport::readAll;
using testsupport::put;
using testsupport::listing;

// Lets a WriteError::Kind travel in a QVariant, which addColumn() and QFETCH rely on; it has to
// stand at global scope, ahead of their use.
Q_DECLARE_METATYPE(pelmora::WriteError::Kind)

namespace {

// The two differ in length as well as in text (12 and 42 bytes), so a mixture of both cannot
// compare equal to either.
const QByteArray Old = "old content\n";
const QByteArray New = "new content, a little longer than the old\n";

// The result is a temporary: a constData() taken from it is valid until the end of the full
// expression, so pass it straight to the system call.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// A failed call leaves the structure zeroed, so a path that does not exist reads as mode 0 and
// S_ISLNK() is false for it. With follow false the link itself is described, not what it points
// to.
struct stat statOf(const QString &path, bool follow = true)
{
    struct stat st {};
    (follow ? ::stat : ::lstat)(native(path).constData(), &st);
    return st;
}

// Uses the same strerror() text the system gives for the code, so the comparison holds whatever
// language the messages are in.
QString reasonFor(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Builds the row's files in `dir`; returns the path the writer is given.
QString arrange(const QString &layout, const QString &dir, const QByteArray &old = Old)
{
    const QString out = dir + QStringLiteral("/out.txt");
    const QString real = dir + QStringLiteral("/real.txt");
    // The target is stored as written and resolved from the folder the link sits in, not from the
    // working directory.
    const auto link = [](const char *to, const QString &at) {
        return ::symlink(to, native(at).constData()) == 0;
    };
    if (layout == u"new")
        return out;
    if (layout == u"regular" || layout == u"set-id bits" || layout == u"read-only file"
        || layout == u"owned by another user" || layout == u"owner that cannot be given") {
        // The mode is set after the content because 0444 would stop an ordinary user from writing
        // it. chmod() ignores the umask, so the bits are exact: 06750 is set-user-id and
        // set-group-id on top of 0750.
        put(out, old);
        ::chmod(native(out).constData(), layout == u"set-id bits" ? 06750 : layout == u"read-only file" ? 0444 : 0640);
        return out;
    }
    if (layout == u"hard link") {
        put(out, old);
        ::link(native(out).constData(), native(dir + QStringLiteral("/other.txt")).constData());
        return out;
    }
    if (layout == u"symbolic link") {
        put(real, old);
        link("real.txt", out);
        return out;
    }
    if (layout == u"chain of links") {
        QDir(dir).mkdir(QStringLiteral("sub"));
        put(real, old);
        link("../real.txt", dir + QStringLiteral("/sub/mid"));
        link("sub/mid", out);
        return out;
    }
    if (layout == u"dangling link") {
        link("real.txt", out);
        return out;
    }
    if (layout == u"link loop") {
        // The link names itself, so resolving it never ends and the system reports ELOOP.
        link("out.txt", out);
        return out;
    }
    // With the usual limit of 255 bytes for a name, 250 is legal but leaves 5 bytes for any
    // suffix, while the 300 below is refused outright.
    if (layout == u"long name")
        return dir + u'/' + QString(250, u'n');
    if (layout == u"name too long")
        return dir + u'/' + QString(300, u'n');
    if (layout == u"folder") {
        QDir(dir).mkdir(QStringLiteral("out.txt"));
        return out;
    }
    if (layout == u"missing folder")
        return dir + QStringLiteral("/none/out.txt");
    if (layout == u"under a file") {
        put(real, old);
        // The path runs through a regular file as if it were a folder, which gives ENOTDIR.
        return real + QStringLiteral("/out.txt");
    }
    if (layout == u"read-only folder") {
        QDir(dir).mkdir(QStringLiteral("ro"));
        // The file goes in before the folder loses its write permission; the other order would
        // fail for an ordinary user.
        put(dir + QStringLiteral("/ro/out.txt"), old);
        ::chmod(native(dir + QStringLiteral("/ro")).constData(), 0555);
        return dir + QStringLiteral("/ro/out.txt");
    }
    if (layout == u"/dev/null" || layout == u"/dev/full")
        return layout;
    if (layout == u"pipe without a reader") {
        ::mkfifo(native(out).constData(), 0600);
        return out;
    }
    // A mistyped layout name stops the run here instead of testing an unintended arrangement.
    qFatal("no layout %s", qPrintable(layout));
}

// Ownership that only root can arrange; false when it cannot be.
bool arrangeOwners(const QString &layout, const QString &target)
{
    // Layouts that need no special ownership fall through to true, so callers can ask for every
    // row. For the two that do, a false return means skip the row, not fail it.
    const auto user = otherUser();
    if (layout == u"owned by another user") // root writes a file of nobody's
        return runsAsRoot() && user && ::chown(native(target).constData(), user->uid, user->gid) == 0
               && ::chmod(native(target).constData(), 0600) == 0;
    // Mode 0664 with the second user's group lets that user write the file, yet a replacement made
    // by that user could not be given back to root. This is the case where the inode has to stay.
    if (layout == u"owner that cannot be given") // nobody writes root's file through its group
        return runsAsRoot() && user && ::chown(native(target).constData(), 0, user->gid) == 0
               && ::chmod(native(target).constData(), 0664) == 0;
    return true;
}

// Writes in two blocks, as the command-line tool does.
void writeNew(const QString &path, const QByteArray &bytes)
{
    FileWriter writer(path);
    // For the 42 bytes of New both blocks are 21 bytes; with an odd size the second block takes
    // the extra byte. Results of write() are not looked at, so a failed block has to surface as a
    // WriteError by the end of commit() for the refusal rows to pass.
    const qsizetype half = bytes.size() / 2;
    writer.write(QByteArrayView(bytes).first(half));
    writer.write(QByteArrayView(bytes).sliced(half));
    writer.commit();
}

// Runs `body` here, or as the other user when `unprivileged`.
bool runAs(bool unprivileged, const std::function<void()> &body)
{
    if (!unprivileged) {
        body();
        // A failed check inside the body returns from the body alone, so the failure is passed on
        // here for the caller's QVERIFY to stop the test.
        return !QTest::currentTestFailed();
    }
    return testsupport::unprivileged(body);
}

} // namespace

// Qt Test runs the private slots in order of declaration; a slot whose name ends in _data fills
// the table for its namesake and is not run as a test itself.
class TestWriter : public QObject {
    Q_OBJECT

private slots:
    void writes_data();
    void writes();
    void refusals_data();
    void refusals();
    void abandonedWriteLeavesNothing_data();
    void abandonedWriteLeavesNothing();
    void failedOverwriteInPlaceRestoresOldContent();
    void copyLeftByAnInterruptedWriteIsNamed();
};

void TestWriter::writes_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("unprivileged"); // written by a user whom permissions bind
    QTest::addColumn<bool>("inPlace");      // the file keeps its inode

    QTest::newRow("new file") << "new" << false << false;
    QTest::newRow("regular file, mode kept") << "regular" << false << false;
    QTest::newRow("set-id bits kept") << "set-id bits" << false << false;
    QTest::newRow("hard link: both names, one file") << "hard link" << false << true;
    QTest::newRow("symbolic link stays a link") << "symbolic link" << false << false;
    QTest::newRow("chain of relative links") << "chain of links" << false << false;
    QTest::newRow("dangling link: its file is made") << "dangling link" << false << false;
    QTest::newRow("long name: the temporary name is cut short") << "long name" << false << false;
    QTest::newRow("device written into") << "/dev/null" << false << true;
    QTest::newRow("another user's file keeps its owner") << "owned by another user" << false << false;
    QTest::newRow("owner this user cannot give: in place") << "owner that cannot be given" << true << true;
}

// The new content arrives whole, and the file stays the same file: owner,
// group, mode, links; nothing is left beside it.
void TestWriter::writes()
{
    QFETCH(QString, layout);
    QFETCH(bool, unprivileged);
    QFETCH(bool, inPlace);
    if (unprivileged && !testsupport::permissionsCanBeTried())
        QSKIP("needs a user whom permissions bind");

    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const QString target = arrange(layout, dir);
    // The folder is handed over before arrangeOwners() sets the target's owner, so the ownership
    // the row asks for has the last word.
    if (unprivileged)
        QVERIFY(testsupport::giveToOtherUser(dir));
    if (!arrangeOwners(layout, target))
        QSKIP("needs root and a second user to arrange the owners");
    // This follows links, so a dangling link counts as not existing and its new file is checked
    // against the umask below rather than against an old owner and mode.
    const bool existed = QFileInfo::exists(target);
    const struct stat before = statOf(target);
    const struct stat linkBefore = statOf(target, false);
    QStringList names = listing(dir);
    // These layouts gain one name by the write, so the expected listing is spelled out; for the
    // others it must equal the one taken before.
    if (layout == u"dangling link")
        names = QStringList{"out.txt", "real.txt"};
    if (layout == u"new" || layout == u"long name")
        names = QStringList{QFileInfo(target).fileName()};

    QVERIFY(runAs(unprivileged, [&] {
        try {
            writeNew(target, New);
        } catch (const WriteError &e) {
            QFAIL(qPrintable(e.text()));
        }
    }));

    const struct stat after = statOf(target);
    if (layout != u"/dev/null") {
        QCOMPARE(readAll(target), New);
        QCOMPARE(listing(dir), names);
    }
    // Looks at the path itself, without following it: replacing a link by a regular file would
    // keep the content right and still fail here.
    QCOMPARE(S_ISLNK(statOf(target, false).st_mode), S_ISLNK(linkBefore.st_mode));
    if (layout == u"hard link") {
        QCOMPARE(readAll(dir + QStringLiteral("/other.txt")), New);
        QCOMPARE(after.st_nlink, nlink_t(2));
    }
    if (existed) {
        // Checks both directions: a row not marked inPlace must end up with a new inode, so
        // overwriting the old file there fails as surely as replacing a hard-linked one.
        QCOMPARE(after.st_ino == before.st_ino, inPlace || layout == u"/dev/null");
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        // The whole st_mode is compared, including file type and set-id bits, so 06750 must come
        // back as 06750, not 0750.
        QCOMPARE(after.st_mode, before.st_mode);
    } else {
        // The umask can be read only by setting it, hence the second call that puts it back. With
        // a umask of 022 the expected mode is 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(after.st_mode & 07777, mode_t(0666 & ~mask));
    }
}

void TestWriter::refusals_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<int>("newSize");   // bytes written
    QTest::addColumn<int>("oldSize");   // bytes of the old file, when it is made
    QTest::addColumn<int>("sizeLimit"); // RLIMIT_FSIZE, 0 for none: a full disk, for root too
    QTest::addColumn<WriteError::Kind>("kind");
    QTest::addColumn<int>("error");

    const int small = int(New.size());
    const auto create = WriteError::CannotCreate;
    const auto write = WriteError::CannotWrite;
    QTest::newRow("a folder") << "folder" << false << small << 0 << 0 << create << EISDIR;
    QTest::newRow("missing folder") << "missing folder" << false << small << 0 << 0 << create << ENOENT;
    QTest::newRow("under a regular file") << "under a file" << false << small << 0 << 0 << create << ENOTDIR;
    QTest::newRow("name too long") << "name too long" << false << small << 0 << 0 << create << ENAMETOOLONG;
    QTest::newRow("link loop") << "link loop" << false << small << 0 << 0 << create << ELOOP;
    // The folder is writable here, so replacing the file by a rename would be allowed; the row
    // demands that the file's own mode is respected all the same.
    QTest::newRow("read-only file") << "read-only file" << true << small << 0 << 0 << create << EACCES;
    QTest::newRow("writable file in a read-only folder") << "read-only folder" << true << small << 0 << 0 << create
                                                         << EACCES;
    // The size limit yields EFBIG where a really full disk yields ENOSPC. Each half of the 1 MiB
    // is 512 KiB, so the first block already passes the 4096 bytes allowed.
    QTest::newRow("disk full") << "regular" << false << (1 << 20) << 0 << 4096 << write << EFBIG;
    QTest::newRow("disk full, new file") << "new" << false << (1 << 20) << 0 << 4096 << write << EFBIG;
    QTest::newRow("disk full, hard link") << "hard link" << false << (1 << 20) << 0 << 4096 << write << EFBIG;
    // The 42 new bytes fit under the limit, but the 64 KiB of old content do not, so the failure
    // can come only from saving the old content before the overwrite in place.
    QTest::newRow("no room for the old content's copy")
        << "hard link" << false << small << (64 << 10) << 4096 << write << EFBIG;
    QTest::newRow("full device") << "/dev/full" << false << small << 0 << 0 << write << ENOSPC;
    // ENXIO is what a non-blocking open for writing gives when nobody reads the pipe; a blocking
    // open would hang the test.
    QTest::newRow("pipe without a reader: no wait for ever") << "pipe without a reader" << false << small << 0 << 0
                                                             << create << ENXIO;
}

// Refused or failed: the error says which and why, and the old file and
// its folder are as they were.
void TestWriter::refusals()
{
    QFETCH(QString, layout);
    QFETCH(bool, unprivileged);
    QFETCH(int, newSize);
    QFETCH(int, oldSize);
    QFETCH(int, sizeLimit);
    QFETCH(WriteError::Kind, kind);
    QFETCH(int, error);
    if (unprivileged && !testsupport::permissionsCanBeTried())
        QSKIP("needs a user whom permissions bind");
    if (layout == u"/dev/full" && !QFileInfo::exists(layout))
        QSKIP("no /dev/full here");

    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const QByteArray old = oldSize ? QByteArray(oldSize, 'o') : Old;
    const QString target = arrange(layout, dir, old);
    if (unprivileged)
        QVERIFY(testsupport::giveToOtherUser(dir));
    // True for regular files only, links followed, so the content check below never tries to read
    // a pipe, a device or a folder.
    const bool existed = QFileInfo(target).isFile();
    const QStringList names = listing(dir);
    QByteArray bytes(newSize, 'n');

    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // By default SIGXFSZ ends the process; ignored, it lets the oversized write fail with EFBIG.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (sizeLimit) {
        rlimit limit = saved;
        // Only the soft limit is lowered, so the saved value can be restored without privileges.
        // The old file was arranged earlier and may be larger than the limit.
        limit.rlim_cur = rlim_t(sizeLimit);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    }
    const bool ran = runAs(unprivileged, [&] {
        try {
            writeNew(target, bytes);
            QFAIL("no error");
        } catch (const WriteError &e) {
            QCOMPARE(e.kind(), kind);
            QCOMPARE(e.reason(), reasonFor(error));
            // The error carries the path as the caller gave it.
            QCOMPARE(e.path(), target);
        }
    });
    // Limit and handler are restored before the result is checked, because a failing QVERIFY
    // returns at once and would leave later tests under the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(ran);

    if (existed)
        QCOMPARE(readAll(target), old);
    if (layout == u"hard link")
        QCOMPARE(readAll(dir + QStringLiteral("/other.txt")), old);
    // Write permission comes back so that QTemporaryDir can delete the folder's content.
    if (layout == u"read-only folder")
        ::chmod(native(dir + QStringLiteral("/ro")).constData(), 0755);
    QCOMPARE(listing(dir), names);
}

void TestWriter::abandonedWriteLeavesNothing_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("new file") << "new";
    QTest::newRow("regular file") << "regular";
    QTest::newRow("hard link") << "hard link";
}

// A writer dropped without commit(), by abort() or by its destructor (an
// error on the way), changes nothing.
void TestWriter::abandonedWriteLeavesNothing()
{
    QFETCH(QString, layout);
    QTemporaryDir tmp;
    const QString target = arrange(layout, tmp.path());
    const QStringList names = listing(tmp.path());
    {
        FileWriter writer(target);
        QVERIFY(writer.write(New));
        writer.abort();
        // After abort() the writer stays closed: further writes report false instead of starting
        // over.
        QVERIFY(!writer.write(New));
    }
    {
        // The inner scope makes the destructor run before the folder is listed.
        FileWriter writer(target);
        QVERIFY(writer.write(New));
    }
    QCOMPARE(listing(tmp.path()), names);
    if (layout != u"new")
        QCOMPARE(readAll(target), Old);
}

// A disk that fills half-way through the overwrite in place: a 64 KiB file
// system of its own (mounted by root in a private mount namespace) holds the
// old 4 KiB, the new 40 KiB in the temporary file and the copy, but not the
// new content in the file as well. The old content comes back.
// The copy an interrupted write in place leaves may be the only whole old
// content: later writes keep it and say what it is and what to do.
void TestWriter::copyLeftByAnInterruptedWriteIsNamed()
{
    QTemporaryDir tmp;
    // A hard-linked file is one the writer overwrites in place, which is when the copy beside it
    // matters.
    const QString target = arrange(QStringLiteral("hard link"), tmp.path());
    const QString copy = target + QStringLiteral(".pelmora-old");
    put(target, "half written");
    put(copy, Old);
    const QStringList names = listing(tmp.path());
    try {
        writeNew(target, New);
        QFAIL("no error");
    } catch (const WriteError &e) {
        QCOMPARE(e.kind(), WriteError::CannotCreate);
        // Passing both values to one arg() call replaces them in a single pass, so a percent sign
        // followed by a digit in the path is not taken for a placeholder.
        QCOMPARE(e.text(), QStringLiteral("Cannot create file %1: %2 holds the previous content of %1 from an "
                                          "interrupted write; put it back in place of %1 or remove it, then write again")
                               .arg(target, copy));
    }
    QCOMPARE(readAll(target), QByteArray("half written"));
    QCOMPARE(readAll(copy), Old);
    QCOMPARE(listing(tmp.path()), names);
}

void TestWriter::failedOverwriteInPlaceRestoresOldContent()
{
    if (!runsAsRoot())
        QSKIP("needs root to mount a small file system");
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const QByteArray old(4096, 'o');
    // Output still buffered would be copied by fork() and printed twice.
    std::fflush(stdout);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The private, recursive remount keeps the new mount from spreading to the parent's
        // namespace, and the file system vanishes with the child. Exit code 77 tells the parent
        // that the mount was impossible, which it turns into a skip.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", native(dir).constData(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        // Failing checks return from this lambda, not from the test slot, so the child always
        // reaches _exit() and never carries on with the parent's remaining tests.
        [&] {
            const QString target = arrange(QStringLiteral("hard link"), dir, old);
            FileWriter writer(target);
            // Old file, temporary file and copy need 4 + 40 + 4 = 48 KiB of the 64; growing the
            // old file to 40 KiB needs 36 more, 84 in all. So this write succeeds and commit() is
            // what fails.
            QVERIFY(writer.write(QByteArray(40 << 10, 'n')));
            try {
                writer.commit();
                QFAIL("no error");
            } catch (const WriteError &e) {
                QCOMPARE(e.kind(), WriteError::CannotWrite);
                QCOMPARE(e.reason(), reasonFor(ENOSPC));
            }
            QCOMPARE(readAll(target), old);
            QCOMPARE(readAll(dir + QStringLiteral("/other.txt")), old);
            QCOMPARE(listing(dir), (QStringList{"other.txt", "out.txt"}));
        }();
        // _exit() skips stdio flushing and destructors: the messages are flushed by hand, and the
        // child's copy of tmp does not remove the folder the parent still owns.
        std::fflush(stdout);
        _exit(QTest::currentTestFailed() ? 1 : 0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so that is ruled out first.
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        QSKIP("no small file system can be mounted here");
    QCOMPARE(WEXITSTATUS(status), 0);
}

#else

// Bears the same class name as the POSIX variant, so the main function below serves both, and the
// run reports a skip with its reason.
class TestWriter : public QObject {
    Q_OBJECT

private slots:
    void posixOnly() { QSKIP("the writer's cases are POSIX files'"); }
};

#endif

// The guiless main creates a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestWriter)
#include "test_writer.moc"
