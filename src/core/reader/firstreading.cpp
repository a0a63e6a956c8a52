// The first reading of a text and the encoding it decides: the reading
// rule over the whole text (is it all valid UTF-8?), read once in blocks,
// or by the threads in segments for a large text that can be read at any
// place.

#include "core/reader.h"

#include "buffers.h"
#include "segmentpool.h"
#include "segmentrecord.h"
#include "utf8check.h"

#include "core/encoding/prescan.h"
#include "core/encoding/readingrule.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace pelmora {

void TextReader::firstReading()
{
    // One byte more than a block tells whether the text fits in one.
    const qint64 hint = m_source->sizeHint();
    QByteArray block(hint >= 0 && hint < BlockSize ? hint + 1 : BlockSize + 1, Qt::Uninitialized);
    // A small file is read to the size it had when it was opened: no read
    // more to see its end (a file of /proc tells no size).
    const bool toSize = hint > 0 && hint < BlockSize && m_source->rereadable();
    qint64 got = readFully(*m_source, block.data(), toSize ? hint : block.size(), -1, m_name);
    if (toSize && got == hint) {
        block.truncate(got); // read whole, as it stood
    } else if (got == block.size() && got <= BlockSize) {
        // More than its size said (a file of /proc says 0).
        block.resize(BlockSize + 1);
        got += readFully(*m_source, block.data() + got, block.size() - got, -1, m_name);
    }
    m_head = block.first(std::min<qint64>(got, PrescanBytes));
    const bool utf16 = startsWithUtf16Mark(m_head);
    if (got < block.size() || (toSize && got == hint)) {
        block.truncate(got);
        m_whole = std::move(block);
        m_inMemory = true;
        m_size = got;
        decide(!utf16 && isValidUtf8(m_whole), [this] { return holdsIso2022JpEscapes(m_whole); });
        return;
    }
    if (!m_source->rereadable())
        m_spool = std::make_unique<Spool>(m_name);
    Utf8Check check;
    // ISO-2022-JP's escapes matter only to a page that declares it.
    const bool lookForEscapes = !m_forced && declared() == TextEncoding::Iso2022Jp;
    bool escapes = false;
    QByteArray tail; // the last bytes of a block, for an escape cut by its end
    for (;;) {
        if (!utf16)
            check.feed(block.constData(), got);
        if (lookForEscapes && !escapes && got > 0) {
            escapes = holdsIso2022JpEscapes(tail + block.first(std::min<qint64>(got, 2)))
                      || holdsIso2022JpEscapes(QByteArrayView(block.constData(), got));
            tail = block.first(got).right(2);
        }
        if (m_spool && got > 0)
            m_spool->write(block.constData(), got);
        m_size += got;
        if (got == 0)
            break;
        got = readFully(*m_source, block.data(), ReadSize, -1, m_name);
    }
    if (m_spool)
        m_spool->finish();
    decide(!utf16 && check.valid(), [escapes] { return escapes; });
}

void TextReader::decide(bool validUtf8, const std::function<bool()> &iso2022Jp)
{
    m_encoding = m_forced ? *m_forced : encodingFor(m_head, validUtf8, iso2022Jp, m_carried);
    const bool marked = (m_encoding == TextEncoding::Utf16LE && m_head.startsWith("\xFF\xFE"))
                        || (m_encoding == TextEncoding::Utf16BE && m_head.startsWith("\xFE\xFF"));
    m_decoded = !(m_encoding == TextEncoding::Windows1252 || (m_encoding == TextEncoding::Utf8 && validUtf8) || marked);
}

// Whether the text holds ISO-2022-JP's escapes, read once more for it.
bool TextReader::fileHoldsIso2022JpEscapes()
{
    QByteArray buf(ReadSize + 2, Qt::Uninitialized);
    qint64 at = 0;
    for (;;) {
        const qint64 n = readFullyAt(*m_source, at, buf.data(), buf.size(), m_name);
        if (holdsIso2022JpEscapes(QByteArrayView(buf.constData(), n)))
            return true;
        if (n < buf.size())
            return false;
        at += n - 2; // an escape cut by the end is read whole next time
    }
}

// A large text, read by threads in segments: its mark now; whether it is
// all valid UTF-8 is checked with the first pass that can take the check
// along, or when it is asked.
void TextReader::startInSegments(qint64 size)
{
    char head[PrescanBytes];
    m_head = QByteArray(head, readFullyAt(*m_source, 0, head, PrescanBytes, m_name));
    m_size = size;
    if (startsWithUtf16Mark(m_head) || (m_forced && *m_forced != TextEncoding::Utf8)) {
        decide(false, [] { return false; });
        return;
    }
    // UTF-8 is a guess that the first pass may check; a page that declares
    // another encoding than UTF-8 or Windows-1252 is checked at once, as its
    // passes depend on the answer.
    decide(true, [] { return false; });
    m_pending = true;
    const std::optional<TextEncoding> declared = this->declared();
    if (m_forced || (declared && declared != TextEncoding::Utf8 && declared != TextEncoding::Windows1252))
        checkSegments({});
}

std::optional<TextEncoding> TextReader::declared() const
{
    return m_carried ? m_carried : declaredEncoding(m_head);
}

void TextReader::settle()
{
    if (m_pending)
        checkSegments({});
}

// The check in segments: is the text all valid UTF-8? Each thread checks
// the sequences that begin in its segment; segments already `known` to be
// valid (1) or not (2) are not read again.
void TextReader::checkSegments(const std::vector<char> &known)
{
    const qint64 size = m_size;
    const size_t count = size_t((size + SegmentSize - 1) / SegmentSize);
    if (known.size() >= count && std::find(known.begin(), known.begin() + count, char(0)) == known.begin() + count) {
        decide(std::find(known.begin(), known.end(), char(2)) == known.end(),
               [this] { return fileHoldsIso2022JpEscapes(); });
        m_pending = false;
        return;
    }
    std::atomic<bool> valid{std::find(known.begin(), known.end(), char(2)) == known.end()};
    std::atomic<qint64> shortest{size};
    std::mutex failMutex;
    QString failure;
    Reusable<QByteArray> buffers;
    {
        SegmentPool pool(executor(), count, {count, std::numeric_limits<int>::max()}, [&](size_t i) {
            if (!valid || (i < known.size() && known[i]))
                return;
            const qint64 a = qint64(i) * SegmentSize;
            const qint64 b = std::min(size, a + SegmentSize);
            const Reusable<QByteArray>::Lease lease(buffers);
            QByteArray &buf = *lease;
            buf.resize(SegmentSize + 3 + 3 + 64);
            const qint64 lo = alignedStart(buf.constData(), a, 3);
            qint64 got;
            try {
                got = readFullyAt(*m_source, lo, buf.data(), b + 3 - lo, m_name);
            } catch (const Error &e) {
                std::lock_guard lock(failMutex);
                failure = e.text();
                return;
            }
            const qint64 hi = std::min(size, lo + got); // the file may have shrunk
            if (hi < b) {
                for (qint64 s = shortest; hi < s && !shortest.compare_exchange_weak(s, hi);) {
                }
            }
            SegmentCheck check(a, b);
            check.feed(reinterpret_cast<const uchar *>(buf.constData()), lo, hi, true);
            if (!check.valid())
                valid = false;
        });
        for (size_t i = 0; i < count; ++i)
            pool.waitFor(i, true); // this thread takes part
    }
    if (!failure.isEmpty())
        throw Error(failure);
    m_size = shortest;
    decide(valid, [this] { return fileHoldsIso2022JpEscapes(); });
    m_pending = false;
}

} // namespace pelmora
