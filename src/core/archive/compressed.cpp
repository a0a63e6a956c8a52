/*
 * Unpacks gzip and zstd streams as they are read, and supplies small sources that replay a head or
 * read from an offset. A read on CompressedSource drives one of two decoders, which take their
 * input from a single buffer that fill() tops up, first from the head and then from the source.
 * startMember() ties the place of a member in the compressed stream to its place in the output,
 * and the log lookups rest on that. A failure is kept, so later reads return it again until a
 * rewind succeeds.
 */
#include "compressed.h"

#include "inflate.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>

namespace pelmora::archive {

Compression compressionOf(QByteArrayView head)
{
    // Bytes past the end read as 0, which no signature contains, so a head that is too short gives
    // None.
    const auto at = [&](qsizetype i) { return i < head.size() ? uchar(head[i]) : 0; };
    if (at(0) == 0x1F && at(1) == 0x8B)
        return Compression::Gzip;
    if (at(0) == 0x28 && at(1) == 0xB5 && at(2) == 0x2F && at(3) == 0xFD)
        return Compression::Zstd;
    return Compression::None;
}

struct CompressedSource::Zstd {
    ZSTD_DStream *stream = ZSTD_createDStream();
    ~Zstd() { ZSTD_freeDStream(stream); }
    // Resetting the session drops a half-read frame but keeps the allocated context for the next
    // pass.
    void reset()
    {
        ZSTD_DCtx_reset(stream, ZSTD_reset_session_only);
        ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, WindowLog);
    }
};

CompressedSource::CompressedSource(std::unique_ptr<ByteSource> source, Compression kind, QByteArray head, qint64 offset)
    : m_source(std::move(source)), m_kind(kind), m_head(std::move(head)), m_offset(offset), m_in(new uchar[InputSize]),
      m_inOffset(offset)
{
    // From here on, whether m_zstd is set decides which decoder read() and rewind() use.
    if (kind == Compression::Zstd) {
        m_zstd = std::make_unique<Zstd>();
        if (!m_zstd->stream)
            throw std::bad_alloc();
        m_zstd->reset();
    } else {
        m_inflater = std::make_unique<Inflater>(Inflater::Wrapper::Gzip);
    }
}

CompressedSource::~CompressedSource() = default;

// The source goes first: if it cannot rewind, positions and log stay as they were. The head is not
// restored, so a source that can rewind must have come with an empty one.
bool CompressedSource::rewind()
{
    if (!m_source->rewind()) {
        m_error = m_source->errorString();
        m_damaged = false;
        return false;
    }
    m_inPos = m_inEnd = 0;
    m_inOffset = m_offset;
    m_outPos = 0;
    m_sourceEnded = m_inMember = m_ended = false;
    m_log.clear();
    m_error.clear();
    m_damaged = false;
    if (m_zstd)
        m_zstd->reset();
    else
        m_inflater->reset();
    return true;
}

qint64 CompressedSource::fail(const QString &reason, bool damage)
{
    m_error = reason;
    m_damaged = damage;
    // read() checks this flag first and then tells failure from a plain end by m_error.
    m_ended = true; // nothing more comes of it
    return -1;
}

// More input behind what is left; false at the source's end or on an
// error (m_error set).
bool CompressedSource::fill()
{
    if (m_sourceEnded)
        return false;
    const qsizetype left = m_inEnd - m_inPos;
    if (left == InputSize) { // a decoder that takes nothing of a full buffer
        fail(QStringLiteral("the compressed data at %1 is damaged").arg(m_inOffset + m_inPos), true);
        return false;
    }
    // Moves the unread bytes to the front, and m_inOffset grows by what was consumed, so
    // m_inOffset + m_inPos still names the same stream byte. With m_inPos 100 and m_inEnd 130, 30
    // bytes move and m_inOffset rises by 100.
    std::memmove(m_in.get(), m_in.get() + m_inPos, size_t(left));
    m_inOffset += m_inPos;
    m_inPos = 0;
    m_inEnd = left;
    if (!m_head.isEmpty()) {
        const qsizetype n = std::min<qsizetype>(m_head.size(), InputSize - m_inEnd);
        std::memcpy(m_in.get() + m_inEnd, m_head.constData(), size_t(n));
        m_head.remove(0, n);
        m_inEnd += n;
        return true;
    }
    const qint64 n = m_source->read(reinterpret_cast<char *>(m_in.get()) + m_inEnd, InputSize - m_inEnd);
    if (n < 0) {
        fail(m_source->errorString(), false);
        return false;
    }
    if (n == 0)
        m_sourceEnded = true;
    m_inEnd += n;
    return n > 0;
}

void CompressedSource::startMember()
{
    // Must run before the decoder takes any byte of the member, while m_inPos is still at its
    // first byte. The length stays -1 until the decoder reports the end.
    m_memberStart = m_inOffset + m_inPos;
    m_inMember = true;
    if (m_logging)
        m_log.push_back({m_outPos, {m_memberStart, -1}});
}

// Searches from the newest, so where an empty member shares its output start with the next one,
// the later one is found. Without a match the length is -1.
CompressedSource::Member CompressedSource::memberAt(qint64 at) const
{
    // Few are kept: the caller forgets them as it goes.
    for (auto it = m_log.rbegin(); it != m_log.rend(); ++it)
        if (it->outputStart <= at)
            return it->member;
    return {};
}

qint64 CompressedSource::memberStartingAt(qint64 at) const
{
    for (auto it = m_log.rbegin(); it != m_log.rend(); ++it)
        if (it->outputStart <= at)
            return it->outputStart == at ? it->member.offset : -1;
    return -1;
}

// Keeps the member that holds `at`. With starts 0, 100 and 250 and `at` 120, only the first goes,
// since 250 lies beyond 120.
void CompressedSource::forgetBefore(qint64 at)
{
    while (m_log.size() > 1 && m_log[1].outputStart <= at)
        m_log.pop_front();
}

qint64 CompressedSource::read(char *data, qint64 max)
{
    if (m_ended)
        return m_error.isEmpty() ? 0 : -1;
    return m_zstd ? readZstd(data, max) : readGzip(data, max);
}

qint64 CompressedSource::readGzip(char *data, qint64 max)
{
    uchar *out = reinterpret_cast<uchar *>(data);
    qint64 got = 0;
    // Goes round until there is output, because a return of 0 means the end; an empty member must
    // not look like one.
    while (got == 0 && max > 0) {
        // Two bytes are needed to recognise the next member. At the source's end fill() fails
        // without an error, and the checks below settle what is left.
        if (m_inEnd - m_inPos < 2 && !m_inMember) {
            if (!fill() && !m_error.isEmpty())
                return -1;
        }
        if (!m_inMember) {
            // Zeros that pad the last member are no member.
            while (m_inPos < m_inEnd && m_in[m_inPos] == 0)
                ++m_inPos;
            if (m_inPos == m_inEnd) {
                if (m_sourceEnded) {
                    m_ended = true;
                    return 0;
                }
                continue;
            }
            // Skipping zeros may leave a lone first byte, as when the buffer ends in 00 1F;
            // another round fetches the byte behind it.
            if (m_inEnd - m_inPos < 2 && !m_sourceEnded)
                continue;
            if (compressionOf(QByteArrayView(m_in.get() + m_inPos, m_inEnd - m_inPos)) != Compression::Gzip)
                return fail(QStringLiteral("data at %1 is not a gzip member").arg(m_inOffset + m_inPos), true);
            m_inflater->reset();
            startMember();
        }
        if (m_inPos == m_inEnd && !fill()) {
            if (!m_error.isEmpty())
                return -1;
            return fail(QStringLiteral("the gzip member at %1 is cut short").arg(m_memberStart), true);
        }
        QString error;
        const Inflater::Step step =
            m_inflater->run(m_in.get() + m_inPos, m_inEnd - m_inPos, out + got, max - got, &error);
        m_inPos += step.consumed;
        got += step.produced;
        m_outPos += step.produced;
        if (!error.isEmpty()) {
            fail(QStringLiteral("the gzip member at %1 is damaged (%2)").arg(m_memberStart).arg(error), true);
            // The bytes already produced are handed over first; the next read() finds m_ended and
            // m_error set and returns -1.
            return got > 0 ? got : -1; // what came before the damage, then the failure
        }
        // The length is the stream place after the last byte taken, less the start: a member from
        // 1000 to 1800 has 800. The log is empty if logging was switched on inside the member.
        if (step.ended) {
            m_inMember = false;
            if (m_logging && !m_log.empty())
                m_log.back().member.length = m_inOffset + m_inPos - m_memberStart;
        } else if (step.consumed == 0 && step.produced == 0 && m_inPos < m_inEnd && !fill()) {
            // The inflater wants more than is left: the member is cut.
            if (!m_error.isEmpty())
                return -1;
            return fail(QStringLiteral("the gzip member at %1 is cut short").arg(m_memberStart), true);
        }
    }
    return got;
}

qint64 CompressedSource::readZstd(char *data, qint64 max)
{
    ZSTD_outBuffer out{data, size_t(max), 0};
    while (out.pos == 0 && max > 0) {
        if (m_inPos == m_inEnd && !fill()) {
            if (!m_error.isEmpty())
                return -1;
            if (!m_inMember) {
                m_ended = true;
                return 0;
            }
            // The frame may still have output to flush.
        }
        if (!m_inMember && m_inPos < m_inEnd)
            startMember();
        // At the source's end this input may be empty: the call then only flushes, and if nothing
        // comes out the frame is cut short.
        ZSTD_inBuffer in{m_in.get() + m_inPos, size_t(m_inEnd - m_inPos), 0};
        const size_t code = ZSTD_decompressStream(m_zstd->stream, &out, &in);
        m_inPos += qsizetype(in.pos);
        // The loop goes on only while out.pos is 0, so no byte is counted twice.
        m_outPos += qint64(out.pos);
        if (ZSTD_isError(code)) {
            // A window above the limit gets its own wording: 1 << (25 - 20) gives 32 MiB.
            const QString why = ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge
                                    ? QStringLiteral("needs a window over %1 MiB").arg(1 << (WindowLog - 20))
                                    : QString::fromLatin1(ZSTD_getErrorName(code));
            fail(QStringLiteral("the zstd frame at %1 is damaged (%2)").arg(m_memberStart).arg(why), true);
            return out.pos > 0 ? qint64(out.pos) : -1;
        }
        // Zero means the frame is fully decoded and flushed; input left in the buffer then begins
        // another frame.
        if (code == 0) {
            m_inMember = false;
            if (m_logging && !m_log.empty())
                m_log.back().member.length = m_inOffset + m_inPos - m_memberStart;
        } else if (in.pos == 0 && out.pos == 0 && m_sourceEnded && m_inPos == m_inEnd) {
            return fail(QStringLiteral("the zstd frame at %1 is cut short").arg(m_memberStart), true);
        }
    }
    return qint64(out.pos);
}

// The position is kept here and not in the shared file; it moves only by what was read.
qint64 RangeSource::read(char *data, qint64 max)
{
    const qint64 n = m_file.readAt(m_at, data, max);
    if (n > 0)
        m_at += n;
    return n;
}

HeadSource::HeadSource(std::unique_ptr<ByteSource> source, QByteArray head)
    : m_source(std::move(source)), m_head(std::move(head))
{
}

// A read never spans head and source: with 4 head bytes left and max 10 it gives 4, and the next
// one asks the source.
qint64 HeadSource::read(char *data, qint64 max)
{
    if (m_given < m_head.size()) {
        const qint64 n = std::min<qint64>(max, m_head.size() - m_given);
        std::memcpy(data, m_head.constData() + m_given, size_t(n));
        m_given += n;
        return n;
    }
    return m_source->read(data, max);
}

bool HeadSource::rewind()
{
    m_given = m_head.size(); // the source gives them again
    return m_source->rewind();
}

// Loops because one read may give less than asked. Only on success is the head cut to what was
// read; after a read error its contents are not to be used.
bool readHead(ByteSource &source, qsizetype n, QByteArray *head)
{
    head->resize(n);
    qsizetype got = 0;
    while (got < n) {
        const qint64 r = source.read(head->data() + got, n - got);
        if (r < 0)
            return false;
        if (r == 0)
            break;
        got += r;
    }
    head->truncate(got);
    return true;
}

} // namespace pelmora::archive
