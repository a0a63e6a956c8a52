#include "reader.h"

#include "decodedpass.h"
#include "encoding/prescan.h"
#include "encoding/readingrule.h"
#include "error.h"
#include "platform/platform.h"
#include "utf8.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>


namespace pelmora {

namespace {

// A device the reader reads from: a file, standard input or the copy.
class DeviceSource final : public ByteSource {
public:
    explicit DeviceSource(QFile &file) : m_file(file) {}
    qint64 read(char *data, qint64 max) override { return m_file.read(data, max); }
    bool rereadable() const override { return true; }
    qint64 sizeHint() const override { return m_file.size(); }
    bool rewind() override { return m_file.seek(0); }
    bool readsAt() const override { return true; }
    qint64 readAt(qint64 offset, char *data, qint64 max) override
    {
        return platform::readAt(m_file.handle(), offset, data, max, nullptr);
    }
    QString errorString() const override { return m_file.errorString(); }

private:
    QFile &m_file;
};

// Strict UTF-8 validation of a text seen block by block: a sequence cut by
// the end of a block is checked with the next one.
class Utf8Check {
public:
    void feed(const char *data, qint64 n)
    {
        if (!m_valid || n == 0)
            return;
        const uchar *p = reinterpret_cast<const uchar *>(data);
        qint64 from = 0;
        if (m_carried > 0) {
            // Complete the cut sequence from the front of this block.
            const int need = utf8::sequenceLength(m_carry[0]) - m_carried;
            const int take = int(std::min<qint64>(std::max(need, 0), n));
            std::memcpy(m_carry + m_carried, p, size_t(take));
            m_carried += take;
            from = take;
            if (m_carried < utf8::sequenceLength(m_carry[0]) && from == n)
                return; // still cut: a block of one or two bytes
            m_valid = isValidUtf8(QByteArrayView(reinterpret_cast<const char *>(m_carry), m_carried));
            m_carried = 0;
            if (!m_valid)
                return;
        }
        // Hold back a sequence that the block's end cuts off.
        qint64 cut = n;
        for (qint64 i = n - 1; i >= std::max(from, n - 3); --i) {
            if ((p[i] & 0xC0) == 0x80)
                continue;
            if (p[i] >= 0xC0 && i + utf8::sequenceLength(p[i]) > n)
                cut = i;
            break;
        }
        m_valid = isValidUtf8(QByteArrayView(data + from, cut - from));
        m_carried = int(n - cut);
        std::memcpy(m_carry, p + cut, size_t(m_carried));
    }
    bool valid() const
    {
        return m_valid && (m_carried == 0 || isValidUtf8(QByteArrayView(reinterpret_cast<const char *>(m_carry), m_carried)));
    }

private:

    bool m_valid = true;
    uchar m_carry[4] = {};
    int m_carried = 0;
};

bool holdsLineBreak(QStringView marker)
{
    return marker.contains(u'\r') || marker.contains(u'\n');
}

qsizetype codePoints(QStringView s)
{
    qsizetype n = s.size();
    for (qsizetype i = 0; i + 1 < s.size(); ++i)
        if (s[i].isHighSurrogate() && s[i + 1].isLowSurrogate())
            --n, ++i;
    return n;
}

// A marker of more characters than twice the text's units can never be
// found in it (a lone break made CR LF doubles a unit at most): it goes on
// empty, which is never found either, and its search is never built, so a
// marker of megabytes costs nothing on a page it cannot be in.
QStringView fitting(QStringView marker, qint64 textUnits)
{
    return marker.size() > 2 * textUnits && codePoints(marker) > 2 * textUnits ? QStringView() : marker;
}

// Each segment builds its own search: a marker longer than this is searched
// by one thread, so its tables are built once.
constexpr qsizetype LongestMarkerInSegments = qsizetype(1) << 16;

bool fitsSegments(QStringView start, QStringView end)
{
    return start.size() <= LongestMarkerInSegments && end.size() <= LongestMarkerInSegments;
}

StreamUnits streamUnitsOf(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8:
        return StreamUnits::Utf8;
    case TextEncoding::Windows1252:
        return StreamUnits::Windows1252;
    default:
        break;
    }
    return StreamUnits::Utf16;
}

bool isUtf16(TextEncoding encoding)
{
    return encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
}

// A growing buffer of units that, unlike a vector, does not clear what it
// grows by: the reader reads into it at once.
template <typename Unit>
class Units {
public:
    Unit *data() { return m_data.get(); }
    const Unit *data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    void clear() { m_size = 0; }
    void reserve(size_t n)
    {
        if (n <= m_capacity)
            return;
        std::unique_ptr<Unit[]> more(new Unit[n]);
        if (m_size)
            std::memcpy(more.get(), m_data.get(), m_size * sizeof(Unit));
        m_data = std::move(more);
        m_capacity = n;
    }
    void resize(size_t n)
    {
        if (n > m_capacity)
            reserve(std::max(n, 2 * m_capacity));
        m_size = n;
    }
    void push_back(Unit u)
    {
        resize(m_size + 1);
        m_data[m_size - 1] = u;
    }
    void dropFront(size_t n)
    {
        std::memmove(m_data.get(), m_data.get() + n, (m_size - n) * sizeof(Unit));
        m_size -= n;
    }

private:
    std::unique_ptr<Unit[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Turns every lone CR and lone LF of a text seen window by window into CR LF,
// for markers that hold a line break (they match a half break as in the
// window's text). Remembers where units were put in, so that positions map
// back to the file.
template <typename Unit>
class BreakMaker {
public:
    // Appends the converted `in` to `out`; `final` at the end of the text. A
    // CR at the end of `in` waits for the next unit.
    void convert(const Unit *in, qsizetype n, Units<Unit> &out, bool final)
    {
        for (qsizetype i = 0; i < n; ++i) {
            const Unit u = in[i];
            if (m_pendingCr) {
                m_pendingCr = false;
                push(out, Unit('\r'));
                if (u != Unit('\n'))
                    insert(out, Unit('\n'));
            }
            if (u == Unit('\r')) {
                m_pendingCr = true;
            } else if (u == Unit('\n') && m_last != Unit('\r')) {
                insert(out, Unit('\r'));
                push(out, u);
            } else {
                push(out, u);
            }
        }
        if (final && m_pendingCr) {
            m_pendingCr = false;
            push(out, Unit('\r'));
            insert(out, Unit('\n'));
        }
    }
    // Units put in before `pos` of the converted text.
    qint64 insertedBefore(qint64 pos) const
    {
        if (pos == m_pinned)
            return m_pinnedCount;
        return m_dropped + (at(pos) - m_inserted.begin());
    }
    // Keeps the answers for `pos` (the start of a snippet still open) past
    // forget().
    void pin(qint64 pos)
    {
        if (pos != m_pinned) {
            m_pinnedCount = insertedBefore(pos);
            m_pinnedUnit = madeAt(pos);
            m_pinned = pos;
        }
    }
    bool isInserted(qint64 pos) const { return madeAt(pos) != 0; }
    // The unit put in at `pos` (CR before a lone LF, LF behind a lone CR), or 0.
    Unit madeAt(qint64 pos) const
    {
        if (pos == m_pinned)
            return m_pinnedUnit;
        const auto it = at(pos);
        return it != m_inserted.end() && *it >> 1 == pos ? Unit(*it & 1 ? '\n' : '\r') : Unit(0);
    }
    // Forgets the insertions before `pos`, which no snippet will ask for.
    void forget(qint64 pos)
    {
        const auto end = at(pos);
        m_dropped += end - m_inserted.begin();
        m_inserted.erase(m_inserted.begin(), end);
    }

private:
    void push(Units<Unit> &out, Unit u)
    {
        out.push_back(u);
        m_last = u;
        ++m_pos;
    }
    void insert(Units<Unit> &out, Unit u)
    {
        m_inserted.push_back(2 * m_pos + (u == Unit('\n')));
        push(out, u);
    }
    // The first insertion at or behind `pos`.
    std::vector<qint64>::const_iterator at(qint64 pos) const
    {
        return std::lower_bound(m_inserted.begin(), m_inserted.end(), 2 * pos);
    }

    std::vector<qint64> m_inserted; // the units put in: twice the position, +1 for an LF
    qint64 m_dropped = 0;
    qint64 m_pinned = -1;
    qint64 m_pinnedCount = 0;
    Unit m_pinnedUnit = 0;
    qint64 m_pos = 0;
    Unit m_last = 0;
    bool m_pendingCr = false;
};

} // namespace

// ---- FileSource ----------------------------------------------------------------

FileSource::FileSource(const std::filesystem::path &path)
{
    const QString name = path == "-" ? QStringLiteral("(standard input)") : QString::fromUtf8(path.u8string());
    platform::SystemError error;
    if (path == "-") {
        m_fd = platform::standardInputBytes();
    } else {
        // Opened once: a FIFO opened twice waits for a second writer.
        m_fd = platform::openForReading(path, &error);
        m_owned = m_fd >= 0;
        if (m_fd < 0)
            throw Error(QStringLiteral("%1: %2").arg(name, error.reason));
    }
    const platform::FileStatus status =
        m_fd >= 0 ? platform::fileStatus(m_fd) : platform::FileStatus();
    if (m_fd < 0 || status.type == platform::FileStatus::Directory) {
        if (m_owned)
            platform::closeFile(m_fd, nullptr);
        throw Error(QStringLiteral("%1: %2").arg(name, m_fd < 0 ? QStringLiteral("Bad file descriptor")
                                                               : QStringLiteral("Is a directory")));
    }
    // Standard input may stand anywhere in a file: it is copied like a pipe.
    m_rereadable = m_owned && status.type == platform::FileStatus::Regular;
    m_size = m_rereadable ? status.size : -1;
}

FileSource::~FileSource()
{
    if (m_owned)
        platform::closeFile(m_fd, nullptr);
}

void FileSource::setError(const QString &reason) const
{
    std::lock_guard lock(m_errorMutex);
    m_error = reason;
}

qint64 FileSource::read(char *data, qint64 max)
{
    platform::SystemError error;
    const qint64 n = platform::readSome(m_fd, data, max, &error);
    if (n < 0)
        setError(error.reason);
    return n;
}

qint64 FileSource::sizeHint() const
{
    return m_size;
}

qint64 FileSource::readAt(qint64 offset, char *data, qint64 max)
{
    platform::SystemError error;
    const qint64 n = platform::readAt(m_fd, offset, data, max, &error);
    if (n < 0)
        setError(error.reason);
    return n;
}

bool FileSource::rewind()
{
    platform::SystemError error;
    if (m_rereadable && platform::seekToStart(m_fd, &error))
        return true;
    setError(error.reason);
    return false;
}

QString FileSource::errorString() const
{
    std::lock_guard lock(m_errorMutex);
    return m_error;
}

// ---- TextReader -----------------------------------------------------------------

TextReader::TextReader(std::unique_ptr<ByteSource> source, const QString &name, int threads,
                       std::optional<TextEncoding> forced, std::optional<TextEncoding> carried)
    : m_source(std::move(source)), m_name(name), m_threads(std::max(1, threads)), m_forced(forced), m_carried(carried)
{
    const qint64 hint = m_source->sizeHint();
    if (m_threads > 1 && m_source->readsAt() && hint > 4 * SegmentSize)
        startInSegments(hint);
    else
        firstReading();
}

TextReader::~TextReader() = default;

TextEncoding TextReader::encoding()
{
    settle();
    return m_encoding;
}

qint64 TextReader::size()
{
    settle();
    return m_size;
}

void TextReader::fail(const QString &what, const QString &reason) const
{
    throw Error(QStringLiteral("%1: %2").arg(what, reason));
}

qint64 TextReader::readBlock(ByteSource &from, char *data, qint64 max, qint64 left)
{
    if (left >= 0)
        max = std::min(max, left);
    qint64 got = 0;
    while (got < max) {
        const qint64 n = from.read(data + got, max - got);
        if (n < 0)
            fail(QStringLiteral("Cannot read file %1").arg(m_name), from.errorString());
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

void TextReader::firstReading()
{
    // One byte more than a block tells whether the text fits in one.
    const qint64 hint = m_source->sizeHint();
    QByteArray block(hint >= 0 && hint < BlockSize ? hint + 1 : BlockSize + 1, Qt::Uninitialized);
    // A small file is read to the size it had when it was opened: no read
    // more to see its end (a file of /proc tells no size).
    const bool toSize = hint > 0 && hint < BlockSize && m_source->rereadable();
    qint64 got = readBlock(*m_source, block.data(), toSize ? hint : block.size(), -1);
    if (toSize && got == hint) {
        block.truncate(got); // read whole, as it stood
    } else if (got == block.size() && got <= BlockSize) {
        // More than its size said (a file of /proc says 0).
        block.resize(BlockSize + 1);
        got += readBlock(*m_source, block.data() + got, block.size() - got, -1);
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
    if (!m_source->rereadable()) {
        const QString dir = QDir::tempPath();
        auto owner = std::make_unique<QTemporaryFile>(dir + QStringLiteral("/pelmora-extract-XXXXXX"));
        auto file = std::make_unique<QFile>();
        if (!owner->open() || !file->open(owner->handle(), QIODevice::ReadWrite | QIODevice::Unbuffered))
            throw CopyError(QStringLiteral("Cannot copy %1 to a temporary file in %2: %3")
                                .arg(m_name, dir, owner->errorString()));
        m_spoolOwner = std::move(owner);
        m_spoolFile = std::move(file);
    }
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
        if (m_spoolFile && got > 0)
            spool(block.constData(), got);
        m_size += got;
        if (got == 0)
            break;
        got = readBlock(*m_source, block.data(), ReadSize, -1);
    }
    if (m_spoolFile) {
        spool(nullptr, 0); // flushes
        m_spool = std::make_unique<DeviceSource>(*m_spoolFile);
    }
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
        const qint64 n = readFullyAt(*m_source, at, buf.data(), buf.size());
        if (holdsIso2022JpEscapes(QByteArrayView(buf.constData(), n)))
            return true;
        if (n < buf.size())
            return false;
        at += n - 2; // an escape cut by the end is read whole next time
    }
}

void TextReader::spool(const char *data, qint64 size)
{
    // A short write is retried: the one behind it tells the reason.
    qint64 done = 0;
    while (done < size) {
        const qint64 n = m_spoolFile->write(data + done, size - done);
        if (n <= 0)
            break;
        done += n;
    }
    if (done == size && (size > 0 || m_spoolFile->flush()))
        return;
    const QString reason = m_spoolFile->errorString();
    m_spoolFile.reset();
    m_spoolOwner.reset(); // removes the copy
    throw CopyError(QStringLiteral("Cannot copy %1 to a temporary file in %2: %3").arg(m_name, QDir::tempPath(), reason));
}

namespace {

// One pass of the reader over units of type Unit: turns blocks into units,
// feeds the pass, and keeps what the pass asks to keep.
template <typename Unit>
struct PassRun {
    // `fill` appends up to `max` units to `out` and says whether the text
    // ended.
    using Fill = std::function<bool(Units<Unit> &out, qsizetype max)>;
    using Emit = std::function<void(const Snippet &, const Unit *units)>;

    static void run(StreamingPass &pass, BreakMaker<Unit> *maker, qsizetype block, const Fill &fill,
                    const Emit &hand, const Unit *whole = nullptr, qsizetype wholeSize = 0)
    {
        if (whole) { // held already: one window
            pass.feed(whole, 0, wholeSize, true, [&](const Snippet &s, const void *units) {
                hand(s, static_cast<const Unit *>(units));
            });
            return;
        }
        Units<Unit> raw;
        Units<Unit> window; // units from winStart on; base - 1 among them
        window.reserve(size_t(block + pass.lookahead() + maxCopiedUnits(StreamUnits::Utf8)) + 16);
        qint64 winStart = 0;
        qint64 base = 0;
        bool atEnd = false;
        while (!pass.done() && !atEnd) {
            if (maker) {
                raw.clear();
                atEnd = fill(raw, block);
                maker->convert(raw.data(), qsizetype(raw.size()), window, atEnd);
            } else {
                atEnd = fill(window, block);
            }
            const qsizetype at = qsizetype(base - winStart);
            const qint64 keep = pass.feed(window.data() + at, base, qsizetype(window.size()) - at, atEnd,
                                          [&](const Snippet &s, const void *units) {
                                              hand(s, static_cast<const Unit *>(units));
                                          });
            if (pass.done() || atEnd)
                break; // what it found may still be asked about
            const qint64 from = std::max<qint64>(keep - 1, 0);
            window.dropFront(size_t(from - winStart));
            winStart = from;
            base = keep;
            if (maker) {
                if (pass.openSnippet() >= 0)
                    maker->pin(pass.openSnippet());
                maker->forget(from);
            }
        }
    }
};

} // namespace

FilePassResult TextReader::pass(QStringView startMarker, QStringView endMarker, const Found &found, bool lines)
{
    settle();
    const qint64 textUnits = (m_size - markSize(m_encoding, m_head) + 1) / (isUtf16(m_encoding) ? 2 : 1);
    startMarker = fitting(startMarker, textUnits);
    endMarker = fitting(endMarker, textUnits);
    const bool makeBreaks = holdsLineBreak(startMarker) || holdsLineBreak(endMarker);
    if (parallel() && !makeBreaks && fitsSegments(startMarker, endMarker))
        return parallelPass(startMarker, endMarker, found, lines);
    const bool utf16 = isUtf16(m_encoding);
    const bool bigEndian = m_encoding == TextEncoding::Utf16BE;
    StreamingPass pass(streamUnitsOf(m_encoding), startMarker, endMarker);
    const bool noLines = !lines && !utf16 && !makeBreaks;
    if (noLines)
        pass.countNoLines();

    ByteSource *source = m_spool ? m_spool.get() : m_source.get();
    if (!m_inMemory && !source->rewind())
        fail(QStringLiteral("Cannot read file %1").arg(m_name), source->errorString());
    // Never more than the first reading saw: its answer holds for those.
    qint64 left = m_size;
    const auto readBytes = [&](char *to, qint64 max) -> qint64 {
        qint64 n;
        if (m_inMemory) {
            n = std::min(max, left);
            std::memcpy(to, m_whole.constData() + (m_size - left), size_t(n));
        } else {
            n = readBlock(*source, to, max, left);
        }
        left -= n;
        return n;
    };
    if (m_decoded) {
        // Only a UTF-8 mark is read past: the other marks are text here.
        const qint64 mark = m_encoding == TextEncoding::Utf8 ? markSize(m_encoding, m_head) : 0;
        char skipped[3];
        readBytes(skipped, mark);
        return decodedPass(m_encoding, mark, readBytes, m_threads, startMarker, endMarker, makeBreaks, found);
    }
    const qint64 skip = markSize(m_encoding, m_head);
    {
        char mark[3];
        readBytes(mark, skip);
    }
    const qint64 unitBytes = utf16 ? 2 : 1;
    const auto toFile = [&](qint64 unit) { return std::min(skip + unit * unitBytes, m_size); };
    const qsizetype block = qsizetype(ReadSize / unitBytes);
    QByteArray scratch;

    const auto run = [&](auto unit, const auto &fill, const auto &appendBytes, const auto *whole) {
        using Unit = decltype(unit);
        BreakMaker<Unit> maker;
        BreakMaker<Unit> *made = makeBreaks ? &maker : nullptr;
        // A snippet that takes half of a break made whole takes the file's
        // break: an LF made behind a lone CR begins with the CR, a CR made
        // before a lone LF ends with the LF.
        const auto startInFile = [&](qint64 pos) {
            return toFile(made ? pos - made->insertedBefore(pos) - (made->madeAt(pos) == Unit('\n')) : pos);
        };
        const auto endInFile = [&](qint64 pos) {
            return toFile(made ? pos - made->insertedBefore(pos) + (made->madeAt(pos - 1) == Unit('\r')) : pos);
        };
        const bool direct = whole && !made;
        PassRun<Unit>::run(pass, made, block, fill, [&](const Snippet &s, const Unit *units) {
            FileSnippet f;
            f.offset = startInFile(s.offset);
            f.size = endInFile(s.offset + s.size) - f.offset;
            f.line = s.line;
            f.length = s.length;
            f.copied = s.copied() && units;
            f.encoding = m_encoding;
            if (f.copied && !made && sizeof(Unit) == 1) {
                f.bytes = QByteArrayView(reinterpret_cast<const char *>(units), s.size);
            } else if (f.copied) {
                scratch.clear();
                for (qint64 i = 0; i < s.size; ++i) {
                    const Unit madeUnit = made ? made->madeAt(s.offset + i) : Unit(0);
                    if (!madeUnit)
                        appendBytes(scratch, units[i]);
                    else if (i == 0 && madeUnit == Unit('\n'))
                        appendBytes(scratch, Unit('\r'));
                    else if (i == s.size - 1 && madeUnit == Unit('\r'))
                        appendBytes(scratch, Unit('\n'));
                }
                scratch.truncate(f.size);
                f.bytes = scratch;
                // Half of a CR LF the file holds: its byte, no break of its own.
                const qint64 last = s.offset + s.size - 1;
                f.endsInHalfBreak = made && units[s.size - 1] == Unit('\r') && !made->isInserted(last)
                                    && !made->isInserted(last + 1);
                f.beginsInHalfBreak = made && units[0] == Unit('\n') && s.offset > 0 && !made->isInserted(s.offset)
                                      && !made->isInserted(s.offset - 1);
            }
            found(f);
        }, direct ? whole : nullptr, direct ? qsizetype(m_size - skip) : 0);
        return pass.result().brokenTag ? startInFile(pass.result().brokenOffset) : qint64(-1);
    };

    qint64 brokenOffset;
    if (!utf16) {
        const auto fill = [&](Units<uchar> &out, qsizetype max) {
            const size_t at = out.size();
            out.resize(at + size_t(max));
            const qint64 n = readBytes(reinterpret_cast<char *>(out.data() + at), max);
            out.resize(at + size_t(n));
            return n < max;
        };
        const auto append = [](QByteArray &to, uchar u) { to += char(u); };
        const uchar *whole = m_inMemory ? reinterpret_cast<const uchar *>(m_whole.constData()) + skip : nullptr;
        brokenOffset = run(uchar(), fill, append, whole);
    } else {
        QByteArray bytes;
        const auto fill = [&](Units<char16_t> &out, qsizetype max) {
            bytes.resize(2 * max);
            const qint64 n = readBytes(bytes.data(), 2 * max);
            const qsizetype units = qsizetype(n / 2);
            const bool end = n < 2 * max;
            const size_t at = out.size();
            out.resize(at + size_t(units));
            if (units > 0 && bigEndian)
                qFromBigEndian<quint16>(bytes.constData(), units, out.data() + at);
            else if (units > 0)
                qFromLittleEndian<quint16>(bytes.constData(), units, out.data() + at);
            // An odd last byte is a unit whose other byte is zero.
            if (n % 2) {
                const uchar last = uchar(bytes[n - 1]);
                out.push_back(bigEndian ? char16_t(last << 8) : char16_t(last));
            }
            return end;
        };
        const auto append = [bigEndian](QByteArray &to, char16_t u) {
            to += bigEndian ? char(u >> 8) : char(u & 0xFF);
            to += bigEndian ? char(u & 0xFF) : char(u >> 8);
        };
        brokenOffset = run(char16_t(), fill, append, static_cast<const char16_t *>(nullptr));
    }

    const PassResult &r = pass.result();
    FilePassResult result;
    result.exported = r.exported;
    result.failed = r.failed;
    result.brokenTag = r.brokenTag;
    result.brokenLine = r.brokenTag && noLines ? linesBefore(r.brokenOffset) : r.brokenLine;
    result.brokenOffset = brokenOffset;
    return result;
}

FilePassResult TextReader::pass(QStringView startMarker, QStringView endMarker, const Format &format,
                                OutputBuffer &out, const HandOn &handOn)
{
    if (parallel() && !holdsLineBreak(startMarker) && !holdsLineBreak(endMarker)
        && fitsSegments(startMarker, endMarker)) {
        // Markers that read valid UTF-8 as Windows-1252 does can run the
        // first pass and the check side by side (no mark: the two read the
        // same text).
        if (markSize(TextEncoding::Utf8, m_head) > 0 || !matchesAlikeInUtf8And1252(startMarker)
            || !matchesAlikeInUtf8And1252(endMarker))
            settle();
        return parallelPass(startMarker, endMarker, Found(), false, &format, &out, &handOn);
    }
    return pass(
        startMarker, endMarker,
        [&](const FileSnippet &s) {
            FileSnippet lean = s;
            lean.length = -1;
            format(out, lean);
            if (out.size() >= OutputPart)
                handOn({});
        },
        false);
}

// The lines that end before a place of a byte text, read once more.
qint64 TextReader::linesBefore(qint64 textBytes)
{
    const qint64 skip = markSize(m_encoding, m_head);
    const StreamUnits units = streamUnitsOf(m_encoding);
    if (m_inMemory)
        return countLineEnds(units, m_whole.constData() + skip, m_size - skip, 0,
                             std::min(textBytes, m_size - skip));
    ByteSource &source = m_spool ? *m_spool : *m_source;
    if (!source.rewind())
        fail(QStringLiteral("Cannot read file %1").arg(m_name), source.errorString());
    const qint64 total = std::min(textBytes, m_size - skip); // lines that end in [0, total)
    qint64 left = std::min(total + 1, m_size - skip);        // one more: is a CR lone?
    char mark[3];
    readBlock(source, mark, skip, skip);
    QByteArray buf(ReadSize + 1, Qt::Uninitialized);
    qint64 lines = 0;
    qint64 held = 0; // the last byte read, kept at buf[0] for the one behind it
    qint64 at = 0;   // the text's place of buf[0]
    for (;;) {
        const qint64 n = readBlock(source, buf.data() + held, ReadSize, left);
        left -= n;
        const qint64 have = held + n;
        if (n == 0 || total - at <= have - 1) {
            lines += countLineEnds(units, buf.constData(), have, 0, std::min(have, total - at));
            break;
        }
        lines += countLineEnds(units, buf.constData(), have, 0, have - 1);
        at += have - 1;
        buf[0] = buf[have - 1];
        held = 1;
    }
    return lines;
}

// ---- Threads ---------------------------------------------------------------------

namespace {

// Buffers that the segments of one run hand on to each other: fresh memory
// for each segment would fault its pages in, and threads that fault wait
// for one another. (Not thread_local: MinGW destroys thread_local objects
// wrongly when a thread ends, and the heap breaks.)
template <typename T>
class Reusable {
public:
    class Lease {
    public:
        explicit Lease(Reusable &from) : m_from(from), m_item(from.take()) {}
        ~Lease() { m_from.give(std::move(m_item)); }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        T &operator*() const { return *m_item; }

    private:
        Reusable &m_from;
        std::unique_ptr<T> m_item;
    };

private:
    std::unique_ptr<T> take()
    {
        std::lock_guard lock(m_mutex);
        if (m_free.empty())
            return std::make_unique<T>();
        std::unique_ptr<T> item = std::move(m_free.back());
        m_free.pop_back();
        return item;
    }
    void give(std::unique_ptr<T> item)
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(item));
    }

    std::mutex m_mutex;
    std::vector<std::unique_ptr<T>> m_free;
};

// Runs `work(i)` for i in [0, count) on `threads` threads, the i in order
// of their claim; `ahead` bounds how far a claim may run ahead of `done`,
// which the caller's thread moves on (it waits through `wait`).
class SegmentPool {
public:
    SegmentPool(size_t count, int threads, size_t ahead, std::function<void(size_t)> work)
        : m_count(count), m_ahead(ahead), m_work(std::move(work)), m_ready(count, 0)
    {
        try {
            for (int t = 0; t < threads; ++t)
                m_threads.emplace_back([this] { run(); });
        } catch (...) { // a thread the system would not start: the others end first
            stop();
            throw;
        }
    }
    ~SegmentPool() { stop(); }
    // Waits until segment i is done; then lets the claims run on past it.
    void waitFor(size_t i)
    {
        std::unique_lock lock(m_mutex);
        if (m_done != i) {
            m_done = i;
            m_slotFree.notify_one(); // one more segment may be claimed
        }
        m_segmentDone.wait(lock, [&] { return bool(m_ready[i]); });
    }

private:
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_slotFree.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }

    // A thread claims a segment only once it may work on it, so any waiting
    // thread can take a freed place: one is woken, not all.
    void run()
    {
        for (;;) {
            size_t i;
            {
                std::unique_lock lock(m_mutex);
                m_slotFree.wait(lock, [&] { return m_stop || m_next >= m_count || m_next < m_done + m_ahead; });
                if (m_stop || m_next >= m_count)
                    return;
                i = m_next++;
                if (m_next < m_count && m_next < m_done + m_ahead)
                    m_slotFree.notify_one(); // more places free: pass it on
            }
            m_work(i);
            {
                std::lock_guard lock(m_mutex);
                m_ready[i] = 1;
            }
            m_segmentDone.notify_one(); // the caller's thread is the only one waiting
        }
    }

    const size_t m_count;
    const size_t m_ahead;
    std::function<void(size_t)> m_work;
    std::vector<char> m_ready;
    size_t m_next = 0;
    std::mutex m_mutex;
    std::condition_variable m_slotFree;
    std::condition_variable m_segmentDone;
    size_t m_done = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

using utf8::sequenceLength;

// Whether the sequences that begin in the segment [a, b) are valid UTF-8,
// from its bytes read in pieces, front to back: the continuation bytes at a
// are the segment before's, and a sequence that begins before b may run
// past it.
class SegmentCheck {
public:
    SegmentCheck(qint64 a, qint64 b) : m_a(a), m_b(b), m_from(a), m_to(b) {}

    // The bytes [lo, hi) of the text at `p`, right behind the piece before:
    // the first holds the three before a, and `last` the three behind b
    // unless the text ends at hi.
    void feed(const uchar *p, qint64 lo, qint64 hi, bool last)
    {
        const auto at = [&](qint64 i) { return p[i - lo]; };
        if (m_first) {
            m_first = false;
            for (qint64 j = m_a - 1; j >= lo; --j)
                if ((at(j) & 0xC0) != 0x80) {
                    m_from = std::max(m_a, j + sequenceLength(at(j)));
                    break;
                }
        }
        if (last) {
            m_to = std::min(m_b, hi);
            for (qint64 j = m_to - 1; j >= std::max({m_from, m_to - 3, lo}); --j)
                if ((at(j) & 0xC0) != 0x80) {
                    if (j + sequenceLength(at(j)) > hi)
                        m_cut = true; // cut off by the end
                    else
                        m_to = std::max(m_to, j + sequenceLength(at(j)));
                    break;
                }
            m_done = true;
        }
        const qint64 from = std::max(lo, m_from);
        const qint64 to = std::min(hi, m_to);
        if (from < to)
            m_check.feed(reinterpret_cast<const char *>(p + (from - lo)), to - from);
    }
    bool done() const { return m_done; }
    bool valid() const { return !m_cut && m_check.valid(); }

private:
    const qint64 m_a;
    const qint64 m_b;
    qint64 m_from;
    qint64 m_to;
    bool m_first = true;
    bool m_done = false;
    bool m_cut = false;
    Utf8Check m_check;
};

// Where a read that must begin `least` bytes before `offset` begins, so
// that the file's bytes and `buffer` line up to 64 bytes: the system's copy
// of bytes that do not is several times slower.
qint64 alignedStart(const void *buffer, qint64 offset, qint64 least)
{
    const qint64 latest = offset - least;
    return std::max<qint64>(0, latest - qint64((quintptr(latest) - reinterpret_cast<quintptr>(buffer)) % 64));
}

// UTF-16 units of valid UTF-8.
qint64 utf16Units(const uchar *p, qint64 n)
{
    qint64 units = 0;
    for (qint64 i = 0; i < n; ++i)
        units += ((p[i] & 0xC0) != 0x80) + (p[i] >= 0xF0);
    return units;
}

// What one thread met in its segment of a pass, guessing that the pass
// looks for a start marker at the segment's start.
struct SegmentRecord {
    std::vector<Snippet> snippets; // lines from the segment's start
    QByteArray bytes;              // of the copied ones, one after the other
    OutputBuffer output;           // or their output, when the pass formats
    std::vector<qsizetype> outputAt; // where each snippet's output begins
    // When the pass formats, snippets past the first few are only counted
    // (the true pass meets a guess early on): the tail, from its first
    // snippet's start, its output from tailAt.
    qint64 tailStart = -1;
    qint64 tailEnd = -1;
    qsizetype tailAt = 0;
    qint64 tailCopied = 0;
    qint64 tailFailed = 0;
    qint64 breaks = 0;             // lines that end in the segment
    qint64 searchFrom = 0;
    qint64 resume = -1;
    qint64 unfinished = -1;
    qint64 fullAt = -1; // the guess stopped holding snippets here: its share of memory is used up
    bool reachedEnd = false;
    bool broken = false;
    qint64 brokenAt = -1;
    qint64 brokenLine = -1;
    QString failure;
    // While the encoding is a guess:
    qint64 readEnd = 0;  // the pass looked at bytes before this
    qint64 fileEnd = -1; // where a read met the end of the file
    bool checked = false; // the segment was read whole:
    bool valid = true;    // the sequences that begin in it are UTF-8
    bool mixed = false;  // a snippet that UTF-8 copies and Windows-1252 would not
};

} // namespace

bool TextReader::parallel() const
{
    const ByteSource *source = m_spool ? m_spool.get() : m_source.get();
    return m_threads > 1 && !m_inMemory && !isUtf16(m_encoding) && !m_decoded && source->readsAt()
           && m_size > 4 * SegmentSize;
}

qint64 TextReader::readFullyAt(ByteSource &from, qint64 offset, char *data, qint64 max)
{
    qint64 got = 0;
    while (got < max) {
        const qint64 n = from.readAt(offset + got, data + got, max - got);
        if (n < 0)
            fail(QStringLiteral("Cannot read file %1").arg(m_name), from.errorString());
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// A large text, read by threads in segments: its mark now; whether it is
// all valid UTF-8 is checked with the first pass that can take the check
// along, or when it is asked.
void TextReader::startInSegments(qint64 size)
{
    char head[PrescanBytes];
    m_head = QByteArray(head, readFullyAt(*m_source, 0, head, PrescanBytes));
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
        SegmentPool pool(count, m_threads, count, [&](size_t i) {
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
                got = readFullyAt(*m_source, lo, buf.data(), b + 3 - lo);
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
            pool.waitFor(i);
    }
    if (!failure.isEmpty())
        throw Error(failure);
    m_size = shortest;
    decide(valid, [this] { return fileHoldsIso2022JpEscapes(); });
    m_pending = false;
}

struct TextReader::Place {
    qint64 segment = 0;
    qint64 pos = 0;      // where the true pass looks for the next start marker
    qint64 lineBase = 0; // the line of the segment's start
};

// A pass over a large byte text in segments. While its encoding is a guess
// the pass checks it too, and keeps only what UTF-8 and Windows-1252 would
// both give; where it cannot, the rest is checked and the pass goes on from
// there.
FilePassResult TextReader::parallelPass(QStringView startMarker, QStringView endMarker, const Found &found,
                                        bool lines, const Format *format, OutputBuffer *out,
                                        const HandOn *handOn)
{
    Place place;
    FilePassResult result;
    bool whole = false;
    if (m_pending) {
        std::vector<char> known;
        whole = segmentsPass(startMarker, endMarker, found, lines, format, out, handOn, &known, place, result);
        checkSegments(known);
    }
    if (!whole)
        segmentsPass(startMarker, endMarker, found, lines, format, out, handOn, nullptr, place, result);
    if (result.brokenTag && result.brokenLine < 0)
        result.brokenLine = linesBefore(result.brokenOffset - markSize(m_encoding, m_head));
    return result;
}

// Each thread runs the pass over one segment, guessing that a start marker
// is looked for from its start; this thread takes the segments in order from
// `place` and keeps each guess from where it meets the true pass (the first
// snippet whose search began at or before the true place and whose start
// lies at or behind it), running the pass itself over the segment where no
// guess holds. With `known` (the encoding is a guess) the threads also check
// their segments, and the pass stops, false, at the first segment it cannot
// keep; `place` then says where to go on.
bool TextReader::segmentsPass(QStringView startMarker, QStringView endMarker, const Found &found, bool lines,
                              const Format *format, OutputBuffer *out, const HandOn *handOn,
                              std::vector<char> *known, Place &place, FilePassResult &result)
{
    ByteSource &source = m_spool ? *m_spool : *m_source;
    const StreamUnits units = streamUnitsOf(m_encoding);
    const qint64 skip = markSize(m_encoding, m_head);
    const qint64 textSize = m_size - skip;
    const qint64 count = (textSize + SegmentSize - 1) / SegmentSize;
    const qint64 first = place.segment;
    const bool guess = known != nullptr;
    if (guess)
        known->assign(size_t(count), 0);
    if (first >= count)
        return true;
    constexpr qint64 Overrun = SegmentSize; // a guess gives up a snippet that runs on this far
    constexpr qsizetype OwnPart = qsizetype(64) << 10; // a segment's output handed on by itself
    constexpr qint64 TailRead = 4096;
    constexpr qint64 PieceSize = qint64(128) << 10;
    // What a segment's guess may hold (its snippets, their bytes or output):
    // one that finds more stops there, and this thread follows up the rest,
    // so the 17 segments held at most at once stay within some 26 MiB (twice
    // that with their buffers' spare room).
    constexpr qsizetype RecordBudget = qsizetype(3) << 19;
    constexpr size_t KeptSnippets = 4096;

    // Runs the pass over [from, ...) until it is done; hands each snippet
    // and its units to `take`. With `check`, checks the segment [from, stop).
    Reusable<Units<uchar>> windows;
    const auto runSegment = [&](qint64 from, qint64 searchFrom, qint64 line, qint64 stop, qint64 giveUp, bool check,
                                SegmentRecord &rec, const std::function<void(const Snippet &, const uchar *)> &take) {
        StreamingPass pass(units, startMarker, endMarker);
        pass.setSegment(from, searchFrom, line, stop, giveUp);
        if (!lines)
            pass.countNoLines();
        const Reusable<Units<uchar>>::Lease lease(windows);
        Units<uchar> &window = *lease;
        window.clear();
        // An open snippet is kept whole while it may be copied.
        window.reserve(size_t(2 * PieceSize + ReadSize + maxCopiedUnits(StreamUnits::Utf8) + pass.lookahead()) + 128);
        // Three bytes around the segment more: its sequences may begin or
        // end beyond it.
        qint64 winStart = alignedStart(window.data(), from, 3);
        qint64 base = from;
        qint64 readTo = winStart;
        const auto readMore = [&](qint64 n) {
            n = std::min(n, textSize - readTo);
            const size_t at = window.size();
            window.resize(at + size_t(n));
            const qint64 got = readFullyAt(source, skip + readTo, reinterpret_cast<char *>(window.data() + at), n);
            window.resize(at + size_t(got));
            readTo += got;
            if (got < n)
                rec.fileEnd = readTo;
            return got == n && readTo < textSize;
        };
        // The segment and three bytes behind it in pieces that stay in the
        // processor's cache (the last at least three bytes long); past it
        // a pass mostly needs only a marker's length more to finish: read
        // on in steps that start small.
        const auto nextRead = [&] {
            const qint64 left = stop + 3 - readTo;
            return left > 2 * PieceSize ? PieceSize
                   : left > 0           ? left
                                        : std::clamp<qint64>(readTo - stop, TailRead, ReadSize);
        };
        SegmentCheck segmentCheck(from, stop);
        qint64 linesTo = from; // lines that end before it are counted
        bool more = true;
        for (;;) {
            const qint64 readFrom = readTo;
            more = readMore(nextRead());
            if (check && !segmentCheck.done())
                segmentCheck.feed(window.data() + (readFrom - winStart), readFrom, readTo,
                                  readTo >= stop + 3 || !more);
            if (lines && linesTo < stop) {
                // A CR at the end is lone or not by the byte behind it.
                const qint64 to = std::min(stop, more ? readTo - 1 : readTo);
                rec.breaks += countLineEnds(units, window.data(), qsizetype(window.size()),
                                            qsizetype(linesTo - winStart), qsizetype(to - winStart));
                linesTo = std::max(linesTo, to);
            }
            const qsizetype at = qsizetype(base - winStart);
            const qint64 keep = pass.feed(window.data() + at, base, qsizetype(window.size()) - at, !more,
                                          [&](const Snippet &sn, const void *u) {
                                              take(sn, static_cast<const uchar *>(u));
                                          });
            if (pass.done() || !more || rec.fullAt >= 0)
                break;
            // Whole lines of 64 bytes go, so the reads stay lined up.
            const qint64 drop = winStart + (std::max<qint64>(keep - 1 - winStart, 0) & ~qint64(63));
            window.dropFront(size_t(drop - winStart));
            winStart = drop;
            base = keep;
        }
        rec.checked = segmentCheck.done();
        rec.valid = segmentCheck.valid();
        rec.searchFrom = searchFrom;
        rec.resume = pass.resumeAt();
        rec.unfinished = pass.unfinishedAt();
        rec.reachedEnd = pass.reachedEnd() || (!pass.done() && !more);
        rec.broken = pass.result().brokenTag;
        rec.brokenAt = pass.result().brokenOffset;
        rec.brokenLine = pass.result().brokenLine;
        rec.readEnd = readTo;
        if (rec.fullAt >= 0) {
            // The rest is followed up like a snippet that runs on.
            rec.unfinished = rec.fullAt;
            rec.resume = -1;
            rec.reachedEnd = rec.broken = false;
        }
    };

    const auto fileSnippet = [&](const Snippet &sn, const char *bytes, qint64 lineBase) {
        FileSnippet f;
        f.offset = skip + sn.offset;
        f.size = sn.size;
        f.line = sn.line < 0 ? -1 : lineBase + sn.line;
        f.length = format ? -1 : sn.length;
        f.copied = sn.copied();
        f.encoding = m_encoding;
        if (f.copied)
            f.bytes = QByteArrayView(bytes, sn.size);
        return f;
    };
    // The segments' buffers, kept from one to the next: fresh memory would
    // fault its pages in, and threads that fault wait for one another.
    struct Buffers {
        std::vector<Snippet> snippets;
        OutputBuffer output;
        std::vector<qsizetype> outputAt;
    };
    std::mutex keptMutex;
    std::vector<Buffers> kept;

    std::vector<SegmentRecord> records(static_cast<size_t>(count - first));
    const auto recordOf = [&](qint64 i) -> SegmentRecord & { return records[size_t(i - first)]; };
    // This thread joins the segments and hands the snippets on: it keeps a
    // core of its own. Each thread holds its segments' snippets, so their
    // number is bounded whatever the machine (past some ten, more threads
    // only wait for memory).
    constexpr int MostWorkers = 15;
    const int workers = std::clamp(m_threads - 1, 1, MostWorkers);
    SegmentPool pool(size_t(count - first), workers, size_t(workers) + 2, [&](size_t k) {
        const qint64 i = first + qint64(k);
        SegmentRecord &rec = recordOf(i);
        const qint64 a = i * SegmentSize;
        {
            std::lock_guard lock(keptMutex);
            if (!kept.empty()) {
                rec.snippets = std::move(kept.back().snippets);
                rec.output = std::move(kept.back().output);
                rec.outputAt = std::move(kept.back().outputAt);
                kept.pop_back();
            }
        }
        try {
            runSegment(a, a, 0, std::min(textSize, a + SegmentSize), a + SegmentSize + Overrun, guess, rec,
                       [&](const Snippet &sn, const uchar *u) {
                           if (rec.fullAt >= 0)
                               return;
                           if (format && (rec.tailStart >= 0 || rec.snippets.size() >= KeptSnippets)) {
                               if (rec.tailStart < 0) {
                                   rec.tailStart = sn.offset;
                                   rec.tailAt = rec.output.size();
                               }
                               rec.tailEnd = sn.offset + sn.size;
                               ++(sn.copied() ? rec.tailCopied : rec.tailFailed);
                           } else {
                               rec.snippets.push_back(sn);
                           }
                           // Windows-1252 counts every byte a character.
                           if (guess && sn.length >= 0 && sn.copied()
                               && sn.size + (sn.length - utf16Units(u, sn.size)) > MaxSnippetLength)
                               rec.mixed = true;
                           if (format) {
                               if (rec.tailStart < 0)
                                   rec.outputAt.push_back(rec.output.size());
                               (*format)(rec.output, fileSnippet(sn, reinterpret_cast<const char *>(u), 0));
                           } else if (sn.copied()) {
                               rec.bytes.append(reinterpret_cast<const char *>(u), sn.size);
                           }
                           const qsizetype held = qsizetype(rec.snippets.size() * sizeof(Snippet)
                                                            + rec.outputAt.size() * sizeof(qsizetype))
                                                  + rec.bytes.size() + rec.output.size();
                           if (held > RecordBudget)
                               rec.fullAt = sn.offset + sn.size;
                       });
        } catch (const Error &e) {
            rec.failure = e.text();
        }
    });
    // Waits for a segment; notes what its check found.
    const auto waitFor = [&](qint64 i) -> SegmentRecord & {
        pool.waitFor(size_t(i - first));
        SegmentRecord &rec = recordOf(i);
        if (!rec.failure.isEmpty())
            throw Error(rec.failure);
        if (guess) {
            (*known)[size_t(i)] = !rec.checked ? 0 : rec.valid ? 1 : 2;
            if (rec.fileEnd >= 0)
                m_size = std::min(m_size, rec.fileEnd);
        }
        return rec;
    };

    const auto handOnFull = [&] {
        if (out->size() >= OutputPart)
            (*handOn)({});
    };
    const auto deliver = [&](const Snippet &sn, const char *bytes, qint64 lineBase) {
        const FileSnippet f = fileSnippet(sn, bytes, lineBase);
        ++(f.copied ? result.exported : result.failed);
        if (!format) {
            found(f);
            return;
        }
        (*format)(*out, f);
        handOnFull();
    };
    const auto endWith = [&](const SegmentRecord &rec, qint64 lineBase) {
        if (!rec.broken)
            return;
        result.brokenTag = true;
        result.brokenOffset = skip + rec.brokenAt;
        result.brokenLine = rec.brokenLine < 0 ? -1 : lineBase + rec.brokenLine;
    };

    qint64 &pos = place.pos;
    qint64 &lineBase = place.lineBase;
    for (qint64 i = first; i < count; ++i) {
        SegmentRecord &rec = waitFor(i);
        const qint64 a = i * SegmentSize;
        const qint64 b = std::min(textSize, a + SegmentSize);
        const qint64 breaks = rec.breaks;
        if (pos < b) {
            // The first guessed search that began at or before `pos` and
            // found its start marker at or behind it.
            // Past the snippets held: the tail, if any, then where the
            // guess ended (a broken tag, a snippet that runs on, or none).
            const size_t held = rec.snippets.size();
            const bool tail = rec.tailStart >= 0;
            const size_t none = held + 2;
            size_t from = none;
            qint64 searchFrom = rec.searchFrom;
            for (size_t j = 0; j <= held + tail; ++j) {
                const qint64 start = j < held                 ? rec.snippets[j].offset
                                     : tail && j == held      ? rec.tailStart
                                     : rec.broken             ? rec.brokenAt
                                     : rec.unfinished >= 0    ? rec.unfinished
                                                              : std::numeric_limits<qint64>::max();
                if (searchFrom <= pos && pos <= start) {
                    from = j;
                    break;
                }
                searchFrom = j < held ? rec.snippets[j].offset + rec.snippets[j].size : rec.tailEnd;
            }
            if (guess) {
                // Kept only as both encodings would give it: the guess holds
                // to the segment's end, every byte its pass looked at is
                // valid UTF-8 (then Windows-1252 finds the same markers), and
                // no copy depends on the count of characters.
                bool alike = from != none && rec.unfinished < 0 && !rec.mixed && rec.checked
                             && rec.valid;
                const qint64 last = std::min(count - 1, (rec.readEnd - 1) / SegmentSize);
                for (qint64 j = i + 1; alike && j <= last; ++j) {
                    const SegmentRecord &next = waitFor(j);
                    alike = next.checked && next.valid;
                }
                if (!alike) {
                    place.segment = i;
                    return false;
                }
            }
            SegmentRecord own;
            SegmentRecord *used = &rec;
            qint64 usedLineBase = lineBase;
            if (from == none) {
                // No guess holds: this thread runs the pass over the segment.
                runSegment(a, pos, lineBase, b, std::numeric_limits<qint64>::max(), false, own,
                           [&](const Snippet &sn, const uchar *u) {
                               deliver(sn, reinterpret_cast<const char *>(u), 0);
                           });
                used = &own;
                usedLineBase = 0;
            } else {
                if (format) {
                    const size_t first = std::min(from, held);
                    const auto copied = std::count_if(rec.snippets.begin() + qsizetype(first), rec.snippets.end(),
                                                      [](const Snippet &sn) { return sn.copied(); });
                    const bool withTail = tail && from <= held;
                    result.exported += qint64(copied) + (withTail ? rec.tailCopied : 0);
                    result.failed += qint64(held - first) - qint64(copied) + (withTail ? rec.tailFailed : 0);
                    const QByteArrayView part = from < held   ? rec.output.view().sliced(rec.outputAt[from])
                                                : withTail     ? rec.output.view().sliced(rec.tailAt)
                                                               : QByteArrayView();
                    // A large part goes on as it is: copying it here would
                    // hold up every thread.
                    if (part.size() >= OwnPart) {
                        (*handOn)(part);
                    } else {
                        out->append(part);
                        handOnFull();
                    }
                } else {
                    qsizetype at = 0;
                    for (size_t j = 0; j < rec.snippets.size(); ++j) {
                        const Snippet &sn = rec.snippets[j];
                        if (j >= from)
                            deliver(sn, rec.bytes.constData() + at, lineBase);
                        at += sn.copied() ? sn.size : 0;
                    }
                }
                if (rec.unfinished >= 0) {
                    // A snippet that runs on past the guess: follow it here.
                    runSegment(a, rec.unfinished, lineBase, b, std::numeric_limits<qint64>::max(), false, own,
                               [&](const Snippet &sn, const uchar *u) {
                                   deliver(sn, reinterpret_cast<const char *>(u), 0);
                               });
                    used = &own;
                    usedLineBase = 0;
                }
            }
            endWith(*used, usedLineBase);
            if (used->broken || used->reachedEnd)
                return true;
            pos = std::max(pos, used->resume);
        }
        lineBase += breaks;
        rec.snippets.clear();
        rec.output.clear();
        rec.outputAt.clear();
        {
            std::lock_guard lock(keptMutex);
            kept.push_back({std::move(rec.snippets), std::move(rec.output), std::move(rec.outputAt)});
        }
        rec = SegmentRecord(); // frees the rest
    }
    return true;
}

} // namespace pelmora
