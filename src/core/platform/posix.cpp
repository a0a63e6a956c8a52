/*
 * Implements the platform functions on POSIX calls. QString paths pass through nativeName on their
 * way to the system and names come back through nameText, a pair that carries bytes outside valid
 * UTF-8 unchanged. Failures are turned from errno into a SystemError by fail, straight after the
 * call. The signal functions share a few globals with the handler: removeOnSignal publishes the
 * path to unlink, holdSignals makes the handler merely note a signal, and releaseSignals acts on
 * the noted one.
 */
#include "platform.h"

#include "core/platform/registry.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmora::platform {

namespace {

QByteArray native(const QString &path)
{
    return nativeName(path);
}

// The length of the valid UTF-8 sequence at p[0], or 0.
int validSequence(const uchar *p, size_t n)
{
    const uchar b = p[0];
    // C0 and C1 could begin only overlong forms, and F5 and above would pass U+10FFFF, so they get
    // length 0, as does a continuation byte (80 to BF) without a lead.
    const int len = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
    if (len == 0 || size_t(len) > n)
        return 0;
    for (int i = 1; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    // Reading p[1] is within bounds here: these lead bytes have a length of 3 or 4, already
    // checked against n.
    if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] >= 0xA0) || (b == 0xF0 && p[1] < 0x90)
        || (b == 0xF4 && p[1] >= 0x90))
        return 0; // overlong, a surrogate, or past U+10FFFF
    return len;
}

// Call it before anything else that may change errno. The result is always false, so that a caller
// can write `call == 0 || fail(error)`.
bool fail(SystemError *error)
{
    if (error)
        *error = {errno, QString::fromLocal8Bit(std::strerror(errno))};
    return false;
}

FileStatus statusOf(const struct stat &st)
{
    FileStatus s;
    s.type = S_ISREG(st.st_mode) ? FileStatus::Regular : S_ISDIR(st.st_mode) ? FileStatus::Directory : FileStatus::Other;
    s.identity = {quint64(st.st_dev), quint64(st.st_ino)};
    s.links = quint64(st.st_nlink);
    s.owner = quint32(st.st_uid);
    s.group = quint32(st.st_gid);
    // Drops the file type bits and keeps the permissions with the set-user-id, set-group-id and
    // sticky bits; giveMode compares under the same mask.
    s.mode = quint32(st.st_mode & 07777);
    s.size = qint64(st.st_size);
    return s;
}

// Retries a call that a signal interrupted.
template <typename F>
auto again(F f)
{
    decltype(f()) r;
    do
        r = f();
    while (r == -1 && errno == EINTR);
    return r;
}

// ---- Signals -------------------------------------------------------------

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The path to remove: written only while no handler can run (signals
// blocked in this thread, `g_pathReady` clear for the others).
char g_path[PATH_MAX + 1];
std::atomic<bool> g_pathReady{false};
std::atomic<bool> g_held{false};
// The first signal that arrived while held, 0 for none.
std::atomic<int> g_pending{0};
bool g_installed = false;

void endBy(int sig)
{
    ::signal(sig, SIG_DFL);
    ::raise(sig); // delivered once the handler returns
}

// Runs at any point of the program, so it keeps to atomics and calls that are allowed in a signal
// handler. errno is put back because the interrupted code may be about to read it.
extern "C" void onSignal(int sig)
{
    const int saved = errno;
    if (g_held.load()) {
        int none = 0;
        // Stores the signal only if none is noted yet, so a later one does not change which signal
        // ends the process.
        g_pending.compare_exchange_strong(none, sig);
    } else {
        if (g_pathReady.load())
            ::unlink(g_path);
        endBy(sig);
    }
    errno = saved;
}

sigset_t watchedSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals)
        sigaddset(&set, sig);
    return set;
}

} // namespace

QString nameText(const std::filesystem::path &name)
{
    const std::string &bytes = name.native();
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const size_t n = bytes.size();
    QString text;
    text.reserve(qsizetype(n));
    size_t run = 0; // valid UTF-8 from here
    for (size_t i = 0; i < n;) {
        // The bytes 61 FF 62 become "a", U+DCFF, "b": the FF flushes the run before it and starts
        // a new one after it. Bytes below 80 are always valid, so the escapes lie between U+DC80
        // and U+DCFF, the range nativeName looks for.
        const int len = validSequence(p + i, n - i);
        if (len > 0) {
            i += size_t(len);
            continue;
        }
        text += QString::fromUtf8(bytes.data() + run, qsizetype(i - run));
        text += QChar(char16_t(0xDC00 + p[i]));
        run = ++i;
    }
    text += QString::fromUtf8(bytes.data() + run, qsizetype(n - run));
    return text;
}

QByteArray nativeName(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype run = 0; // text without escaped bytes from here
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        // A low surrogate after a high one is half of a real character and no escape: U+1F480 is
        // D83D DC80 and must not turn into the byte 80.
        const bool escaped = u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !name[i - 1].isHighSurrogate());
        if (!escaped)
            continue;
        bytes += QStringView(name).sliced(run, i - run).toUtf8();
        bytes += char(u - 0xDC00);
        run = i + 1;
    }
    bytes += QStringView(name).sliced(run).toUtf8();
    return bytes;
}

FileStatus fileStatus(const QString &path, SystemError *error)
{
    struct stat st;
    if (::stat(native(path).constData(), &st) != 0) {
        // A missing name leaves *error as it was; it is not cleared, so the caller has to pass in
        // a fresh one.
        if (errno != ENOENT)
            fail(error);
        return {};
    }
    return statusOf(st);
}

FileStatus fileStatus(int fd)
{
    struct stat st;
    // A failed fstat gives the default status, with type Missing and zeros.
    return ::fstat(fd, &st) == 0 ? statusOf(st) : FileStatus();
}

std::filesystem::path pathFromBytes(const QByteArray &bytes)
{
    return std::filesystem::path(bytes.toStdString());
}

FileStatus fileTypeAndSize(const std::filesystem::path &path, SystemError *error)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            fail(error);
        return {};
    }
    return statusOf(st);
}

std::optional<FileIdentity> standardOutputFile()
{
    const FileStatus s = fileStatus(STDOUT_FILENO);
    if (s.type != FileStatus::Regular)
        return std::nullopt;
    return s.identity;
}

QString linkTarget(const QString &path)
{
    char buffer[PATH_MAX + 1];
    // readlink writes no terminating NUL, so the text is built from the count. A name that is no
    // link gives -1 and so an empty result.
    const ssize_t n = ::readlink(native(path).constData(), buffer, PATH_MAX);
    return n > 0 ? nameText(std::string(buffer, size_t(n))) : QString();
}

bool mayWrite(const QString &path, SystemError *error)
{
    // AT_EACCESS checks with the effective user and group, as an open would; without it the real
    // ids would count.
    return ::faccessat(AT_FDCWD, native(path).constData(), W_OK, AT_EACCESS) == 0 || fail(error);
}

int createFile(const QString &path, quint32 mode, SystemError *error)
{
    const QByteArray name = native(path);
    // O_EXCL makes the open fail where the name exists, even as a dangling link, so no existing
    // file is taken over. The name is kept in a variable because the lambda may run more than
    // once.
    const int fd = again([&] { return ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode)); });
    if (fd < 0)
        fail(error);
    return fd;
}

int openForReading(const QString &path, SystemError *error)
{
    const QByteArray name = native(path);
    // O_NOCTTY keeps a terminal opened by name from becoming the controlling terminal of the
    // process.
    const int fd = again([&] { return ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0)
        fail(error);
    return fd;
}

int openForReading(const std::filesystem::path &path, SystemError *error)
{
    const int fd = again([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0)
        fail(error);
    return fd;
}

int openForWriting(const QString &path, SystemError *error)
{
    // Without a reader a pipe would make the open wait for ever: refuse it
    // (ENXIO) instead; the writes that follow block as usual.
    const QByteArray name = native(path);
    const int fd = again([&] { return ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0) {
        fail(error);
        return fd;
    }
    // Clears just the one flag and keeps the others the descriptor has.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        // Before the close, which could overwrite errno.
        fail(error);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char *data, qint64 size, SystemError *error)
{
    while (size > 0) {
        // A write may take less than it was given, so the loop goes on from where it stopped; 3
        // GiB need at least three rounds. After a failure the bytes of earlier rounds stay
        // written.
        const ssize_t n = again([&] { return ::write(fd, data, size_t(std::min<qint64>(size, qint64(1) << 30))); });
        if (n < 0)
            return fail(error);
        data += n;
        size -= n;
    }
    return true;
}

qint64 readSome(int fd, char *data, qint64 size, SystemError *error)
{
    // One read, which may return less than asked before the end of the file; only 0 means the end.
    const ssize_t n = again([&] { return ::read(fd, data, size_t(size)); });
    if (n < 0)
        fail(error);
    return n;
}

int standardInputBytes()
{
    return STDIN_FILENO;
}

int standardOutputBytes()
{
    return STDOUT_FILENO;
}

qint64 readAt(int fd, qint64 offset, char *data, qint64 size, SystemError *error)
{
    const ssize_t n = again([&] { return ::pread(fd, data, size_t(size), off_t(offset)); });
    if (n < 0)
        fail(error);
    return n;
}

bool seekToStart(int fd, SystemError *error)
{
    return ::lseek(fd, 0, SEEK_SET) == 0 || fail(error);
}

bool truncateFile(int fd, qint64 size, SystemError *error)
{
    return again([&] { return ::ftruncate(fd, off_t(size)); }) == 0 || fail(error);
}

bool syncFile(int fd, SystemError *error)
{
    return again([&] { return ::fsync(fd); }) == 0 || fail(error);
}

bool closeFile(int fd, SystemError *error)
{
    // Linux closes the descriptor even when close reports EINTR: no retry.
    return ::close(fd) == 0 || (errno == EINTR) || fail(error);
}

bool giveOwner(int fd, quint32 owner, quint32 group)
{
    // Skipping a change that changes nothing also spares the set-user-id bits, which fchown may
    // clear.
    const FileStatus now = fileStatus(fd);
    if (now.owner == owner && now.group == group)
        return true;
    return ::fchown(fd, uid_t(owner), gid_t(group)) == 0;
}

bool giveMode(int fd, quint32 mode, SystemError *error)
{
    if (::fchmod(fd, mode_t(mode & 07777)) == 0)
        return true;
    // Some file systems (FAT) take no mode but give every file the same one.
    return fileStatus(fd).mode == (mode & 07777) || fail(error);
}

bool replaceFile(const QString &from, const QString &to, SystemError *error)
{
    // Works within one file system only; across two, rename fails and `to` stays as it was.
    return ::rename(native(from).constData(), native(to).constData()) == 0 || fail(error);
}

bool removeFile(const QString &path)
{
    return ::unlink(native(path).constData()) == 0;
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // some file systems cannot sync a folder; the data itself is synced
        ::close(fd);
    }
}

int longestName(const QString &folder)
{
    // pathconf gives -1 both on failure and where there is no limit; 255 stands in for these and
    // for 4096 or more.
    const long n = ::pathconf(native(folder).constData(), _PC_NAME_MAX);
    return n > 0 && n < 4096 ? int(n) : 255;
}

void removeOnSignal(const QByteArray &nativePath)
{
    const sigset_t set = watchedSet();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    // Cleared before the copy and set after it, so a handler starting in another thread meanwhile
    // does not read a half-written path. An empty or overlong path leaves it clear, and then
    // nothing is removed.
    g_pathReady.store(false);
    if (!nativePath.isEmpty() && nativePath.size() <= PATH_MAX) {
        std::memcpy(g_path, nativePath.constData(), size_t(nativePath.size()));
        g_path[nativePath.size()] = '\0';
        g_pathReady.store(true);
    }
    if (!g_installed) {
        // The flags stay 0, without SA_RESTART, so a blocked call interrupted by a held signal
        // returns EINTR; `again` repeats it.
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (int sig : kSignals) {
            struct sigaction previous {};
            // A signal the caller chose to ignore stays ignored.
            if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
                continue;
            ::sigaction(sig, &action, nullptr);
        }
        g_installed = true;
    }
    // A signal that was blocked meanwhile arrives here and finds the new path.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void holdSignals()
{
    g_held.store(true);
}

void releaseSignals()
{
    // Cleared before g_pending is read: a signal in between is then handled at once by the
    // handler. In the other order it could be noted after the look and never acted on.
    g_held.store(false);
    if (const int sig = g_pending.exchange(0)) {
        if (g_pathReady.load())
            ::unlink(g_path);
        endBy(sig);
    }
}

void adviseLargeBuffer(void *data, qsizetype size)
{
#ifdef MADV_HUGEPAGE
    // Only whole large pages inside the buffer can be advised.
    constexpr quintptr Large = quintptr(2) << 20;
    // The start is rounded up and the end down to 2 MiB. A 6 MiB buffer at 3 MiB gives 4 to 8 MiB;
    // one of 1 MiB there gives an empty range and no call.
    const quintptr start = (quintptr(data) + Large - 1) & ~(Large - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(Large - 1);
    if (end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

QStringView folderSeparators()
{
    return u"/";
}

QStringView driveMarks()
{
    return {};
}

QStringList commandLineArguments(int argc, char **argv, std::vector<std::filesystem::path> *names)
{
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        // The text may lose bytes the locale cannot decode, while the name keeps them. Both lists
        // grow together, so equal indexes match if `names` came in empty; it must not be null.
        args << QString::fromLocal8Bit(argv[i]);
        names->emplace_back(argv[i]);
    }
    return args;
}

void useBinaryStandardStreams() {}

double peakMemoryMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // KiB on Linux
}

QString designFontFamily()
{
    return QString();
}

bool hasRegistry()
{
    return false;
}

QString configFolder()
{
    return QDir::homePath() + QStringLiteral("/.config");
}

} // namespace pelmora::platform

namespace pelmora {

// Without a registry the store keeps its file.
std::unique_ptr<RegistryMedium> openRegistryMedium(const QString &)
{
    return nullptr;
}

} // namespace pelmora
