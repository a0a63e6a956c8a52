/*
 * Reads bytes from a descriptor or a QFile behind one interface. A failed read returns -1, and
 * readFully() and readFullyAt() turn that into an Error with the source's reason; they also join
 * short reads into full blocks. What the file source finds out on opening decides whether it can
 * be read again, read at any place, and tell its size.
 */
#include "source.h"

#include "core/error.h"
#include "core/platform/platform.h"

#include <QFile>

namespace pelmora {

FileSource::FileSource(const std::filesystem::path &path)
{
    const QString name = path == "-" ? QStringLiteral("(standard input)") : QString::fromUtf8(path.u8string());
    platform::SystemError error;
    if (path == "-") {
        m_fd = platform::standardInputBytes();
    } else {
        // Opened once: a FIFO opened twice waits for a second writer.
        m_fd = platform::openForReading(path, &error);
        // Set at once, because from here on the descriptor has to be closed on every way out.
        m_owned = m_fd >= 0;
        if (m_fd < 0)
            throw Error(QStringLiteral("%1: %2").arg(name, error.reason));
    }
    const platform::FileStatus status =
        m_fd >= 0 ? platform::fileStatus(m_fd) : platform::FileStatus();
    // A negative descriptor can only be standard input's here, as a failed open has already
    // thrown. The destructor does not run when a constructor throws, so an opened directory is
    // closed by hand.
    if (m_fd < 0 || status.type == platform::FileStatus::Directory) {
        if (m_owned)
            platform::closeFile(m_fd, nullptr);
        throw Error(QStringLiteral("%1: %2").arg(name, m_fd < 0 ? QStringLiteral("Bad file descriptor")
                                                               : QStringLiteral("Is a directory")));
    }
    // Standard input may stand anywhere in a file: it is copied like a pipe.
    m_rereadable = m_owned && status.type == platform::FileStatus::Regular;
    m_size = m_rereadable ? status.size : -1;
}

FileSource::~FileSource()
{
    if (m_owned)
        platform::closeFile(m_fd, nullptr);
}

void FileSource::setError(const QString &reason) const
{
    // Threads in readAt() may fail at the same time; the last reason stored is the one kept.
    std::lock_guard lock(m_errorMutex);
    m_error = reason;
}

qint64 FileSource::read(char *data, qint64 max)
{
    platform::SystemError error;
    const qint64 n = platform::readSome(m_fd, data, max, &error);
    if (n < 0)
        setError(error.reason);
    return n;
}

qint64 FileSource::sizeHint() const
{
    return m_size;
}

qint64 FileSource::readAt(qint64 offset, char *data, qint64 max)
{
    platform::SystemError error;
    const qint64 n = platform::readAt(m_fd, offset, data, max, &error);
    if (n < 0)
        setError(error.reason);
    return n;
}

bool FileSource::rewind()
{
    platform::SystemError error;
    if (m_rereadable && platform::seekToStart(m_fd, &error))
        return true;
    setError(error.reason);
    return false;
}

QString FileSource::errorString() const
{
    std::lock_guard lock(m_errorMutex);
    return m_error;
}

qint64 DeviceSource::read(char *data, qint64 max)
{
    return m_file.read(data, max);
}

qint64 DeviceSource::sizeHint() const
{
    return m_file.size();
}

bool DeviceSource::rewind()
{
    return m_file.seek(0);
}

qint64 DeviceSource::readAt(qint64 offset, char *data, qint64 max)
{
    // Goes to the descriptor past QFile, so bytes still in a QFile's write buffer would not be
    // seen: what was written has to be flushed first.
    return platform::readAt(m_file.handle(), offset, data, max, nullptr);
}

QString DeviceSource::errorString() const
{
    return m_file.errorString();
}

void cannotRead(const QString &name, const ByteSource &from)
{
    throw Error(QStringLiteral("Cannot read file %1: %2").arg(name, from.errorString()));
}

qint64 readFully(ByteSource &from, char *data, qint64 max, qint64 left, const QString &name)
{
    // A `left` of 0 reads nothing and returns 0, while -1 sets no limit. With `max` 4096 and
    // `left` 1000, a first read of 600 bytes is followed by one for at most 400.
    if (left >= 0)
        max = std::min(max, left);
    qint64 got = 0;
    while (got < max) {
        const qint64 n = from.read(data + got, max - got);
        if (n < 0)
            cannotRead(name, from);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

qint64 readFullyAt(ByteSource &from, qint64 offset, char *data, qint64 max, const QString &name)
{
    qint64 got = 0;
    while (got < max) {
        // Place and buffer move on together: from offset 100 with `max` 50, a read of 20 bytes is
        // followed by one at 120 for 30.
        const qint64 n = from.readAt(offset + got, data + got, max - got);
        if (n < 0)
            cannotRead(name, from);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

} // namespace pelmora
