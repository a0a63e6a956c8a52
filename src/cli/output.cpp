/*
 * Sends blocks either unbuffered to standard output or to a FileWriter, chosen once by whether the
 * path is empty; exactly one of the two pointers is set.
 */
#include "output.h"

#include "core/error.h"
#include "core/platform/platform.h"
#include "core/writer.h"

#include <QFile>

#include <memory>


namespace pelmora::cli {

SnippetWriter::SnippetWriter(const QString &path)
{
    if (path.isEmpty()) {
        const int fd = platform::standardOutputBytes();
        auto file = std::make_unique<QFile>();
        if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw Error(QStringLiteral("Cannot write to standard output"));
        m_device = std::move(file);
        return;
    }
    m_file = std::make_unique<FileWriter>(path, FileWriter::RemoveOnSignal);
}

// Defined here because unique_ptr needs the complete types to delete them.
SnippetWriter::~SnippetWriter() = default;

void SnippetWriter::write(QByteArrayView bytes)
{
    // After a failed or short write, later blocks are dropped, so none follows a gap.
    if (bytes.isEmpty() || m_failed)
        return;
    m_failed = m_file ? !m_file->write(bytes) : m_device->write(bytes.data(), bytes.size()) != bytes.size();
}

void SnippetWriter::finish()
{
    if (m_file) {
        m_file->commit();
        return;
    }
    m_device->close();
    // A successful close() may reset the device's error; m_failed still remembers the earlier
    // write.
    if (m_failed || m_device->error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Cannot write to standard output"));
}

} // namespace pelmora::cli
