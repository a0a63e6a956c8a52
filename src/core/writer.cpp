/*
 * Gathers new content in a temporary file beside the target and puts it in place at commit(). The
 * constructor follows links, looks at the target and picks a mode: Replace renames the temporary
 * file over the target, InPlace copies it into the existing file, and Direct sends bytes straight
 * to a device or pipe. write() keeps its first failure for commit() to raise. After commit(),
 * abort() or a failed constructor the done flag is set and further calls change nothing. Platform
 * errors travel as SystemError until raise() turns them into WriteError.
 */
#include "writer.h"

#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <optional>

namespace pelmora {

namespace {

using platform::FileStatus;
using platform::SystemError;

constexpr int kMaxLinkHops = 40;
constexpr qint64 kCopyBlock = qint64(1) << 20;

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// `path` with every symbolic link on its last part followed, so that the
// link itself is kept and the file it leads to is written.
std::optional<QString> followLinks(QString path)
{
    // Forty links are followed and a forty-first gives nullopt, which open() reports as ELOOP;
    // without the limit, links that lead to each other would keep this loop running.
    for (int hops = 0;; ++hops) {
        const QString link = platform::linkTarget(path);
        if (link.isEmpty())
            return path;
        if (hops == kMaxLinkHops)
            return std::nullopt;
        // A relative link counts from the folder that holds it, not from the working directory:
        // a/b leading to c becomes a/c.
        path = QDir::isAbsolutePath(link) ? link : QFileInfo(path).path() + u'/' + link;
    }
}

// A name for a file beside `name` in `folder`: `prefix`, `name` and
// `suffix`, with `name` cut short where the whole would be longer than the
// folder allows.
QString besideName(const QString &folder, const QString &prefix, const QString &name, const QString &suffix)
{
    // Sizes are taken in the system's own encoding, where one character may need several bytes.
    // With a limit of 255, the prefix "." and a 15-byte suffix leave 239, so a 250-letter ASCII
    // name loses its last 11 letters.
    const qsizetype room = platform::longestName(folder) - platform::nativeName(prefix + suffix).size();
    QString kept = name;
    while (!kept.isEmpty() && platform::nativeName(kept).size() > room) {
        // A character outside the basic plane is two QChars; once its second half is cut, the
        // first must go too, or the name would end in half a character.
        kept.chop(1);
        if (!kept.isEmpty() && kept.back().isHighSurrogate())
            kept.chop(1);
    }
    return folder + u'/' + prefix + kept + suffix;
}

QString randomTag()
{
    // sizeof counts the closing null as well, hence the minus one below: the index runs from 0 to
    // 61.
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString tag(6, Qt::Uninitialized);
    for (QChar &c : tag)
        c = QLatin1Char(chars[QRandomGenerator::global()->bounded(int(sizeof chars - 1))]);
    return tag;
}

// Copies everything from `from` (read from its start) to `to` (written from
// its start).
bool copyContent(int from, int to, SystemError *error)
{
    // Both descriptors may stand at their end from earlier writing: the temporary file after
    // write(), the copy after it was filled. Without the rewind nothing would be read, or the
    // content would land behind what is there.
    if (!platform::seekToStart(from, error) || !platform::seekToStart(to, error))
        return false;
    std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
    for (;;) {
        const qint64 n = platform::readSome(from, buffer.get(), kCopyBlock, error);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // A block may come back shorter than asked for, so exactly the n bytes read are passed on;
        // n of 0 is the end of the file.
        if (!platform::writeAll(to, buffer.get(), n, error))
            return false;
    }
}

} // namespace

WriteError::WriteError(Kind kind, const QString &path, const QString &reason)
    : Error((kind == CannotCreate ? QStringLiteral("Cannot create file %1: %2") : QStringLiteral("Cannot write file %1: %2"))
                .arg(path, reason)),
      m_kind(kind), m_path(path), m_reason(reason)
{
}

struct FileWriter::Private {
    enum Mode { Replace, InPlace, Direct };

    QString path;   // as the caller named it, for messages
    QString target; // the file written, links followed
    QString folder;
    QString name;
    Mode mode = Replace;
    FileStatus old; // the target before the write
    // Empty when there is no temporary file to remove: in Direct mode, and after the rename has
    // made it the target. discardTemporary() relies on this to leave the target alone.
    QString temp;
    int fd = -1;    // the temporary file, or the target itself when Direct
    bool watchSignals = false;
    bool done = false;
    std::optional<SystemError> failure; // of a write
    // Counts the bytes of successful writes, and so is the length the target is cut to after an
    // overwrite in place.
    qint64 written = 0;

    [[noreturn]] void raise(WriteError::Kind kind, const SystemError &e) const
    {
        throw WriteError(kind, path, e.reason);
    }

    void open()
    {
        const std::optional<QString> followed = followLinks(path);
        if (!followed)
            raise(WriteError::CannotCreate, {ELOOP, systemText(ELOOP)});
        target = *followed;
        const QFileInfo info(target);
        folder = info.path();
        name = info.fileName();
        // A path that ends in a slash, or an empty one, has no last part to write to.
        if (name.isEmpty())
            raise(WriteError::CannotCreate, {EISDIR, systemText(EISDIR)});

        SystemError e;
        old = platform::fileStatus(target, &e);
        if (e.code != 0)
            raise(WriteError::CannotCreate, e);
        switch (old.type) {
        case FileStatus::Directory:
            raise(WriteError::CannotCreate, {EISDIR, systemText(EISDIR)});
        case FileStatus::Other:
            mode = Direct;
            fd = platform::openForWriting(target, &e);
            if (fd < 0)
                raise(WriteError::CannotCreate, e);
            return;
        case FileStatus::Regular:
            // Renaming over a file needs rights on the folder, not on the file, so without this
            // test a write-protected file could be replaced.
            if (!platform::mayWrite(target, &e))
                raise(WriteError::CannotCreate, e);
            // A rename would give this name a new file and leave the other hard links on the old
            // content.
            mode = old.links > 1 ? InPlace : Replace;
            break;
        case FileStatus::Missing:
            break;
        }

        if (mode == InPlace)
            refuseLeftCopy();
        // A replacement starts readable by its owner alone, so content of a private file is not
        // exposed before commitReplace() gives it the old mode. A new file has no old mode to take
        // over, so it gets its permissions here.
        createTemporary(old.type == FileStatus::Missing ? 0666 : 0600);
        if (mode == Replace && old.type == FileStatus::Regular && !platform::giveOwner(fd, old.owner, old.group)) {
            // A new file cannot be made this file's own: write it in place.
            discardTemporary();
            mode = InPlace;
            refuseLeftCopy();
            createTemporary(0600);
        }
    }

    QString copyName() const { return besideName(folder, QString(), name, QStringLiteral(".pelmora-old")); }

    // A copy an interrupted write in place left behind is the only whole
    // old content there may be: never overwritten, and named.
    [[noreturn]] void raiseLeftCopy(const QString &copy) const
    {
        throw WriteError(WriteError::CannotCreate, path,
                         QStringLiteral("%1 holds the previous content of %2 from an interrupted write; "
                                        "put it back in place of %2 or remove it, then write again")
                             .arg(copy, target));
    }
    void refuseLeftCopy() const
    {
        const QString copy = copyName();
        // Asked while opening, so the caller hears of it before producing any content;
        // commitInPlace() meets the same case again if a copy has appeared since.
        if (platform::fileStatus(copy, nullptr).type != FileStatus::Missing)
            raiseLeftCopy(copy);
    }

    void createTemporary(quint32 permissions)
    {
        SystemError e;
        // A signal between making the file and naming it to the handler
        // would leave the file behind: it waits until both are done.
        if (watchSignals) {
            platform::removeOnSignal({});
            platform::holdSignals();
        }
        const auto release = qScopeGuard([this] {
            if (watchSignals)
                platform::releaseSignals();
        });
        // A new tag is drawn for each attempt, but just for a name already taken. Another error,
        // such as a folder that takes no files, would meet the next name too and ends the loop at
        // once.
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp = besideName(folder, QStringLiteral("."), name, QStringLiteral(".pelmora-") + randomTag());
            fd = platform::createFile(temp, permissions, &e);
            if (fd >= 0) {
                if (watchSignals)
                    platform::removeOnSignal(platform::nativeName(temp));
                return;
            }
            if (e.code != EEXIST)
                break;
        }
        temp.clear();
        raise(WriteError::CannotCreate, e);
    }

    // May be called repeatedly and in any mode: a closed descriptor is -1 and a removed or renamed
    // file has an empty temp, so a second call finds nothing to do.
    void discardTemporary()
    {
        if (fd >= 0)
            platform::closeFile(fd, nullptr);
        fd = -1;
        if (!temp.isEmpty()) {
            platform::removeFile(temp);
            if (watchSignals)
                platform::removeOnSignal({});
        }
        temp.clear();
    }

    void commitReplace()
    {
        SystemError e;
        // The content must be on disk before the rename; otherwise a crash could leave the
        // target's name on a file whose data never arrived.
        if (!platform::syncFile(fd, &e))
            raise(WriteError::CannotWrite, e);
        if (old.type == FileStatus::Regular && !platform::giveMode(fd, old.mode, &e))
            raise(WriteError::CannotCreate, e);
        const int closing = fd;
        // Given up before closing, so that the cleanup in commit() does not close the same number
        // again when closeFile() fails.
        fd = -1;
        if (!platform::closeFile(closing, &e))
            raise(WriteError::CannotWrite, e);
        // On failure temp still holds the name, and commit() removes the file through
        // discardTemporary().
        if (!platform::replaceFile(temp, target, &e))
            raise(WriteError::CannotCreate, e);
        temp.clear(); // it is the target now
        // The rename is a change to the folder, which has to reach the disk on its own account.
        platform::syncFolder(folder);
    }

    // The old content is copied whole beside the target first, so that a
    // crash half-way through the overwrite leaves a complete copy.
    void commitInPlace()
    {
        SystemError e;
        if (!platform::syncFile(fd, &e))
            raise(WriteError::CannotWrite, e);

        const QString copy = copyName();
        const int copyFd = platform::createFile(copy, 0600, &e);
        if (copyFd < 0 && e.code == EEXIST)
            raiseLeftCopy(copy);
        if (copyFd < 0)
            raise(WriteError::CannotCreate, e);
        const auto dropCopy = [&] {
            platform::closeFile(copyFd, nullptr);
            platform::removeFile(copy);
        };
        const int oldFd = platform::openForReading(target, &e);
        if (oldFd < 0) {
            dropCopy();
            raise(WriteError::CannotCreate, e);
        }
        // Taken before the overwrite, because a failed one may have made the file longer and the
        // old length is needed to restore it.
        const qint64 oldSize = platform::fileStatus(oldFd).size;
        const bool copied = copyContent(oldFd, copyFd, &e) && platform::syncFile(copyFd, &e);
        platform::closeFile(oldFd, nullptr);
        if (!copied) {
            dropCopy();
            raise(WriteError::CannotWrite, e);
        }
        // The copy's name must be on disk before the first old byte is overwritten, or a crash
        // could lose the way to it.
        platform::syncFolder(folder);

        const int targetFd = platform::openForWriting(target, &e);
        if (targetFd < 0) {
            dropCopy();
            raise(WriteError::CannotCreate, e);
        }
        // Overwriting does not shorten a file: with 100 old bytes and 40 new ones, bytes 40 to 99
        // would remain without the truncation.
        if (copyContent(fd, targetFd, &e) && platform::truncateFile(targetFd, written, &e)
            && platform::syncFile(targetFd, &e)) {
            platform::closeFile(targetFd, nullptr);
            dropCopy();
            platform::syncFolder(folder);
            discardTemporary();
            return;
        }
        // Put the old content back; the copy stays if even that fails.
        SystemError ignored;
        // Errors here go to a separate variable, so that the one raised below is still the reason
        // the overwrite failed. If the copy has to stay, later writers for this file are turned
        // away by refuseLeftCopy().
        const bool restored = copyContent(copyFd, targetFd, &ignored)
                              && platform::truncateFile(targetFd, oldSize, &ignored)
                              && platform::syncFile(targetFd, &ignored);
        platform::closeFile(targetFd, nullptr);
        if (restored)
            dropCopy();
        else
            platform::closeFile(copyFd, nullptr);
        raise(WriteError::CannotWrite, e);
    }

    void commitDirect()
    {
        SystemError e;
        platform::syncFile(fd, nullptr); // devices and pipes cannot be synced
        const int closing = fd;
        fd = -1;
        if (!platform::closeFile(closing, &e))
            raise(WriteError::CannotWrite, e);
    }
};

FileWriter::FileWriter(const QString &path, Option option) : d(std::make_unique<Private>())
{
    d->path = path;
    d->watchSignals = option & RemoveOnSignal;
    try {
        d->open();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the temporary
        // file has to be removed here.
        d->discardTemporary();
        d->done = true;
        throw;
    }
}

FileWriter::~FileWriter()
{
    abort();
}

bool FileWriter::write(QByteArrayView bytes)
{
    if (d->failure || d->done)
        return false;
    SystemError e;
    if (!platform::writeAll(d->fd, bytes.data(), bytes.size(), &e)) {
        d->failure = e;
        return false;
    }
    d->written += bytes.size();
    return true;
}

void FileWriter::commit()
{
    if (d->done)
        return;
    // Set before the work starts, so that after a failed commit neither a second call nor the
    // destructor's abort() acts on the file again.
    d->done = true;
    // A signal now waits for the end, so it never meets a half-made file.
    if (d->watchSignals)
        platform::holdSignals();
    try {
        if (d->failure)
            d->raise(WriteError::CannotWrite, *d->failure);
        switch (d->mode) {
        case Private::Replace: d->commitReplace(); break;
        case Private::InPlace: d->commitInPlace(); break;
        case Private::Direct: d->commitDirect(); break;
        }
    } catch (...) {
        // Signals are released last, once the temporary file is gone and the handler has no name
        // left; one that was held then finds nothing to remove.
        d->discardTemporary();
        if (d->watchSignals) {
            platform::removeOnSignal({});
            platform::releaseSignals();
        }
        throw;
    }
    d->discardTemporary();
    if (d->watchSignals) {
        platform::removeOnSignal({});
        platform::releaseSignals();
    }
}

void FileWriter::abort()
{
    if (d->done)
        return;
    d->done = true;
    // Bytes already sent to a device or pipe cannot be taken back, so closing is all there is to
    // do.
    if (d->mode == Private::Direct) {
        if (d->fd >= 0)
            platform::closeFile(d->fd, nullptr);
        d->fd = -1;
        return;
    }
    d->discardTemporary();
}

void writeFileWhole(const QString &path, QByteArrayView bytes)
{
    FileWriter writer(path);
    // The result can be ignored because commit() raises a failure kept by write().
    writer.write(bytes);
    writer.commit();
}

} // namespace pelmora
