#pragma once

// What the program needs of the system, one function each. posix.cpp and
// windows.cpp hold the two implementations; nothing else in the program asks
// which system it runs on.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <filesystem>
#include <optional>
#include <vector>

namespace pelmora::platform {

// Which file a name leads to: device and inode (on Windows the volume's
// serial number and the file index).
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    friend bool operator==(const FileIdentity &a, const FileIdentity &b)
    {
        return a.device == b.device && a.inode == b.inode;
    }
};

struct FileStatus {
    enum Type { Missing, Regular, Directory, Other };
    Type type = Missing;
    FileIdentity identity;
    quint64 links = 0;
    quint32 owner = 0; // user and group ids, permission bits (POSIX only)
    quint32 group = 0;
    quint32 mode = 0;
    qint64 size = 0;
};

// A system error, as the number the system gave and its own text.
struct SystemError {
    int code = 0;
    QString reason;
};

// A name as the system holds it, as text that gives back the same name:
// on POSIX a byte that is no part of valid UTF-8 becomes the lone surrogate
// U+DC00 + the byte, which no valid name holds.
// Every QString path below is turned into the system's bytes this way.
QString nameText(const std::filesystem::path &name);
QByteArray nativeName(const QString &name);

// Follows symbolic links. `error` is set, and Missing returned, when the
// name leads nowhere for another reason than a missing last part.
FileStatus fileStatus(const QString &path, SystemError *error);
FileStatus fileStatus(int fd);
// One look at a name as the system holds it, which need not be valid text:
// only the type and the size are sure to be given.
FileStatus fileTypeAndSize(const std::filesystem::path &path, SystemError *error);
// A name as a list of names holds it: the system's bytes (UTF-8 on Windows).
std::filesystem::path pathFromBytes(const QByteArray &bytes);

// Standard output's identity, when it is a regular file.
std::optional<FileIdentity> standardOutputFile();

// The file a symbolic link points to, as written in the link; empty when
// `path` is no link.
QString linkTarget(const QString &path);

// Whether this process may open the file for writing.
bool mayWrite(const QString &path, SystemError *error);

// File descriptors. A new file is created exclusively with `mode` (less the
// umask) and opened for reading and writing; -1 and `error` on failure.
int createFile(const QString &path, quint32 mode, SystemError *error);
int openForReading(const QString &path, SystemError *error);
// By the name as the system holds it, which need not be valid text.
int openForReading(const std::filesystem::path &path, SystemError *error);
// Neither created nor truncated; a pipe without a reader is refused.
int openForWriting(const QString &path, SystemError *error);
bool writeAll(int fd, const char *data, qint64 size, SystemError *error);
qint64 readSome(int fd, char *data, qint64 size, SystemError *error); // 0 at the end, -1 on error
// Standard input's descriptor, set to pass bytes as they are (no CR LF
// translation on Windows).
int standardInputBytes();
// Standard output's descriptor, set the same way.
int standardOutputBytes();
// From `offset` on, without moving the file position: threads may read one
// file side by side. 0 at the end, -1 on error.
qint64 readAt(int fd, qint64 offset, char *data, qint64 size, SystemError *error);
bool seekToStart(int fd, SystemError *error);
bool truncateFile(int fd, qint64 size, SystemError *error);
bool syncFile(int fd, SystemError *error);
bool closeFile(int fd, SystemError *error);

// Gives a file its owner and group, then its permission bits (in that
// order: a change of owner may clear set-user-id bits).
bool giveOwner(int fd, quint32 owner, quint32 group);
bool giveMode(int fd, quint32 mode, SystemError *error);

// Puts `from` in the place of `to` in one step, replacing what was there.
bool replaceFile(const QString &from, const QString &to, SystemError *error);
bool removeFile(const QString &path);
// Makes the entries of a folder durable (a rename in it, a new file).
void syncFolder(const QString &folder);
// The longest name a folder's entries may have, in bytes of its encoding.
int longestName(const QString &folder);

// Until cleared with an empty path, SIGINT, SIGTERM, SIGHUP and SIGPIPE
// remove `path` before they end the process (the first call sets up the
// handler, even with an empty path). While signals are held, they wait until
// released (then end the process after all).
void removeOnSignal(const QByteArray &nativePath);
void holdSignals();
void releaseSignals();

// A hint for a buffer of many megabytes about to be filled: back it with
// large pages where the system can, which spares most of the page faults
// (a fresh 200 MB buffer takes some 50,000 of them otherwise).
void adviseLargeBuffer(void *data, qsizetype size);

// The characters that end a folder name in a path, and those that end a
// drive name (kept with the folder part).
QStringView folderSeparators();
QStringView driveMarks();

// The program's arguments without its name, as text, and in `names` as the
// system spells them (for file names that are no valid text). Windows gives
// them in UTF-16 only through its own call; elsewhere they are in the
// locale's encoding.
QStringList commandLineArguments(int argc, char **argv, std::vector<std::filesystem::path> *names);

// Standard output and error pass bytes as they are (no LF -> CR LF).
void useBinaryStandardStreams();

// The largest resident memory of this process so far, in MiB.
double peakMemoryMiB();

// Whether the system has a registry, where the settings are kept unless
// PELMORA_SETTINGS names a file.
bool hasRegistry();

// The face the forms are laid out in where the system has it ("MS Sans
// Serif"), or empty to take the desktop's face.
QString designFontFamily();

// The folder of the user's configuration files where XDG_CONFIG_HOME names
// none: ~/.config, or the system's own place on Windows.
QString configFolder();

} // namespace pelmora::platform
