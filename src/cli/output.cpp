#include "output.h"

#include "core/error.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace pelmora::cli {

namespace {

constexpr qsizetype BufferSize = qsizetype(1) << 20;

} // namespace

SnippetWriter::SnippetWriter(const QString &path) : m_buffer(new char[BufferSize]), m_path(path)
{
    const auto cannotCreate = [&path] { return Error(QStringLiteral("Cannot create file %1").arg(path)); };
    if (path.isEmpty()) {
#ifdef _WIN32
        const int fd = _fileno(stdout);
        _setmode(fd, _O_BINARY); // no LF -> CR LF behind our back
#else
        const int fd = fileno(stdout);
#endif
        auto file = std::make_unique<QFile>();
        if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw Error(QStringLiteral("Cannot write to standard output"));
        m_device = std::move(file);
        return;
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw cannotCreate();
    m_device = std::move(file);
}

SnippetWriter::~SnippetWriter() = default;

void SnippetWriter::append(const char *p, qsizetype n)
{
    if (n == 0)
        return;
    if (m_used + n > BufferSize) {
        flush();
        if (n > BufferSize) {
            m_failed = m_failed || m_device->write(p, n) != n;
            return;
        }
    }
    std::memcpy(m_buffer.get() + m_used, p, size_t(n));
    m_used += n;
}

void SnippetWriter::flush()
{
    if (m_used > 0 && !m_failed)
        m_failed = m_device->write(m_buffer.get(), m_used) != m_used;
    m_used = 0;
}

void SnippetWriter::finish()
{
    flush();
    m_device->close();
    if (m_failed || m_device->error() != QFileDevice::NoError)
        throw Error(m_path.isEmpty() ? QStringLiteral("Cannot write to standard output")
                                     : QStringLiteral("Cannot write file %1").arg(m_path));
}

} // namespace pelmora::cli
