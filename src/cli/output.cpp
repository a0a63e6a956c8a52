#include "output.h"

#include "core/error.h"
#include "core/writer.h"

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

SnippetWriter::SnippetWriter(const QString &path, bool crlf)
    : m_buffer(new char[BufferSize]), m_crlf(crlf)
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

void SnippetWriter::write(QByteArrayView snippet, LineBreaks breaks)
{
    const char *p = snippet.data();
    const char *end = p + snippet.size();
    if (breaks == LineBreaks::LoneLf)
        appendLoneLfText(p, end);
    else
        appendCrLfText(p, end);
    if (m_crlf)
        append("\r\n", 2);
    else
        append("\n", 1);
}

void SnippetWriter::appendCrLfText(const char *p, const char *end)
{
    if (m_crlf) {
        // Only halves of a break cut off at the snippet's ends need completing.
        if (p < end && *p == '\n')
            append("\r", 1);
        append(p, end - p);
        if (p < end && end[-1] == '\r')
            append("\n", 1);
        return;
    }
    while (p < end) {
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
        if (!cr) {
            append(p, end - p);
            break;
        }
        append(p, cr - p);
        if (cr + 1 == end || cr[1] != '\n') // half a break cut off by the snippet's end
            append("\n", 1);
        p = cr + 1;
    }
}

void SnippetWriter::appendLoneLfText(const char *p, const char *end)
{
    if (!m_crlf) {
        append(p, end - p);
        return;
    }
    while (const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))) {
        append(p, lf - p);
        append("\r\n", 2);
        p = lf + 1;
    }
    append(p, end - p);
}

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
