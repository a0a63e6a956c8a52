/*
 * Runs a marker pass over a text that has to be decoded first. Each round of decodedPass() reads a
 * block, has DecodedWindow decode it into UTF-16 units, feeds the units not yet settled to a
 * StreamingPass and drops what the pass no longer needs. The window keeps the file place of each
 * unit's character, so a snippet found in units can be reported as a range of file bytes. Units
 * are counted from the start of the text and bytes from the start of the file; the two must not be
 * mixed.
 */
#include "decodedpass.h"

#include "encoding/decoder.h"

#include <QByteArray>

#include <vector>

namespace pelmora {

namespace {

// The decoded units of a stretch of the text with the file's bytes of each
// one's character, and those bytes themselves.
class DecodedWindow {
public:
    DecodedWindow(Encoding encoding, qint64 offset) : m_decoder(encoding), m_fileAt(offset), m_bytesStart(offset) {}

    // Decodes the next bytes; lone CR and LF made CR LF with `makeBreaks`.
    void append(const char *data, qint64 n, bool last, bool makeBreaks)
    {
        m_bytes.append(data, n);
        m_piece.resize(size_t(Decoder::maxUnits(n)));
        m_spans.resize(m_piece.size());
        const char16_t *end = m_decoder.decode(data, n, m_piece.data(), last, m_spans.data());
        const size_t count = size_t(end - m_piece.data());
        for (size_t k = 0; k < count; ++k) {
            const char16_t u = m_piece[k];
            // Spans count from the start of this piece, and a character begun in an earlier piece
            // has a negative begin: with m_fileAt at 1000, a begin of -1 is file byte 999. That is
            // why m_fileAt moves on only after the loop.
            const qint64 begin = m_fileAt + m_spans[k].begin;
            const qint64 stop = m_fileAt + m_spans[k].end;
            // A CR at byte 10 is pushed at once as CR and LF, both with bytes 10 to 11. If an LF
            // follows at byte 11, the pushed LF takes over bytes 11 to 12 and no third unit
            // appears. The flag outlasts the call, so a pair split between two reads works alike.
            if (makeBreaks && u == u'\n' && m_afterCr) {
                // The LF that CR was given stands for this one.
                m_begins.back() = begin;
                m_ends.back() = stop;
                m_afterCr = false;
                continue;
            }
            m_afterCr = makeBreaks && u == u'\r';
            if (makeBreaks && (u == u'\r' || u == u'\n')) {
                push(u'\r', begin, stop);
                push(u'\n', begin, stop);
                continue;
            }
            push(u, begin, stop);
        }
        m_fileAt += n;
    }

    // Units from `from` on are kept (and the bytes of their characters).
    void dropBefore(qint64 from)
    {
        const auto k = std::ptrdiff_t(from - m_unitStart);
        m_units.erase(m_units.begin(), m_units.begin() + k);
        m_begins.erase(m_begins.begin(), m_begins.begin() + k);
        m_ends.erase(m_ends.begin(), m_ends.begin() + k);
        m_unitStart = from;
        // The oldest kept unit decides which bytes stay, so the bytes of all kept units remain at
        // hand for bytes().
        const qint64 keep = m_begins.empty() ? m_fileAt : m_begins.front();
        m_bytes.remove(0, keep - m_bytesStart);
        m_bytesStart = keep;
    }

    const char16_t *unitsFrom(qint64 at) const { return m_units.data() + (at - m_unitStart); }
    qsizetype unitsLeft(qint64 at) const { return qsizetype(qint64(m_units.size()) - (at - m_unitStart)); }
    qint64 beginOf(qint64 unit) const { return m_begins[size_t(unit - m_unitStart)]; }
    qint64 endOf(qint64 unit) const { return m_ends[size_t(unit - m_unitStart)]; }
    QByteArrayView bytes(qint64 from, qint64 size) const
    {
        // The view points into m_bytes, so the next append() or dropBefore() can invalidate it.
        return QByteArrayView(m_bytes.constData() + (from - m_bytesStart), size);
    }

private:
    void push(char16_t u, qint64 begin, qint64 end)
    {
        m_units.push_back(u);
        m_begins.push_back(begin);
        m_ends.push_back(end);
    }

    Decoder m_decoder;
    std::vector<char16_t> m_piece;
    std::vector<SourceSpan> m_spans;
    std::vector<char16_t> m_units; // from m_unitStart on
    std::vector<qint64> m_begins;
    std::vector<qint64> m_ends;
    QByteArray m_bytes; // from m_bytesStart on
    qint64 m_unitStart = 0;
    qint64 m_fileAt;
    qint64 m_bytesStart;
    bool m_afterCr = false;
};

} // namespace

FilePassResult decodedPass(Encoding encoding, qint64 offset, const ReadBytes &read, qint64 readSize,
                           QStringView startMarker, QStringView endMarker, bool makeBreaks,
                           const TextReader::Found &found)
{
    StreamingPass pass(StreamUnits::Utf16, startMarker, endMarker);
    DecodedWindow window(encoding, offset);
    QByteArray block(readSize, Qt::Uninitialized);
    qint64 base = 0;
    qint64 open = -1;     // the snippet whose end marker is looked for
    qint64 openAt = -1;   // and its first byte
    for (;;) {
        const qint64 n = read(block.data(), readSize);
        // A text that fills its last block exactly needs one more round, with n 0. That round
        // still matters: it tells the decoder and the pass that the text has ended.
        const bool atEnd = n < readSize;
        window.append(block.constData(), n, atEnd, makeBreaks);
        const qint64 keep = pass.feed(window.unitsFrom(base), base, window.unitsLeft(base), atEnd,
                                      [&](const Snippet &s, const void *units) {
                                          FileSnippet f;
                                          f.offset = window.beginOf(s.offset);
                                          f.size = window.endOf(s.offset + s.size - 1) - f.offset;
                                          f.line = s.line;
                                          f.length = s.length;
                                          f.copied = s.copied() && units;
                                          f.encoding = encoding;
                                          if (f.copied)
                                              f.bytes = window.bytes(f.offset, f.size);
                                          found(f);
                                      });
        // The first byte of an open snippet is noted while its unit is in the window, since later
        // rounds may drop that unit before the end of the text shows the tag to be broken.
        if (pass.openSnippet() >= 0 && pass.openSnippet() != open) {
            open = pass.openSnippet();
            openAt = window.beginOf(open);
        }
        if (pass.done() || atEnd)
            break;
        // One unit before `keep` stays, because an LF at the start of the next block may have to
        // correct the last unit pushed, and append() reaches it through back().
        window.dropBefore(std::max<qint64>(keep - 1, 0));
        base = keep;
    }
    const PassResult &r = pass.result();
    FilePassResult result;
    result.exported = r.exported;
    result.failed = r.failed;
    result.brokenTag = r.brokenTag;
    result.brokenLine = r.brokenLine;
    result.brokenOffset = r.brokenTag ? (r.brokenOffset == open ? openAt : window.beginOf(r.brokenOffset)) : -1;
    return result;
}

} // namespace pelmora
