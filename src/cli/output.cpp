#include "output.h"

#include "core/error.h"
#include "core/writer.h"
#include "core/textfile.h"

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

SnippetWriter::SnippetWriter(const QString &path) : m_buffer(new char[BufferSize])
{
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
    m_file = std::make_unique<FileWriter>(path, FileWriter::RemoveOnSignal);
}

SnippetWriter::~SnippetWriter() = default;

void SnippetWriter::append(const char *p, qsizetype n)
{
    if (n == 0)
        return;
    if (m_used + n > BufferSize) {
        flush();
        if (n > BufferSize) {
            m_failed = m_failed || !put(p, n);
            return;
        }
    }
    std::memcpy(m_buffer.get() + m_used, p, size_t(n));
    m_used += n;
}

void SnippetWriter::flush()
{
    if (m_used > 0 && !m_failed)
        m_failed = !put(m_buffer.get(), m_used);
    m_used = 0;
}

bool SnippetWriter::put(const char *p, qsizetype n)
{
    return m_file ? m_file->write(QByteArrayView(p, n)) : m_device->write(p, n) == n;
}

void SnippetWriter::finish()
{
    flush();
    if (m_file) {
        m_file->commit();
        return;
    }
    m_device->close();
    if (m_failed || m_device->error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Cannot write to standard output"));
}

} // namespace pelmora::cli
