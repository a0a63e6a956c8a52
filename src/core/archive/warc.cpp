/*
 * Reads WARC records in turn from a forward-only source through one buffer. next() finishes the
 * record before, then parses a header; the block's bytes are then drawn through Block, which calls
 * readBlock(). m_bufferStart + m_pos is the current place in the decompressed stream, and
 * storedOffset() turns such a place into one in the file. The first failure is kept in m_failure
 * and ends the reading: next() gives false from then on.
 */
#include "warc.h"

#include "compressed.h"
#include "fieldtext.h"

#include <algorithm>
#include <cstring>

namespace pelmora::archive {

namespace {

// ensure() must not be asked for more than this. The header search asks for HeaderLimit at most.
constexpr qsizetype BufferSize = 2 * WarcReader::HeaderLimit;
// Reads at least this large go straight to the caller's memory.
constexpr qint64 DirectRead = qint64(64) << 10;

} // namespace

bool isWarc(QByteArrayView head)
{
    return head.startsWith("WARC/1.0\r\n") || head.startsWith("WARC/1.1\r\n");
}

// A view of whichever record the reader is in. One object serves them all, so it is of use only
// until next() goes on.
class WarcReader::Block final : public ByteSource {
public:
    explicit Block(WarcReader &reader) : m_reader(reader) {}
    qint64 read(char *data, qint64 max) override { return m_reader.readBlock(data, max); }
    bool rereadable() const override { return false; }
    qint64 sizeHint() const override { return m_reader.m_blockLeft; }
    bool rewind() override { return false; }
    QString errorString() const override
    {
        return m_reader.m_failure ? m_reader.m_failure->text() : QStringLiteral("cannot be read again");
    }

private:
    WarcReader &m_reader;
};

WarcReader::WarcReader(ByteSource &source, CompressedSource *compressed)
    : m_source(source), m_compressed(compressed), m_buffer(new char[BufferSize]),
      m_block(std::make_unique<Block>(*this))
{
    if (m_compressed)
        m_compressed->logMembers();
}

WarcReader::~WarcReader() = default;

// For compressed input this is the start of the member, so records sharing a member get the same
// offset.
qint64 WarcReader::storedOffset(qint64 at) const
{
    return m_compressed ? m_compressed->memberAt(at).offset : at;
}

// Does not return. m_recordStart has to be set before, since the failure is placed there.
void WarcReader::damage(const QString &reason)
{
    m_failure.emplace(storedOffset(m_recordStart), reason);
    m_atEnd = true;
    m_pos = m_end = 0;
    m_inRecord = false;
    throw *m_failure;
}

// Returns what is buffered, which may be more than n, and is less only at the source's end. It may
// move the bytes to the front, so pointers into the buffer do not outlast a call.
qsizetype WarcReader::ensure(qsizetype n)
{
    if (m_end - m_pos >= n || m_atEnd)
        return m_end - m_pos;
    std::memmove(m_buffer.get(), m_buffer.get() + m_pos, size_t(m_end - m_pos));
    // Keeps the stream place unchanged: with m_bufferStart 1000 and m_pos 100 it was 1100, and it
    // is 1100 + 0 afterwards.
    m_bufferStart += m_pos;
    m_end -= m_pos;
    m_pos = 0;
    while (m_end < n) {
        const qint64 got = m_source.read(m_buffer.get() + m_end, BufferSize - m_end);
        if (got < 0)
            damage(m_source.errorString());
        if (got == 0) {
            m_atEnd = true;
            break;
        }
        m_end += got;
    }
    return m_end;
}

bool WarcReader::next(WarcRecord &record)
{
    if (m_failure)
        return false;
    if (m_inRecord)
        finish(record);
    // Damage that finish() met behind the last record is raised now, against the place where this
    // record would begin.
    if (!m_next.isEmpty()) {
        m_recordStart = m_bufferStart + m_pos;
        damage(m_next);
    }
    // Stray line breaks between records are let pass.
    for (;;) {
        // The source's end between records is the regular end, with no failure kept.
        if (ensure(1) == 0)
            return false;
        if (m_buffer[m_pos] != '\r' && m_buffer[m_pos] != '\n')
            break;
        ++m_pos;
    }
    m_recordStart = m_bufferStart + m_pos;
    // Later lookups are for this record's start or places behind it.
    if (m_compressed)
        m_compressed->forgetBefore(m_recordStart);
    record = WarcRecord();
    record.offset = storedOffset(m_recordStart);

    qsizetype headerEnd = -1;
    for (qsizetype have = 0;;) {
        // Asking for one byte more than before forces a read, and ensure() returns whatever came
        // with it.
        have = ensure(have + 1);
        const QByteArrayView buffered(m_buffer.get() + m_pos, std::min(have, HeaderLimit));
        headerEnd = buffered.indexOf("\r\n\r\n");
        if (headerEnd >= 0)
            break;
        if (have >= HeaderLimit)
            damage(QStringLiteral("its header has no blank line within %1 KiB").arg(HeaderLimit >> 10));
        if (m_atEnd) {
            // Up to 7 bytes tell the two cases apart: "WAR" is the beginning of a record cut
            // short, "XYZ" is none.
            const QByteArrayView start = buffered.first(std::min<qsizetype>(have, 7));
            damage(start == QByteArrayView("WARC/1.").first(start.size())
                       ? QStringLiteral("it is cut short in its header")
                       : QStringLiteral("no WARC record begins here"));
        }
    }
    // The 2 keeps the last field's CR LF, so each line has a line feed and `eol` is always found.
    const QByteArrayView header(m_buffer.get() + m_pos, headerEnd + 2);
    if (!isWarc(header))
        damage(QStringLiteral("no WARC record begins here"));

    bool hasLength = false;
    qsizetype at = header.indexOf('\n') + 1;
    // The value that a folded line is added to. It is null behind a field that is not kept, whose
    // continuation is then dropped.
    QByteArray *last = nullptr;
    while (at < header.size()) {
        const qsizetype eol = header.indexOf('\n', at);
        const QByteArrayView line = header.sliced(at, eol - at);
        at = eol + 1;
        if (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t')) { // folded
            if (last)
                last->append(' ').append(trimmedField(line));
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            last = nullptr;
            continue;
        }
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArrayView value = trimmedField(line.sliced(colon + 1));
        last = nullptr;
        if (name == "warc-type")
            last = &(record.type = value.toByteArray());
        else if (name == "warc-target-uri")
            last = &(record.uri = value.toByteArray());
        else if (name == "warc-record-id")
            last = &(record.id = value.toByteArray());
        else if (name == "warc-date")
            last = &(record.date = value.toByteArray());
        else if (name == "content-type")
            last = &(record.contentType = value.toByteArray());
        else if (name == "content-length") {
            // Eighteen digits fit a qint64. Signs and inner blanks are refused by the digit test.
            bool ok = !value.isEmpty() && value.size() <= 18;
            for (char c : value)
                ok = ok && c >= '0' && c <= '9';
            if (!ok)
                damage(QStringLiteral("its Content-Length is no number"));
            record.contentLength = value.toLongLong();
            hasLength = true;
        }
    }
    if (!hasLength)
        damage(QStringLiteral("it has no Content-Length"));
    // WARC 1.0 wrote the target in angle brackets.
    if (record.uri.startsWith('<') && record.uri.endsWith('>'))
        record.uri = record.uri.mid(1, record.uri.size() - 2);
    m_pos += headerEnd + 4;
    m_blockLeft = record.contentLength;
    m_inRecord = true;
    return true;
}

ByteSource &WarcReader::block()
{
    return *m_block;
}

// Gives buffered bytes first, reads large requests straight into the caller's memory and refills
// the buffer for small ones. A count below max is not the block's end.
qint64 WarcReader::readBlock(char *data, qint64 max)
{
    if (!m_inRecord || m_blockLeft == 0)
        return m_failure ? -1 : 0;
    max = std::min(max, m_blockLeft);
    qint64 n;
    if (m_pos < m_end) {
        n = std::min<qint64>(max, m_end - m_pos);
        std::memcpy(data, m_buffer.get() + m_pos, size_t(n));
        m_pos += n;
    } else if (max >= DirectRead && !m_atEnd) {
        // The buffer is used up, so its end is the current place. It goes into m_bufferStart
        // before the positions are cleared, and the bytes read past the buffer are added after.
        m_bufferStart += m_end;
        m_pos = m_end = 0;
        n = m_source.read(data, max);
        if (n > 0)
            m_bufferStart += n;
    } else {
        n = ensure(1) > 0 ? std::min<qint64>(max, m_end - m_pos) : 0;
        std::memcpy(data, m_buffer.get() + m_pos, size_t(n));
        m_pos += n;
    }
    // The block still has bytes to come here, so 0 from the source is a failure too. m_inRecord
    // stays set, which makes a call of finish() throw the failure.
    if (n <= 0) {
        const QString reason = n < 0 ? m_source.errorString()
                                     : QStringLiteral("it is cut short: %1 bytes of its block are missing").arg(m_blockLeft);
        m_failure.emplace(storedOffset(m_recordStart), reason);
        m_atEnd = true;
        return -1;
    }
    m_blockLeft -= n;
    return n;
}

void WarcReader::finish(WarcRecord &record)
{
    if (!m_inRecord)
        return;
    if (m_failure)
        throw *m_failure;
    // What the caller left unread of the block is read and dropped, as the source cannot be
    // assumed to skip.
    while (m_blockLeft > 0) {
        if (ensure(1) == 0)
            damage(QStringLiteral("it is cut short: %1 bytes of its block are missing").arg(m_blockLeft));
        const qint64 n = std::min<qint64>(m_blockLeft, m_end - m_pos);
        m_pos += n;
        m_blockLeft -= n;
    }
    const qsizetype have = ensure(4);
    // Fewer than 4 bytes that still match the line breaks, or none at all, mean a cut file; other
    // bytes mean a wrong length.
    if (have < 4 && QByteArrayView("\r\n\r\n").first(have) == QByteArrayView(m_buffer.get() + m_pos, have))
        damage(QStringLiteral("it is cut short behind its block"));
    if (QByteArrayView(m_buffer.get() + m_pos, std::min<qsizetype>(have, 4)) != QByteArrayView("\r\n\r\n"))
        damage(QStringLiteral("its block does not end where its Content-Length (%1) says: no blank line follows")
                   .arg(record.contentLength));
    m_pos += 4;
    m_inRecord = false;
    const qint64 end = m_bufferStart + m_pos;
    if (!m_compressed) {
        record.length = end - m_recordStart;
        return;
    }
    // Reads past the member's end, when the record ends one; damage behind
    // that member is the next record's.
    try {
        ensure(1);
    } catch (const ArchiveError &) {
        // A negative length means the member's end was not reached, so the damage lies in this
        // record's own member and is thrown on.
        if (m_compressed->memberAt(end - 1).length < 0)
            throw;
        m_failure.reset();
        m_next = m_source.errorString();
    }
    const CompressedSource::Member last = m_compressed->memberAt(end - 1);
    // Counted in the file, from the first member to the end of the last: offset 500 and a last
    // member at 800 of length 200 give 500. It is -1 when that member goes on behind the record.
    record.length = last.length < 0 ? -1 : last.offset + last.length - record.offset;
}

} // namespace pelmora::archive
