#include "reader.h"

#include "reader/decodedpass.h"
#include "reader/segmentspass.h"
#include "reader/sink.h"
#include "reader/streampass.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace pelmora {

namespace {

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

} // namespace

// ---- TextReader -----------------------------------------------------------------

TextReader::TextReader(std::unique_ptr<ByteSource> source, const QString &name, int threads,
                       std::optional<TextEncoding> forced, std::optional<TextEncoding> carried)
    : m_source(std::move(source)), m_name(name), m_ownThreads(std::max(1, threads)), m_forced(forced),
      m_carried(carried)
{
    start();
}

TextReader::TextReader(std::unique_ptr<ByteSource> source, const QString &name, Executor &executor,
                       std::optional<TextEncoding> forced, std::optional<TextEncoding> carried)
    : m_source(std::move(source)), m_name(name), m_executor(&executor), m_forced(forced), m_carried(carried)
{
    start();
}

void TextReader::start()
{
    const qint64 hint = m_source->sizeHint();
    if (threads() > 1 && m_source->readsAt() && hint > 4 * SegmentSize)
        startInSegments(hint);
    else
        firstReading();
}

int TextReader::threads() const
{
    return m_executor ? m_executor->workers() + 1 : m_ownThreads;
}

Executor &TextReader::executor()
{
    if (!m_executor) {
        m_ownExecutor = std::make_unique<Executor>(m_ownThreads - 1);
        m_executor = m_ownExecutor.get();
    }
    return *m_executor;
}

TextReader::~TextReader() = default;

ByteSource &TextReader::text() const
{
    return m_spool && m_spool->finished() ? m_spool->source() : *m_source;
}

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

namespace {

// A text read front to back for one pass, from memory or from its source,
// never past what the first reading saw: its answer holds for those bytes.
class TextStream {
public:
    TextStream(const QByteArray *whole, ByteSource &source, qint64 size, const QString &name)
        : m_whole(whole), m_source(source), m_size(size), m_left(size), m_name(name)
    {
    }
    qint64 read(char *to, qint64 max)
    {
        qint64 n;
        if (m_whole) {
            n = std::min(max, m_left);
            std::memcpy(to, m_whole->constData() + (m_size - m_left), size_t(n));
        } else {
            n = readFully(m_source, to, max, m_left, m_name);
        }
        m_left -= n;
        return n;
    }
    // The text behind `skip` when it is held, else nullptr.
    const uchar *held(qint64 skip) const
    {
        return m_whole ? reinterpret_cast<const uchar *>(m_whole->constData()) + skip : nullptr;
    }

private:
    const QByteArray *m_whole;
    ByteSource &m_source;
    const qint64 m_size;
    qint64 m_left;
    const QString &m_name;
};

qint64 streamBytes(StreamingPass &pass, bool makeBreaks, const UnitsInFile &inFile, TextStream &stream,
                   PassSink &sink)
{
    const auto fill = [&](Units<uchar> &out, qsizetype max) {
        const size_t at = out.size();
        out.resize(at + size_t(max));
        const qint64 n = stream.read(reinterpret_cast<char *>(out.data() + at), max);
        out.resize(at + size_t(n));
        return n < max;
    };
    const auto append = [](QByteArray &to, uchar u) { to += char(u); };
    return StreamPass<uchar>(pass, makeBreaks, inFile, sink)
        .run(qsizetype(TextReader::ReadSize), fill, append, stream.held(inFile.skip),
             qsizetype(inFile.size - inFile.skip));
}

qint64 streamUtf16(StreamingPass &pass, bool makeBreaks, const UnitsInFile &inFile, TextStream &stream,
                   PassSink &sink)
{
    const bool bigEndian = inFile.encoding == TextEncoding::Utf16BE;
    QByteArray bytes;
    const auto fill = [&](Units<char16_t> &out, qsizetype max) {
        bytes.resize(2 * max);
        const qint64 n = stream.read(bytes.data(), 2 * max);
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
    return StreamPass<char16_t>(pass, makeBreaks, inFile, sink)
        .run(qsizetype(TextReader::ReadSize / 2), fill, append, nullptr, 0);
}

} // namespace

FilePassResult TextReader::pass(QStringView startMarker, QStringView endMarker, const Found &found, bool lines)
{
    CollectSink sink(found, lines);
    return run(startMarker, endMarker, sink);
}

FilePassResult TextReader::run(QStringView startMarker, QStringView endMarker, PassSink &sink)
{
    settle();
    const qint64 textUnits = (m_size - markSize(m_encoding, m_head) + 1) / (isUtf16(m_encoding) ? 2 : 1);
    startMarker = fitting(startMarker, textUnits);
    endMarker = fitting(endMarker, textUnits);
    const bool makeBreaks = holdsLineBreak(startMarker) || holdsLineBreak(endMarker);
    if (parallel() && !makeBreaks && fitsSegments(startMarker, endMarker))
        return parallelPass(startMarker, endMarker, sink);
    return streamPass({startMarker, endMarker, makeBreaks}, sink);
}

// The pass on this thread, from the front.
FilePassResult TextReader::streamPass(const PassMarkers &markers, PassSink &sink)
{
    ByteSource &source = text();
    if (!m_inMemory && !source.rewind())
        cannotRead(m_name, source);
    TextStream stream(m_inMemory ? &m_whole : nullptr, source, m_size, m_name);
    if (m_decoded) {
        // Only a UTF-8 mark is read past: the other marks are text here.
        const qint64 mark = m_encoding == TextEncoding::Utf8 ? markSize(m_encoding, m_head) : 0;
        char skipped[3];
        stream.read(skipped, mark);
        const ReadBytes read = [&stream](char *to, qint64 max) { return stream.read(to, max); };
        return decodedPass({m_encoding, mark, read, threads() > 1 ? &executor() : nullptr}, markers, sink);
    }
    const bool utf16 = isUtf16(m_encoding);
    const qint64 skip = markSize(m_encoding, m_head);
    {
        char mark[3];
        stream.read(mark, skip);
    }
    StreamingPass pass(streamUnitsOf(m_encoding), markers.start, markers.end);
    const bool noLines = !sink.wantsLines() && !utf16 && !markers.makeBreaks;
    if (noLines)
        pass.countNoLines();
    const UnitsInFile inFile{skip, utf16 ? 2 : 1, m_size, m_encoding};
    const qint64 brokenOffset =
        utf16 ? streamUtf16(pass, markers.makeBreaks, inFile, stream, sink)
              : streamBytes(pass, markers.makeBreaks, inFile, stream, sink);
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
        FormatSink sink(format, out, handOn);
        return parallelPass(startMarker, endMarker, sink);
    }
    // Formatted on this thread as they come.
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
    ByteSource &source = text();
    if (!source.rewind())
        cannotRead(m_name, source);
    const qint64 total = std::min(textBytes, m_size - skip); // lines that end in [0, total)
    qint64 left = std::min(total + 1, m_size - skip);        // one more: is a CR lone?
    char mark[3];
    readFully(source, mark, skip, skip, m_name);
    QByteArray buf(ReadSize + 1, Qt::Uninitialized);
    qint64 lines = 0;
    qint64 held = 0; // the last byte read, kept at buf[0] for the one behind it
    qint64 at = 0;   // the text's place of buf[0]
    for (;;) {
        const qint64 n = readFully(source, buf.data() + held, ReadSize, left, m_name);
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

bool TextReader::parallel() const
{
    const ByteSource *source = &text();
    return threads() > 1 && !m_inMemory && !isUtf16(m_encoding) && !m_decoded && source->readsAt()
           && m_size > 4 * SegmentSize;
}

// A pass over a large byte text in segments. While its encoding is a guess
// the pass checks it too, and keeps only what UTF-8 and Windows-1252 would
// both give; where it cannot, the rest is checked and the pass goes on from
// there.
FilePassResult TextReader::parallelPass(QStringView startMarker, QStringView endMarker, PassSink &sink)
{
    SegmentPlace place;
    FilePassResult result;
    bool whole = false;
    if (m_pending) {
        const qint64 skip = markSize(m_encoding, m_head);
        CheckingSink checking(sink, size_t((m_size - skip + SegmentSize - 1) / SegmentSize));
        whole = SegmentsPass(segmentedText(), startMarker, endMarker, checking).run(place, result);
        if (checking.fileEnd() >= 0)
            m_size = std::min(m_size, checking.fileEnd());
        checkSegments(checking.known());
    }
    if (!whole)
        SegmentsPass(segmentedText(), startMarker, endMarker, sink).run(place, result);
    if (result.brokenTag && result.brokenLine < 0)
        result.brokenLine = linesBefore(result.brokenOffset - markSize(m_encoding, m_head));
    return result;
}

SegmentedText TextReader::segmentedText()
{
    const qint64 skip = markSize(m_encoding, m_head);
    return SegmentedText{text(), m_name, executor(), m_encoding, skip, m_size - skip};
}

} // namespace pelmora
