/*
 * Copies an input into a temporary file and then offers the copy as a source. write() may be
 * called repeatedly, then finish() once, which makes the source. A failure throws CopyError and
 * leaves no copy.
 */
#include "spool.h"

#include <QDir>
#include <QTemporaryFile>

namespace pelmora {

Spool::Spool(const QString &name) : m_name(name)
{
    auto owner = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/pelmora-extract-XXXXXX"));
    auto file = std::make_unique<QFile>();
    // The second QFile borrows the first one's descriptor, so the owner has to outlive it.
    if (!owner->open() || !file->open(owner->handle(), QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw CopyError(QStringLiteral("Cannot copy %1 to a temporary file in %2: %3")
                            .arg(m_name, QDir::tempPath(), owner->errorString()));
    m_owner = std::move(owner);
    m_file = std::move(file);
}

Spool::~Spool() = default;

void Spool::write(const char *data, qint64 size)
{
    // A short write is retried: the one behind it tells the reason.
    qint64 done = 0;
    while (done < size) {
        const qint64 n = m_file->write(data + done, size - done);
        // Zero counts as failure too, or the loop would never end.
        if (n <= 0)
            failed(m_file->errorString());
        done += n;
    }
}

void Spool::finish()
{
    if (!m_file->flush())
        failed(m_file->errorString());
    m_source = std::make_unique<DeviceSource>(*m_file);
}

void Spool::failed(const QString &reason)
{
    // The borrower goes before the owner of its descriptor. Both are null afterwards, so write()
    // must not be called again.
    m_file.reset();
    m_owner.reset(); // removes the copy
    throw CopyError(QStringLiteral("Cannot copy %1 to a temporary file in %2: %3").arg(m_name, QDir::tempPath(), reason));
}

} // namespace pelmora
