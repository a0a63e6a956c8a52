// The streaming reader. TextReader over a source that hands its bytes out in
// pieces of any size gives the snippets, lines, lengths and counts of the
// window's pass over the loaded text; StreamingPass fed in windows of any
// size gives what extractTags gives over the whole text.
//
// Input: a mode byte, a byte that seeds the piece sizes, then either
// `start NUL end NUL file` or, with fewer than two NULs, the file alone and
// the fixed pair the mode byte picks. Mode bit 0x80: the source cannot be
// read again (a pipe).

#include "input.h"
#include "passes.h"

#include "core/encoding/decoder.h"
#include "core/extract.h"
#include "core/markers.h"
#include "core/reader.h"
#include "core/textfile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

using namespace pelmora;

namespace {

// Piece sizes from 1 to 64, from a seed.
class Pieces {
public:
    explicit Pieces(uint8_t seed) : m_state(seed * 2654435761u + 1) {}
    qint64 next()
    {
        m_state = m_state * 1103515245u + 12345u;
        return qint64((m_state >> 16) % 64) + 1;
    }

private:
    uint32_t m_state;
};

class PieceSource final : public ByteSource {
public:
    PieceSource(QByteArray bytes, bool rereadable, uint8_t seed)
        : m_bytes(std::move(bytes)), m_rereadable(rereadable), m_pieces(seed)
    {
    }
    qint64 read(char *data, qint64 max) override
    {
        const qint64 n = std::min({max, m_pieces.next(), qint64(m_bytes.size()) - m_pos});
        std::memcpy(data, m_bytes.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    bool rereadable() const override { return m_rereadable; }
    bool rewind() override
    {
        fuzz::check(m_rereadable, "a pipe is never read twice");
        m_pos = 0;
        return true;
    }
    QString errorString() const override { return QString(); }

private:
    QByteArray m_bytes;
    qint64 m_pos = 0;
    bool m_rereadable;
    Pieces m_pieces;
};

QString textOf(const FileSnippet &f)
{
    if (!f.text.isNull()) // a decoded text's characters
        return f.text.toString();
    switch (f.encoding) {
    case TextEncoding::Utf8: return decodeUnits(f.bytes, ByteUnits::Utf8);
    case TextEncoding::Windows1252: return decodeUnits(f.bytes, ByteUnits::Windows1252);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        // An odd last byte is a unit whose other byte is zero.
        const bool big = f.encoding == TextEncoding::Utf16BE;
        QString s((f.bytes.size() + 1) / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < s.size(); ++i) {
            const uchar first = uchar(f.bytes[2 * i]);
            const uchar second = 2 * i + 1 < f.bytes.size() ? uchar(f.bytes[2 * i + 1]) : 0;
            s[i] = QChar(big ? char16_t(first << 8 | second) : char16_t(second << 8 | first));
        }
        return s;
    }
    default:
        return decodeAll(f.encoding, f.bytes);
    }
}

bool holdsBreak(QStringView s)
{
    return s.contains(u'\r') || s.contains(u'\n');
}

// The reader against the window's pass over the loaded text.
void checkReader(const QByteArray &file, bool pipe, uint8_t seed, QStringView start, QStringView end)
{
    // Where the tool reads another encoding than the window (which keeps to
    // Windows-1252 where bytes would not come back), the decoded text.
    TextEncoding encoding;
    QString text = decodeText(file, &encoding);
    if (detectEncoding(file) != encoding) {
        encoding = detectEncoding(file);
        text = fuzz::withCrlf(decodeAll(encoding, file));
    }
    const PassResult want = extractTags(text, start, end);

    TextReader reader(std::make_unique<PieceSource>(file, !pipe, seed), QStringLiteral("fuzz"));
    fuzz::check(reader.encoding() == encoding, "the reader reads by the reading rule");
    fuzz::check(reader.size() == file.size(), "the reader sees the whole file");
    for (int round = 0; round < 2; ++round) { // a second pass reads the same
        size_t k = 0;
        const FilePassResult got = reader.pass(start, end, [&](const FileSnippet &f) {
            fuzz::check(k < want.snippets.size(), "no more snippets than the window's");
            const Snippet &w = want.snippets[k++];
            fuzz::check(f.line == w.line && f.length == w.length && f.copied == w.copied(),
                        "a snippet's line, length and copy as the window's",
                        QStringLiteral("#%1: line %2/%3 length %4/%5").arg(k).arg(f.line).arg(w.line)
                            .arg(f.length).arg(w.length));
            fuzz::check(f.offset >= 0 && f.size >= 0 && f.offset + f.size <= file.size(), "a snippet lies in the file");
            fuzz::check(!f.copied || QByteArrayView(file).sliced(f.offset, f.size) == f.bytes,
                        "a copied snippet is the file's bytes");
            // Markers with a break may take half of a break the file does not hold.
            if (f.copied && !holdsBreak(start) && !holdsBreak(end))
                fuzz::check(fuzz::withCrlf(textOf(f)) == QStringView(text).sliced(w.offset, w.size),
                            "a snippet's text as the window's");
        });
        fuzz::check(k == want.snippets.size(), "as many snippets as the window's");
        fuzz::check(got.exported == want.exported && got.failed == want.failed && got.brokenTag == want.brokenTag
                        && got.brokenLine == want.brokenLine,
                    "counts and broken tag as the window's");
        // A start marker may begin with the LF made behind a lone CR at the end.
        const qint64 lastStart = file.size() - (holdsBreak(start) ? 0 : 1);
        fuzz::check(!got.brokenTag || (got.brokenOffset >= 0 && got.brokenOffset <= lastStart),
                    "the broken tag lies in the file",
                    QStringLiteral("%1 of %2").arg(got.brokenOffset).arg(file.size()));
    }
}

// StreamingPass fed the way the reader feeds it, but in windows of any size.
PassResult streamed(StreamUnits units, const void *data, qint64 count, int unitSize, QStringView start,
                    QStringView end, uint8_t seed, std::vector<QByteArray> &copies)
{
    StreamingPass pass(units, start, end);
    const char *bytes = static_cast<const char *>(data);
    Pieces pieces(seed);
    PassResult result;
    qint64 base = 0;  // where the next window's text begins
    qint64 ahead = 0; // units given so far
    for (;;) {
        ahead = std::min(count, ahead + pieces.next());
        const qint64 from = std::max<qint64>(base - 1, 0); // one unit before base
        const bool final = ahead == count;
        // A copy of the window alone, so that reading outside it shows.
        const QByteArray window(bytes + from * unitSize, qsizetype((ahead - from) * unitSize));
        const qint64 keep = pass.feed(window.constData() + (base - from) * unitSize, base, qsizetype(ahead - base),
                                      final, [&](const Snippet &s, const void *u) {
                                          result.snippets.push_back(s);
                                          copies.push_back(u ? QByteArray(static_cast<const char *>(u),
                                                                          qsizetype(s.size * unitSize))
                                                             : QByteArray());
                                      });
        fuzz::check(keep >= 0 && keep <= ahead, "the next window begins within what was given");
        base = keep;
        if (final || pass.done())
            break;
    }
    const PassResult &r = pass.result();
    result.exported = r.exported;
    result.failed = r.failed;
    result.brokenTag = r.brokenTag;
    result.brokenOffset = r.brokenOffset;
    result.brokenLine = r.brokenLine;
    return result;
}

void expectSame(const PassResult &got, const PassResult &want, const std::vector<QByteArray> &copies,
                QByteArrayView whole, int unitSize, const char *what)
{
    fuzz::expectSame(got, want, what);
    for (size_t i = 0; i < want.snippets.size(); ++i) {
        const Snippet &b = want.snippets[i];
        const bool same = b.copied() ? copies[i] == whole.sliced(b.offset * unitSize, b.size * unitSize)
                                     : copies[i].isNull();
        if (!same)
            fuzz::fail(what, QStringLiteral("the bytes of snippet #%1: %2").arg(i).arg(fuzz::describe(got)));
    }
}

bool allCrLf(const QString &text)
{
    bool crlf = true;
    for (qsizetype i = 0; crlf && i < text.size(); ++i) {
        if (text[i] == u'\r')
            crlf = i + 1 < text.size() && text[i + 1] == u'\n';
        else if (text[i] == u'\n')
            crlf = i > 0 && text[i - 1] == u'\r';
    }
    return crlf;
}

// Breaks the whole-text pass reads alike: all CR LF, or lone LF with markers
// that hold no break.
bool readAlike(const QString &text, QStringView start, QStringView end)
{
    return allCrLf(text) || (!text.contains(u'\r') && !holdsBreak(start) && !holdsBreak(end));
}

void checkStreaming(QByteArrayView bytes, uint8_t seed, QStringView start, QStringView end)
{
    std::vector<QByteArray> copies;
    const QString as1252 = decodeUnits(bytes, ByteUnits::Windows1252);
    if (readAlike(as1252, start, end)) {
        const PassResult r = streamed(StreamUnits::Windows1252, bytes.data(), bytes.size(), 1, start, end, seed, copies);
        expectSame(r, extractTags(bytes, ByteUnits::Windows1252, start, end), copies, bytes, 1,
                   "streamed Windows-1252 pass");
    }
    copies.clear();
    if (isValidUtf8(bytes)) {
        if (readAlike(as1252, start, end)) {
            const PassResult r = streamed(StreamUnits::Utf8, bytes.data(), bytes.size(), 1, start, end, seed, copies);
            expectSame(r, extractTags(bytes, ByteUnits::Utf8, start, end), copies, bytes, 1,
                       "streamed UTF-8 pass");
        }
    } else {
        // Bytes that break the promise of UTF-8 must still be read in bounds.
        streamed(StreamUnits::Utf8, bytes.data(), bytes.size(), 1, start, end, seed, copies);
    }
    copies.clear();
    const QString units = fuzz::rawUtf16(bytes);
    if (allCrLf(units)) {
        const PassResult r = streamed(StreamUnits::Utf16, units.utf16(), units.size(), 2, start, end, seed, copies);
        const QByteArrayView whole(reinterpret_cast<const char *>(units.utf16()), units.size() * 2);
        expectSame(r, extractTags(units, start, end), copies, whole, 2, "streamed UTF-16 pass");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    const uint8_t seed = in.byte();
    QString start, end;
    if (in.parts() >= 3) {
        start = QString::fromUtf8(in.part());
        end = QString::fromUtf8(in.part());
    } else {
        const MarkerPair &pair = FixedPairs[(mode & 0x7F) % FixedPairs.size()];
        start = pair.start.toString();
        end = pair.end.toString();
    }
    const QByteArray file = in.rest().toByteArray();
    checkReader(file, mode & 0x80, seed, start, end);
    checkStreaming(file, seed, start, end);
    return 0;
}
