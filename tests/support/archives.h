#pragma once

// Makers of compressed streams and WARC records for the tests. gzip comes
// from qCompress (zlib's stream, rewrapped); zstd and brotli from their
// libraries, which a test that includes this links.

#include <QByteArray>
#include <QList>
#include <QPair>

#include <brotli/encode.h>
#include <zstd.h>

#include <array>

namespace testsupport {

inline quint32 crc32(QByteArrayView data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (char b : data)
        c = table[(c ^ uchar(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline void appendLe32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char(v >> (8 * i)));
}

// Raw deflate of `data` (level 0: stored as it stands).
inline QByteArray deflateRaw(const QByteArray &data, int level = 6)
{
    if (data.isEmpty()) // qCompress gives no stream for nothing
        return QByteArray("\x03\x00", 2);
    const QByteArray z = qCompress(data, level); // 4 bytes of size, then zlib's stream
    return z.mid(6, z.size() - 10);
}

// A zlib stream (as Content-Encoding deflate usually is).
inline QByteArray zlibStream(const QByteArray &data)
{
    return qCompress(data, 6).mid(4);
}

// One gzip member.
inline QByteArray gzip(const QByteArray &data, int level = 6)
{
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflateRaw(data, level);
    appendLe32(out, crc32(data));
    appendLe32(out, quint32(data.size()));
    return out;
}

inline QByteArray zstd(const QByteArray &data)
{
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(data.size()))), Qt::Uninitialized);
    out.resize(qsizetype(ZSTD_compress(out.data(), size_t(out.size()), data.constData(), size_t(data.size()), 3)));
    return out;
}

inline QByteArray brotli(const QByteArray &data)
{
    size_t size = BrotliEncoderMaxCompressedSize(size_t(data.size())) + 16;
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, size_t(data.size()), reinterpret_cast<const uint8_t *>(data.constData()),
                          &size, reinterpret_cast<uint8_t *>(out.data()));
    out.resize(qsizetype(size));
    return out;
}

// Transfer-Encoding chunked, in chunks of `chunk` bytes.
inline QByteArray chunked(const QByteArray &data, int chunk)
{
    QByteArray out;
    for (qsizetype at = 0; at < data.size(); at += chunk) {
        const QByteArray part = data.mid(at, chunk);
        out += QByteArray::number(part.size(), 16) + ";ext=1\r\n" + part + "\r\n";
    }
    return out + "0\r\nX-Trailer: t\r\n\r\n";
}

using Fields = QList<QPair<QByteArray, QByteArray>>;

inline QByteArray httpResponse(const Fields &fields, const QByteArray &body)
{
    QByteArray out("HTTP/1.1 200 OK\r\n");
    for (const auto &f : fields)
        out += f.first + ": " + f.second + "\r\n";
    return out + "\r\n" + body;
}

// A WARC record; `length` overrides the Content-Length given.
inline QByteArray warcRecord(const QByteArray &type, const QByteArray &uri, const QByteArray &block,
                             const QByteArray &contentType = "application/http; msgtype=response", qint64 length = -1,
                             const QByteArray &version = "WARC/1.1")
{
    static int serial = 0;
    QByteArray out = version + "\r\nWARC-Type: " + type + "\r\n";
    if (!uri.isEmpty())
        out += "WARC-Target-URI: " + uri + "\r\n";
    out += "WARC-Date: 2024-01-02T03:04:05Z\r\nWARC-Record-ID: <urn:uuid:" + QByteArray::number(++serial) + ">\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(length >= 0 ? length : block.size()) + "\r\n\r\n";
    return out + block + "\r\n\r\n";
}

} // namespace testsupport
