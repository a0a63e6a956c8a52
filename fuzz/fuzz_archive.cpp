// Compressed streams and web archives. Any bytes, read as pelmora-extract
// reads an input (gzip or zstd decompressed, a WARC file record by record,
// each HTTP payload with its encodings undone), fail only with the
// program's errors; a record's place lies within the file, its block never
// gives more than its Content-Length, and the records whose members were
// read whole are found again when the pieces come in other sizes (how much
// a damaged member gives before the damage shows depends on the reads).
//
// Input: a mode byte (bits 0-5 seed the piece sizes; 0x40: read as a
// stream, without reads at any place), then the file.

#include "input.h"

#include "core/archive/compressed.h"
#include "core/archive/http.h"
#include "core/archive/inputform.h"
#include "core/archive/warc.h"
#include "core/error.h"

#include <cstring>

using namespace pelmora;

namespace {

// The file in memory, handed out in pieces of 1 to 64 bytes.
class PieceSource final : public ByteSource {
public:
    PieceSource(QByteArrayView bytes, uint8_t seed, bool positional)
        : m_bytes(bytes), m_state(seed * 2654435761u + 1), m_positional(positional)
    {
    }
    qint64 read(char *data, qint64 max) override
    {
        m_state = m_state * 1103515245u + 12345u;
        const qint64 n = std::min({max, qint64((m_state >> 16) % 64) + 1, m_bytes.size() - m_at});
        std::memcpy(data, m_bytes.data() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    bool rereadable() const override { return m_positional; }
    bool rewind() override
    {
        m_at = 0;
        return m_positional;
    }
    bool readsAt() const override { return m_positional; }
    qint64 readAt(qint64 offset, char *data, qint64 max) override
    {
        const qint64 n = std::max<qint64>(0, std::min(max, m_bytes.size() - offset));
        std::memcpy(data, m_bytes.data() + offset, size_t(n));
        return n;
    }
    QString errorString() const override { return QStringLiteral("no error"); }

private:
    QByteArrayView m_bytes;
    qint64 m_at = 0;
    uint32_t m_state;
    bool m_positional;
};

// Bytes of a source, up to a bound that a bomb cannot pass; -1 on a failure.
qint64 drain(ByteSource &source, qint64 bound = qint64(8) << 20)
{
    char buffer[4096];
    qint64 total = 0;
    while (total < bound) {
        const qint64 n = source.read(buffer, sizeof buffer);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

struct Found {
    qint64 offset, length;
    QByteArray uri;
    friend bool operator==(const Found &a, const Found &b)
    {
        return a.offset == b.offset && a.length == b.length && a.uri == b.uri;
    }
};

std::vector<Found> readAll(QByteArrayView file, uint8_t seed, bool positional)
{
    std::vector<Found> found;
    archive::InputForm form;
    try {
        form = archive::inputForm(std::make_unique<PieceSource>(file, seed, positional));
    } catch (const Error &) {
        return found;
    }
    if (!form.warc) {
        drain(*form.source);
        return found;
    }
    archive::WarcReader reader(*form.source, form.compressed);
    archive::WarcRecord record;
    try {
        while (reader.next(record)) {
            qint64 block = 0;
            if (record.type == "response" || record.type == "resource") {
                try {
                    archive::Payload p = record.type == "response"
                                             ? archive::httpPayload(reader.block())
                                             : archive::resourcePayload(reader.block(), record.contentType);
                    if (p.body)
                        drain(*p.body);
                } catch (const archive::ArchiveError &) {
                    throw;
                } catch (const Error &) {
                }
            } else {
                block = drain(reader.block(), qint64(1) << 40);
                if (block >= 0 && block != record.contentLength)
                    fuzz::fail("a block gave other than its Content-Length");
            }
            reader.finish(record);
            if (record.offset < 0 || record.offset > file.size()
                || (record.length >= 0 && record.offset + record.length > file.size()))
                fuzz::fail("a record's place lies outside the file");
            if (record.length >= 0 || !form.compressed)
                found.push_back({record.offset, record.length, record.uri});
        }
    } catch (const archive::ArchiveError &) {
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    const QByteArrayView file = in.rest();
    const std::vector<Found> a = readAll(file, mode & 0x3F, !(mode & 0x40));
    const std::vector<Found> b = readAll(file, uint8_t((mode & 0x3F) + 17), !(mode & 0x40));
    if (!(a == b))
        fuzz::fail("the records differ with other piece sizes");
    return 0;
}
