#include "decodedpass.h"

#include "core/encoding/decoder.h"

#include <QByteArray>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pelmora {

namespace {

// Whether the decoder is back at its start behind any byte below 0x30: no
// such byte is part of a multi-byte character in these encodings (one
// after a lead byte ends that sequence as an error and stands for itself),
// so a text may be cut behind one and its parts decoded apart.
bool cutsBehindLowBytes(Encoding e)
{
    return e != Encoding::Iso2022Jp && e != Encoding::Utf16BE && e != Encoding::Utf16LE
           && e != Encoding::Replacement;
}

// Bytes of the text decoded on their own: the units, and where in the
// bytes each one's character stands. Kept for the next block, its buffers
// are not cleared or given back.
struct Block {
    QByteArray bytes;
    qint64 offset = 0; // of bytes[0] in the file
    bool last = false;
    std::unique_ptr<char16_t[]> units;
    std::unique_ptr<SourceSpan[]> spans; // from `offset`
    size_t count = 0;
    size_t room = 0;
    bool serial = false; // decoded in order with the state the one before left
    bool ready = false;  // decoded (by a thread of Decoders)

    void decode(Decoder &decoder)
    {
        const auto need = size_t(Decoder::maxUnits(bytes.size()));
        if (need > room) {
            units.reset(new char16_t[need]);
            spans.reset(new SourceSpan[need]);
            room = need;
        }
        const char16_t *end = decoder.decode(bytes.constData(), bytes.size(), units.get(), last, spans.get());
        count = size_t(end - units.get());
    }
};

// Blocks decoded by the executor's workers, handed on in order; the
// caller's thread decodes too when it would wait.
class Decoders final : public Executor::Job {
public:
    Decoders(Encoding encoding, Executor *executor) : m_encoding(encoding)
    {
        if (executor && executor->workers() > 0) {
            m_executor = executor;
            m_lend.emplace(*executor, *this);
        }
    }
    ~Decoders() override
    {
        std::lock_guard lock(m_mutex);
        m_waiting.clear(); // m_lend waits for the blocks in progress
    }
    bool parallel() const { return m_executor != nullptr; }

    void add(std::shared_ptr<Block> block)
    {
        {
            std::lock_guard lock(m_mutex);
            m_waiting.push_back(block);
        }
        if (m_executor)
            m_executor->wake();
    }

    // Waits until `block` is decoded, decoding others meanwhile.
    void await(const std::shared_ptr<Block> &block)
    {
        std::unique_lock lock(m_mutex);
        while (!block->ready) {
            if (!m_waiting.empty()) {
                decodeOne(lock);
                continue;
            }
            m_done.wait(lock);
        }
    }

    bool runOne() override
    {
        std::unique_lock lock(m_mutex);
        if (m_waiting.empty())
            return false;
        decodeOne(lock);
        return true;
    }

private:
    void decodeOne(std::unique_lock<std::mutex> &lock)
    {
        const std::shared_ptr<Block> block = m_waiting.front();
        m_waiting.pop_front();
        lock.unlock();
        Decoder decoder(m_encoding);
        block->decode(decoder);
        lock.lock();
        block->ready = true; // under the lock: await() reads it there
        m_done.notify_all();
    }

    const Encoding m_encoding;
    Executor *m_executor = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Block>> m_waiting;
    std::optional<Executor::Lend> m_lend; // last: ends first, waiting for the blocks in progress
};

// The decoded units the pass is fed, with the file's bytes of each one's
// character, and those bytes themselves.
class DecodedWindow {
public:
    explicit DecodedWindow(qint64 offset) : m_bytesStart(offset) {}

    // Lone CR and LF made CR LF with `makeBreaks`.
    void append(const Block &block, bool makeBreaks)
    {
        m_bytes.append(block.bytes);
        m_blocks.push_back({end(), block.offset});
        m_breaks = makeBreaks;
        if (!makeBreaks) {
            m_units.insert(m_units.end(), block.units.get(), block.units.get() + block.count);
            m_spans.insert(m_spans.end(), block.spans.get(), block.spans.get() + block.count);
            return;
        }
        // A unit put in to make a break whole stands for the file's part of
        // it (the lone CR or LF), so a snippet that takes half of a break
        // takes the file's break.
        for (size_t k = 0; k < block.count; ++k) {
            const char16_t u = block.units[k];
            const SourceSpan span = block.spans[k];
            if (u == u'\n' && m_afterCr) {
                // The LF that CR was given is this one, in the CR's block.
                const qint64 shift = block.offset - blockOf(end() - 1).offset;
                m_spans.back() = {std::int32_t(span.begin + shift), std::int32_t(span.end + shift)};
                m_made.back() = 0;
                m_afterCr = false;
                continue;
            }
            m_afterCr = u == u'\r';
            if (u == u'\r') {
                push(u'\r', span, 0);
                push(u'\n', span, 1);
            } else if (u == u'\n') {
                push(u'\r', span, 1);
                push(u'\n', span, 0);
            } else {
                push(u, span, 0);
            }
        }
    }

    // Units from `from` on are kept (and the bytes of their characters).
    void dropBefore(qint64 from)
    {
        const auto k = std::ptrdiff_t(from - m_unitStart);
        const qint64 keep = from < end() ? beginOf(from) : -1;
        m_units.erase(m_units.begin(), m_units.begin() + k);
        m_spans.erase(m_spans.begin(), m_spans.begin() + k);
        if (m_breaks)
            m_made.erase(m_made.begin(), m_made.begin() + k);
        m_unitStart = from;
        while (m_blocks.size() > 1 && m_blocks[1].firstUnit <= from)
            m_blocks.pop_front();
        if (keep >= 0) {
            m_bytes.remove(0, keep - m_bytesStart);
            m_bytesStart = keep;
        }
    }

    qint64 end() const { return m_unitStart + qint64(m_units.size()); }
    const char16_t *unitsFrom(qint64 at) const { return m_units.data() + (at - m_unitStart); }
    qsizetype unitsLeft(qint64 at) const { return qsizetype(end() - at); }
    qint64 beginOf(qint64 unit) const { return blockOf(unit).offset + m_spans[size_t(unit - m_unitStart)].begin; }
    qint64 endOf(qint64 unit) const { return blockOf(unit).offset + m_spans[size_t(unit - m_unitStart)].end; }
    QByteArrayView bytes(qint64 from, qint64 size) const
    {
        return QByteArrayView(m_bytes.constData() + (from - m_bytesStart), size);
    }
    // Whether a unit was put in to make a break whole.
    bool made(qint64 unit) const
    {
        return m_breaks && unit >= m_unitStart && unit < end() && m_made[size_t(unit - m_unitStart)];
    }
    // The characters of units [from, from + size) as the file holds them:
    // without the units put in, but where the snippet begins with an LF put
    // behind a lone CR (that CR) or ends with a CR put before a lone LF.
    QStringView text(qint64 from, qint64 size, QString &scratch) const
    {
        const size_t a = size_t(from - m_unitStart);
        const size_t b = a + size_t(size);
        if (!m_breaks || std::none_of(m_made.begin() + std::ptrdiff_t(a), m_made.begin() + std::ptrdiff_t(b),
                                      [](char m) { return m != 0; }))
            return QStringView(m_units.data() + a, size);
        scratch.clear();
        for (size_t k = a; k < b; ++k) {
            if (!m_made[k])
                scratch += QChar(m_units[k]);
            else if (k == a && m_units[k] == u'\n')
                scratch += u'\r';
            else if (k == b - 1 && m_units[k] == u'\r')
                scratch += u'\n';
        }
        return scratch;
    }
    char16_t unit(qint64 at) const { return m_units[size_t(at - m_unitStart)]; }

private:
    struct Start {
        qint64 firstUnit;
        qint64 offset;
    };
    const Start &blockOf(qint64 unit) const
    {
        const auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), unit,
                                         [](qint64 u, const Start &s) { return u < s.firstUnit; });
        return *(it - 1);
    }

    void push(char16_t u, SourceSpan span, char made)
    {
        m_units.push_back(u);
        m_spans.push_back(span);
        m_made.push_back(made);
    }

    std::vector<char16_t> m_units; // from m_unitStart on
    std::vector<SourceSpan> m_spans;
    std::vector<char> m_made;      // with m_breaks: 1 for a unit put in
    bool m_breaks = false;
    std::deque<Start> m_blocks;    // those that units in the window came from
    QByteArray m_bytes;            // from m_bytesStart on
    qint64 m_unitStart = 0;
    qint64 m_bytesStart;
    bool m_afterCr = false;
};

// Reads the text in blocks of about `readSize` bytes, each cut behind a
// byte where decoding may begin anew when the encoding allows it.
class BlockReader {
public:
    BlockReader(const ReadBytes &read, qint64 readSize, qint64 offset, bool cut)
        : m_read(read), m_readSize(readSize), m_offset(offset), m_cut(cut)
    {
    }
    bool atEnd() const { return m_atEnd; }

    // The next block, into `block` (one handed back, or a new one).
    std::shared_ptr<Block> next(std::shared_ptr<Block> block)
    {
        if (!block)
            block = std::make_shared<Block>();
        block->ready = false;
        block->bytes.clear();
        block->bytes.append(m_carry);
        m_carry.clear();
        qsizetype cut = -1;
        do {
            const qsizetype at = block->bytes.size();
            block->bytes.resize(at + m_readSize);
            const qint64 n = m_read(block->bytes.data() + at, m_readSize);
            block->bytes.truncate(at + n);
            m_atEnd = n < m_readSize;
            cut = m_atEnd || !m_cut ? block->bytes.size() : lastCut(block->bytes, at);
            // A text without such bytes is decoded in order from here on:
            // a block stays small whatever the text holds.
            if (cut < 0 && block->bytes.size() >= 16 * m_readSize) {
                m_cut = false;
                cut = block->bytes.size();
            }
        } while (cut < 0);
        block->serial = !m_cut;
        m_carry = block->bytes.mid(cut);
        block->bytes.truncate(cut);
        block->offset = m_offset;
        block->last = m_atEnd;
        m_offset += cut;
        return block;
    }

private:
    // Behind the last byte below 0x30 at or after `from`, or -1.
    static qsizetype lastCut(const QByteArray &b, qsizetype from)
    {
        for (qsizetype i = b.size(); i-- > from;)
            if (uchar(b[i]) < 0x30)
                return i + 1;
        return -1;
    }

    const ReadBytes &m_read;
    const qint64 m_readSize;
    qint64 m_offset;
    bool m_cut;
    QByteArray m_carry;
    bool m_atEnd = false;
};

} // namespace

namespace {

// One decoded pass: blocks read ahead and decoded (by the workers where the
// encoding can be cut), fed to the pass in order; the snippets in the
// file's terms.
class DecodedRun {
public:
    DecodedRun(const DecodedText &text, const PassMarkers &markers, PassSink &sink)
        : m_encoding(text.encoding), m_makeBreaks(markers.makeBreaks), m_sink(sink),
          m_pass(StreamUnits::Utf16, markers.start, markers.end), m_cut(cutsBehindLowBytes(text.encoding)),
          m_decoders(text.encoding, m_cut ? text.executor : nullptr), m_serial(text.encoding),
          // Small blocks: each thread's units and spans stay in its cache.
          m_reader(text.read, qint64(64) << 10, text.offset, m_cut), m_window(text.offset),
          m_aheadCount(m_decoders.parallel() ? size_t(2 * (text.executor->workers() + 1)) : 1)
    {
    }

    FilePassResult run()
    {
        qint64 base = 0;
        for (;;) {
            const std::shared_ptr<Block> block = next();
            m_window.append(*block, m_makeBreaks);
            m_spares.push_back(block);
            const bool atEnd = block->last;
            const qint64 keep = m_pass.feed(m_window.unitsFrom(base), base, m_window.unitsLeft(base), atEnd,
                                            [this](const Snippet &s, const void *units) { handOn(s, units); });
            if (m_pass.openSnippet() >= 0 && m_pass.openSnippet() != m_open) {
                m_open = m_pass.openSnippet();
                m_openAt = m_window.beginOf(m_open);
            }
            if (m_pass.done() || atEnd)
                break;
            m_window.dropBefore(std::max<qint64>(keep - 1, 0));
            base = keep;
        }
        return result();
    }

private:
    // The next block in order, decoded; those behind it on their way.
    std::shared_ptr<Block> next()
    {
        while (m_ahead.size() < m_aheadCount && !m_reader.atEnd()) {
            std::shared_ptr<Block> spare;
            if (!m_spares.empty()) {
                spare = std::move(m_spares.back());
                m_spares.pop_back();
            }
            m_ahead.push_back(m_reader.next(std::move(spare)));
            if (m_ahead.back()->serial)
                m_ahead.back()->decode(m_serial);
            else
                m_decoders.add(m_ahead.back());
        }
        const std::shared_ptr<Block> block = m_ahead.front();
        m_ahead.pop_front();
        if (!block->serial)
            m_decoders.await(block);
        return block;
    }

    // A snippet too long to copy may begin before what the window still holds.
    qint64 beginOf(qint64 unit) const { return unit == m_open ? m_openAt : m_window.beginOf(unit); }

    void handOn(const Snippet &s, const void *units)
    {
        FileSnippet f;
        f.offset = beginOf(s.offset);
        f.size = m_window.endOf(s.offset + s.size - 1) - f.offset;
        f.line = s.line;
        f.length = s.length;
        f.copied = s.copied() && units;
        f.encoding = m_encoding;
        if (f.copied) {
            f.bytes = m_window.bytes(f.offset, f.size);
            f.text = m_window.text(s.offset, s.size, m_scratch);
            // Half of a CR LF the file holds.
            const qint64 last = s.offset + s.size - 1;
            f.endsInHalfBreak = m_makeBreaks && m_window.unit(last) == u'\r' && !m_window.made(last)
                                && !m_window.made(last + 1);
            f.beginsInHalfBreak = m_makeBreaks && m_window.unit(s.offset) == u'\n' && s.offset > 0
                                  && !m_window.made(s.offset) && !m_window.made(s.offset - 1);
        }
        m_sink.take(f);
    }

    FilePassResult result() const
    {
        const PassResult &r = m_pass.result();
        FilePassResult result;
        result.exported = r.exported;
        result.failed = r.failed;
        result.brokenTag = r.brokenTag;
        result.brokenLine = r.brokenLine;
        result.brokenOffset = r.brokenTag ? beginOf(r.brokenOffset) : -1;
        return result;
    }

    const Encoding m_encoding;
    const bool m_makeBreaks;
    PassSink &m_sink;
    StreamingPass m_pass;
    const bool m_cut;
    Decoders m_decoders;
    Decoder m_serial; // for a text that cannot be cut
    BlockReader m_reader;
    DecodedWindow m_window;
    const size_t m_aheadCount;
    std::deque<std::shared_ptr<Block>> m_ahead;
    std::vector<std::shared_ptr<Block>> m_spares; // decoded and taken: their buffers serve again
    QString m_scratch;
    qint64 m_open = -1;   // the snippet whose end marker is looked for
    qint64 m_openAt = -1; // and its first byte
};

} // namespace

FilePassResult decodedPass(const DecodedText &text, const PassMarkers &markers, PassSink &sink)
{
    return DecodedRun(text, markers, sink).run();
}

} // namespace pelmora
