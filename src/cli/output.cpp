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

void SnippetWriter::write(const FoundSnippet &snippet)
{
    if (snippet.encoding == TextEncoding::Utf16LE || snippet.encoding == TextEncoding::Utf16BE) {
        QByteArray marked(snippet.encoding == TextEncoding::Utf16LE ? "\xFF\xFE" : "\xFE\xFF");
        marked.append(snippet.bytes);
        const QByteArray utf8 = encodeUnits(decodeText(marked), ByteUnits::Utf8);
        appendText(utf8.constData(), utf8.constData() + utf8.size());
    } else {
        appendText(snippet.bytes.data(), snippet.bytes.data() + snippet.bytes.size());
    }
    if (m_crlf)
        append("\r\n", 2);
    else
        append("\n", 1);
}

// Each CR is a break, and each LF that no CR of the snippet stands before.
void SnippetWriter::appendText(const char *p, const char *end)
{
    if (!m_crlf && !std::memchr(p, '\r', size_t(end - p))) { // LF stays LF
        append(p, end - p);
        return;
    }
    const QByteArrayView lineEnd = m_crlf ? QByteArrayView("\r\n") : QByteArrayView("\n");
    while (p < end) {
        const char *stop = p;
        while (stop < end && *stop != '\r' && *stop != '\n')
            ++stop;
        append(p, stop - p);
        if (stop == end)
            break;
        append(lineEnd.data(), lineEnd.size());
        p = stop + (*stop == '\r' && stop + 1 < end && stop[1] == '\n' ? 2 : 1);
    }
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
