/*
 * Implements the platform functions on Win32 and the C runtime. Their errors come from two
 * sources: failErrno serves the runtime's calls and failLast the Win32 ones, so a SystemError code
 * may belong to either numbering. File status goes through a handle and statusOfHandle, except in
 * fileTypeAndSize. replaceFile first has carryOver prepare the new file, then moves it, with
 * retries. Owner, mode, signals and folder syncing need no work here and are empty or report
 * success.
 */
#include "platform.h"

#include <QFile>
#include <QStandardPaths>

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace pelmora::platform {

namespace {

std::wstring wide(const QString &path)
{
    return QString(path).replace(u'/', u'\\').toStdWString();
}

bool failErrno(SystemError *error)
{
    if (error)
        *error = {errno, QString::fromLocal8Bit(std::strerror(errno))};
    return false;
}

bool failLast(SystemError *error)
{
    // Read first, because the calls below may set a new last error.
    const DWORD code = GetLastError();
    if (error) {
        wchar_t *text = nullptr;
        // With ALLOCATE_BUFFER the system stores the address of its own buffer in `text`, hence
        // the cast, and LocalFree has to release it. On failure `text` stays null and the number
        // is reported instead.
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
        error->code = int(code);
        // System texts tend to end in a full stop and a line break: "Access is denied.\r\n"
        // becomes "Access is denied".
        error->reason = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
        if (error->reason.endsWith(u'.'))
            error->reason.chop(1);
        LocalFree(text);
    }
    return false;
}

FileStatus statusOfHandle(HANDLE h)
{
    FileStatus s;
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return s;
    if (GetFileType(h) != FILE_TYPE_DISK) { // NUL, CON, a pipe: no file information
        s.type = FileStatus::Other;
        return s;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return s;
    s.type = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileStatus::Directory : FileStatus::Regular;
    // The system gives the 64-bit index in two halves: high 1 and low 5 make 0x100000005. Owner,
    // group and mode stay 0.
    s.identity = {info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    s.links = info.nNumberOfLinks;
    s.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return s;
}

} // namespace

FileStatus fileStatus(const QString &path, SystemError *error)
{
    // Access 0 asks for information only, so the file need not be readable, and sharing everything
    // keeps it from clashing with other users of the file. Folders open only with
    // BACKUP_SEMANTICS.
    const HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A missing folder further up gives ERROR_PATH_NOT_FOUND instead, which does set `error`.
        if (code != ERROR_FILE_NOT_FOUND)
            failLast(error);
        return {};
    }
    const FileStatus s = statusOfHandle(h);
    CloseHandle(h);
    return s;
}

FileStatus fileStatus(int fd)
{
    // The handle still belongs to the descriptor and must not be closed here.
    return statusOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

std::filesystem::path pathFromBytes(const QByteArray &bytes)
{
    return std::filesystem::u8path(bytes.toStdString());
}

FileStatus fileTypeAndSize(const std::filesystem::path &path, SystemError *error)
{
    // Not through a handle: opening a named pipe would connect to it.
    struct _stat64 st;
    if (_wstat64(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            failErrno(error);
        return {};
    }
    // Identity and links stay 0, so this status cannot tell whether two names lead to one file.
    FileStatus s;
    s.type = st.st_mode & _S_IFREG ? FileStatus::Regular : st.st_mode & _S_IFDIR ? FileStatus::Directory : FileStatus::Other;
    s.size = qint64(st.st_size);
    return s;
}

std::optional<FileIdentity> standardOutputFile()
{
    const FileStatus s = statusOfHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    if (s.type != FileStatus::Regular)
        return std::nullopt;
    return s.identity;
}

QString nameText(const std::filesystem::path &name)
{
    return QString::fromStdWString(name.native());
}

QByteArray nativeName(const QString &name)
{
    return QFile::encodeName(name);
}

QString linkTarget(const QString &)
{
    return QString(); // the file functions follow links themselves
}

bool mayWrite(const QString &path, SystemError *error)
{
    return _waccess(wide(path).c_str(), 2) == 0 || failErrno(error);
}

int createFile(const QString &path, quint32 mode, SystemError *error)
{
    Q_UNUSED(mode);
    // Without _S_IWRITE the new file would be read-only; _O_NOINHERIT keeps the descriptor from
    // child processes.
    const int fd = _wopen(wide(path).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0)
        failErrno(error);
    return fd;
}

int openForReading(const QString &path, SystemError *error)
{
    const int fd = _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        failErrno(error);
    return fd;
}

int openForReading(const std::filesystem::path &path, SystemError *error)
{
    const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        failErrno(error);
    return fd;
}

int openForWriting(const QString &path, SystemError *error)
{
    const int fd = _wopen(wide(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        failErrno(error);
    return fd;
}

bool writeAll(int fd, const char *data, qint64 size, SystemError *error)
{
    while (size > 0) {
        // The count is unsigned but the result an int, so rounds of at most 1 GiB keep it from
        // overflowing into a negative number.
        const int n = _write(fd, data, unsigned(std::min<qint64>(size, qint64(1) << 30)));
        if (n < 0)
            return failErrno(error);
        data += n;
        size -= n;
    }
    return true;
}

qint64 readSome(int fd, char *data, qint64 size, SystemError *error)
{
    const int n = _read(fd, data, unsigned(std::min<qint64>(size, qint64(1) << 30)));
    if (n < 0)
        failErrno(error);
    return n;
}

int standardInputBytes()
{
    const int fd = _fileno(stdin);
    _setmode(fd, _O_BINARY);
    return fd;
}

int standardOutputBytes()
{
    const int fd = _fileno(stdout);
    _setmode(fd, _O_BINARY); // no LF -> CR LF behind our back
    return fd;
}

qint64 readAt(int fd, qint64 offset, char *data, qint64 size, SystemError *error)
{
    OVERLAPPED at{};
    // The offset is passed in two 32-bit halves: 5 GiB, 0x140000000, becomes OffsetHigh 1 and
    // Offset 0x40000000.
    at.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD got = 0;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (ReadFile(h, data, DWORD(std::min<qint64>(size, qint64(1) << 30)), &got, &at))
        return qint64(got);
    // With an OVERLAPPED, a read starting at the end fails with this code rather than succeeding
    // with 0 bytes.
    if (GetLastError() == ERROR_HANDLE_EOF)
        return 0;
    failLast(error);
    return -1;
}

bool seekToStart(int fd, SystemError *error)
{
    return _lseeki64(fd, 0, SEEK_SET) == 0 || failErrno(error);
}

bool truncateFile(int fd, qint64 size, SystemError *error)
{
    return _chsize_s(fd, size) == 0 || failErrno(error);
}

bool syncFile(int fd, SystemError *error)
{
    return _commit(fd) == 0 || failErrno(error);
}

bool closeFile(int fd, SystemError *error)
{
    return _close(fd) == 0 || failErrno(error);
}

bool giveOwner(int, quint32, quint32)
{
    return true; // a new file takes the folder's permissions
}

bool giveMode(int, quint32, SystemError *)
{
    return true;
}

// A rename gives the file the new one's attributes and access rights: the
// new one takes the old one's first. (ReplaceFileW would
// do the same, but where it fails half-way it leaves a file of its own.)
constexpr int kReplaceTries = 200;
// With 200 waits of 5 ms, replaceFile gives up after about a second, on its 201st attempt.
constexpr DWORD kReplaceRetryMs = 5;

static bool carryOver(const std::wstring &from, const std::wstring &to, DWORD attributes, SystemError *error)
{
    DWORD size = 0;
    // This call is meant to fail: it only fills in the size needed. Where the descriptor cannot be
    // read the access rights are passed over; just a failure to set them is an error.
    GetFileSecurityW(to.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    if (size > 0) {
        std::vector<char> descriptor(size);
        if (GetFileSecurityW(to.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size)
            && !SetFileSecurityW(from.c_str(), DACL_SECURITY_INFORMATION, descriptor.data()))
            return failLast(error);
    }
    // Read-only is not among them, so it is not carried over: read-only with archive leaves
    // archive. NORMAL is valid only alone and stands for none left.
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
                           | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    return SetFileAttributesW(from.c_str(), (attributes & kept) ? attributes & kept : FILE_ATTRIBUTE_NORMAL)
           || failLast(error);
}

bool replaceFile(const QString &from, const QString &to, SystemError *error)
{
    const std::wstring source = wide(from);
    const std::wstring target = wide(to);
    // Without a target there is nothing to carry over. A failure in carryOver returns before the
    // target is touched.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !carryOver(source, target, attributes, error))
        return false;
    // A reader that has the file open (another store reading it, a virus
    // scanner) keeps it from being replaced; it lets go within moments.
    for (int attempt = 0;; ++attempt) {
        // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a
        // copy, which would not be one step.
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD code = GetLastError();
        // Other errors are reported at once. A lasting denial looks the same as a passing one, so
        // it is reported only after the last attempt.
        if ((code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) || attempt == kReplaceTries)
            return failLast(error);
        Sleep(kReplaceRetryMs);
    }
}

bool removeFile(const QString &path)
{
    return DeleteFileW(wide(path).c_str());
}

void syncFolder(const QString &)
{
    // MOVEFILE_WRITE_THROUGH has made the rename durable
}

int longestName(const QString &)
{
    return 255;
}

void removeOnSignal(const QByteArray &)
{
    // Console interrupts end the process without a chance to clean up; a
    // temporary file left is named after its target.
}

void holdSignals() {}

void releaseSignals() {}

void adviseLargeBuffer(void *, qsizetype) {}

QStringView folderSeparators()
{
    return u"\\/"; // Qt's own paths and many users' use the slash
}

QStringView driveMarks()
{
    return u":";
}

QStringList commandLineArguments(int argc, char **argv, std::vector<std::filesystem::path> *names)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    QStringList args;
    int count = 0;
    // Here `wide` is the argument array and hides the function of that name. It is one block,
    // freed by a single LocalFree after the texts were copied; if the call fails, the list stays
    // empty.
    if (wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            args << QString::fromWCharArray(wide[i]);
            names->emplace_back(wide[i]);
        }
        LocalFree(wide);
    }
    return args;
}

void useBinaryStandardStreams()
{
    // Text already buffered has to go out under the mode it was written for, before the switch.
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

double peakMemoryMiB()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // A failed query gives 0, not an error.
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.PeakWorkingSetSize / 1048576.0;
}

QString designFontFamily()
{
    return QStringLiteral("MS Sans Serif");
}

bool hasRegistry()
{
    return true;
}

QString configFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

} // namespace pelmora::platform
