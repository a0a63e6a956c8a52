/*
 * Turns a record's block into a Payload whose body is a chain of sources, where a read on the
 * outermost pulls bytes up through the ones beneath. httpPayload reads the head itself, notes
 * chunking and codings, and then stacks Body, Dechunked and one Decoded per coding. Bodies are
 * decoded only as they are read, so a damaged body shows up as -1 from read and not as an Error
 * from httpPayload. The chain owns its links but only refers to the block, which has to outlive
 * the Payload. The sources go forward only; rewind is refused throughout.
 */
#include "http.h"

#include "compressed.h"
#include "fieldtext.h"
#include "inflate.h"

#include <QByteArrayList>

#include "core/error.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <cstring>
#include <vector>

namespace pelmora::archive {

namespace {

// Another's source, read but not owned.
class Borrowed final : public ByteSource {
public:
    // The source is held by reference, so the caller keeps it alive for as long as the payload is
    // read.
    explicit Borrowed(ByteSource &source) : m_source(source) {}
    qint64 read(char *data, qint64 max) override { return m_source.read(data, max); }
    bool rereadable() const override { return false; }
    qint64 sizeHint() const override { return m_source.sizeHint(); }
    bool rewind() override { return false; }
    QString errorString() const override { return m_source.errorString(); }

private:
    ByteSource &m_source;
};

// Buffered reading of a body for the decoders below.
class Input {
public:
    explicit Input(std::unique_ptr<ByteSource> source) : m_source(std::move(source)) {}
    // At least one byte more unless at the end; false at the end. Raises
    // nothing: a failure is kept in `error`.
    bool more()
    {
        if (m_pos < m_data.size())
            return true;
        if (m_ended)
            return false;
        // Reached only when the buffered bytes are all taken, so a pointer from data() holds until
        // more() is called on an empty buffer.
        m_data.resize(Chunk);
        const qint64 n = m_source->read(m_data.data(), Chunk);
        m_pos = 0;
        // The end and a failure look the same to the caller, who has to check `error` to tell them
        // apart. Both are final: m_ended keeps the source from being read again.
        if (n <= 0) {
            m_data.clear();
            m_ended = true;
            if (n < 0)
                error = m_source->errorString();
            return false;
        }
        m_data.resize(n);
        return true;
    }
    const char *data() const { return m_data.constData() + m_pos; }
    qsizetype available() const { return m_data.size() - m_pos; }
    // Unchecked: n must not be above available().
    void take(qsizetype n) { m_pos += n; }
    ByteSource &source() { return *m_source; }

    QString error;
    static constexpr qint64 Chunk = qint64(64) << 10;

private:
    std::unique_ptr<ByteSource> m_source;
    QByteArray m_data;
    qsizetype m_pos = 0;
    bool m_ended = false;
};

// Transfer-Encoding chunked undone: size lines, chunks, a last chunk of 0
// and trailers. A body that does not begin with a size line was stored
// unchunked and is taken as it stands; the block's end ends it too (an
// archiver may cut a long body).
class Dechunked final : public ByteSource {
public:
    explicit Dechunked(std::unique_ptr<ByteSource> source) : m_in(std::move(source)) {}

    // Goes on over chunk borders until max is reached, so a short count means the end or a
    // failure. Bytes got before a failure are given out first; the next call finds nothing more
    // and returns -1.
    qint64 read(char *data, qint64 max) override
    {
        qint64 got = 0;
        while (got < max && !m_done) {
            if (m_left == 0 && !nextSize())
                break;
            if (!m_in.more()) {
                m_done = true;
                break;
            }
            const qint64 chunk = m_left < 0 ? std::numeric_limits<qint64>::max() : m_left;
            // The smallest of the room left, the chunk's rest and what is buffered. With max 100,
            // got 30, 50 bytes left of the chunk and 1000 buffered, 50 are copied.
            const qsizetype n = qsizetype(std::min<qint64>({max - got, chunk, m_in.available()}));
            std::memcpy(data + got, m_in.data(), size_t(n));
            m_in.take(n);
            got += n;
            if (m_left > 0)
                m_left -= n;
            // The line break behind the chunk may lie beyond the buffered input, so it is left to
            // nextSize.
            if (m_left == 0)
                m_afterChunk = true;
        }
        if (got == 0 && !m_in.error.isEmpty())
            return -1;
        return got;
    }
    bool rereadable() const override { return false; }
    bool rewind() override { return false; }
    QString errorString() const override { return m_in.error; }

private:
    // A byte of the input, or -1 at its end.
    int byte()
    {
        if (!m_in.more())
            return -1;
        const int c = uchar(*m_in.data());
        m_in.take(1);
        return c;
    }

    // Reads the next size line; false at the last chunk or the end.
    bool nextSize()
    {
        if (m_afterChunk) { // the chunk's own line break
            int c = byte();
            if (c == '\r')
                c = byte();
            m_afterChunk = false;
        }
        // The first line decides: no hex digit, no chunking.
        if (m_first) {
            m_first = false;
            // The byte is only looked at, not taken, so a body that is kept as it stands loses
            // nothing.
            if (!m_in.more() || !std::isxdigit(uchar(*m_in.data()))) {
                m_left = -1; // as it stands, to the end
                return true;
            }
        }
        qint64 size = 0;
        int digits = 0;
        int c;
        while ((c = byte()) >= 0 && std::isxdigit(c)) {
            // Fifteen hex digits are 60 bits, which fit a qint64 without overflow. Leading zeros
            // count too, and a longer size ends the body.
            if (++digits > 15) {
                m_done = true;
                return false;
            }
            // Setting bit 0x20 turns A-F into a-f. For "1A" the size is 1 after the first digit,
            // then 1 * 16 + 10 = 26.
            size = size * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        while (c >= 0 && c != '\n') // extensions
            c = byte();
        // The input's end within a size line, a line without digits and the last chunk's 0 all end
        // the body here. Only a failure of the input itself is told, through m_in.error.
        if (c < 0 || digits == 0 || size == 0) {
            m_done = true; // trailers are not the body
            return false;
        }
        m_left = size;
        return true;
    }

    Input m_in;
    qint64 m_left = 0; // of the chunk; -1: the rest is the body
    bool m_first = true;
    bool m_afterChunk = false;
    bool m_done = false;
};

// A Content-Encoding undone: gzip, deflate (zlib or raw) or br. A body that
// is not what its header says (the archiver stored it decoded) is taken as
// it stands: gzip and zlib tell by their first bytes, raw deflate and br by
// failing on the body's first part.
class Decoded final : public ByteSource {
public:
    enum class Coding { Gzip, Deflate, Brotli };

    Decoded(std::unique_ptr<ByteSource> source, Coding coding) : m_in(std::move(source)), m_coding(coding) {}
    ~Decoded() override
    {
        if (m_brotli)
            BrotliDecoderDestroyInstance(m_brotli);
    }

    // The probe's bytes come before anything still in the input, so m_pending is emptied first.
    // After that the input is either copied through or decoded, as start() has decided.
    qint64 read(char *data, qint64 max) override
    {
        if (!m_started)
            start();
        if (!m_error.isEmpty())
            return -1;
        if (m_pendingPos < m_pending.size()) {
            const qint64 n = std::min<qint64>(max, m_pending.size() - m_pendingPos);
            std::memcpy(data, m_pending.constData() + m_pendingPos, size_t(n));
            m_pendingPos += n;
            return n;
        }
        if (m_asItStands) {
            if (!m_in.more())
                return m_in.error.isEmpty() ? 0 : -1;
            const qint64 n = std::min<qint64>(max, m_in.available());
            std::memcpy(data, m_in.data(), size_t(n));
            m_in.take(n);
            return n;
        }
        const qint64 n = decode(reinterpret_cast<uchar *>(data), max);
        return n < 0 || !m_error.isEmpty() ? -1 : n;
    }
    bool rereadable() const override { return false; }
    bool rewind() override { return false; }
    // m_error holds the decoder's complaints only; a failure of the source below stays in
    // m_in.error.
    QString errorString() const override { return m_error.isEmpty() ? m_in.error : m_error; }

private:
    // Runs at the first read, so that building the chain reads nothing. One refill of the input
    // gives the bytes that the choice rests on.
    void start()
    {
        m_started = true;
        const bool any = m_in.more();
        const QByteArrayView head(m_in.data(), any ? m_in.available() : 0);
        const auto at = [&](qsizetype i) { return i < head.size() ? uchar(head[i]) : 0; };
        // A case that returns is settled by the first bytes; one that breaks goes on to the probe.
        switch (m_coding) {
        case Coding::Gzip:
            if (compressionOf(head) != Compression::Gzip) {
                m_asItStands = true;
                return;
            }
            m_inflater = std::make_unique<Inflater>(Inflater::Wrapper::Gzip);
            return;
        case Coding::Deflate:
            // The zlib header test: method 8 in the low half of the first byte, a window size of
            // at most 7 in the high half, and both bytes as one number divisible by 31. 0x78 0x9C
            // passes, since 0x789C is 30876 = 31 * 996.
            if (head.size() >= 2 && (at(0) & 0x0F) == 8 && (at(0) >> 4) <= 7 && (at(0) << 8 | at(1)) % 31 == 0) {
                m_inflater = std::make_unique<Inflater>(Inflater::Wrapper::Zlib);
                return;
            }
            m_inflater = std::make_unique<Inflater>(Inflater::Wrapper::Raw);
            break;
        case Coding::Brotli:
            m_brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
            if (!m_brotli)
                throw std::bad_alloc();
            break;
        }
        probe(head);
    }

    // Decodes the body's first part (what one read of it gave) ahead: if
    // that fails, the body is taken as it stands.
    void probe(QByteArrayView head)
    {
        // Copied before a step takes anything, because on failure these bytes become the start of
        // the body.
        const QByteArray kept = head.toByteArray();
        m_pending.resize(ProbeOutput);
        qsizetype produced = 0;
        // Works on the buffered input alone and never calls more(). A refill would bring in bytes
        // that `kept` does not hold, and they would be lost if the probe failed later.
        while (produced < ProbeOutput && m_in.available() > 0 && !m_streamEnded) {
            const qsizetype before = m_in.available();
            const qint64 n = step(reinterpret_cast<uchar *>(m_pending.data()) + produced, ProbeOutput - produced);
            if (n < 0)
                break;
            produced += n;
            // Neither output nor input moved, so another call would change nothing and the loop
            // would not end.
            if (n == 0 && m_in.available() == before)
                break;
        }
        if (!m_error.isEmpty()) {
            m_error.clear();
            m_pending = kept; // and the rest of the input behind it
            // `kept` holds these bytes already; left in the input they would be given out twice.
            m_in.take(m_in.available());
            m_asItStands = true;
            return;
        }
        // Running out of buffered input is no failure here. Whether the body is cut short shows
        // only later, in decode().
        m_pending.truncate(produced);
    }

    // One decoder call over what is buffered; -1 on damage.
    qint64 step(uchar *out, qint64 max)
    {
        if (m_streamEnded) {
            m_in.take(m_in.available()); // what follows the body is no part of it
            return 0;
        }
        const uchar *in = reinterpret_cast<const uchar *>(m_in.data());
        const qsizetype avail = m_in.available();
        if (m_inflater) {
            QString why;
            const Inflater::Step s = m_inflater->run(in, avail, out, max, &why);
            // What the decoder used is taken before its error is looked at; the decoder does not
            // see those bytes again.
            m_in.take(s.consumed);
            if (!why.isEmpty()) {
                m_error = QStringLiteral("its Content-Encoding cannot be undone: %1").arg(why);
                return -1;
            }
            m_streamEnded = s.ended;
            return s.produced;
        }
        size_t inLeft = size_t(avail), outLeft = size_t(max);
        const uint8_t *next = in;
        uint8_t *to = out;
        const BrotliDecoderResult r = BrotliDecoderDecompressStream(m_brotli, &inLeft, &next, &outLeft, &to, nullptr);
        // The decoder counts down what is left: with avail 100 and inLeft 30, the 70 bytes used
        // are taken.
        m_in.take(qsizetype(avail - inLeft));
        if (r == BROTLI_DECODER_RESULT_ERROR) {
            m_error = QStringLiteral("its Content-Encoding cannot be undone: %1")
                          .arg(QString::fromLatin1(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(m_brotli))));
            return -1;
        }
        // Wanting more input or more room for output is no error, and only success ends the
        // stream.
        m_streamEnded = r == BROTLI_DECODER_RESULT_SUCCESS;
        return qint64(max - outLeft);
    }

    // Gives output as soon as there is some, 0 at the body's end and -1 on failure. As 0 means the
    // end to the reader, a step that used input without giving output (a header, say) has to be
    // followed by another.
    qint64 decode(uchar *out, qint64 max)
    {
        for (;;) {
            // The input is refilled only when nothing is buffered and the stream goes on. If the
            // refill fails to bring bytes, the source's own failure is told before the body is
            // called cut short.
            if (m_in.available() == 0 && !m_streamEnded && !m_in.more()) {
                if (!m_in.error.isEmpty())
                    return -1;
                // The decoder may still hold output.
                const qint64 n = step(out, max);
                // Held output may need several calls; each comes back here until a step gives
                // nothing. Only then does a stream without its end count as cut short.
                if (n != 0)
                    return n;
                if (!m_streamEnded)
                    m_error = QStringLiteral("its Content-Encoding cannot be undone: the body is cut short");
                return m_streamEnded ? 0 : -1;
            }
            if (m_streamEnded) {
                // gzip allows members in turn; anything else behind the end is let go.
                if (m_coding == Coding::Gzip && m_in.more() && compressionOf({m_in.data(), m_in.available()}) == Compression::Gzip) {
                    // The two lines belong together: with m_streamEnded still set, step() would
                    // throw the next member's bytes away instead of decoding them.
                    m_inflater->reset();
                    m_streamEnded = false;
                    continue;
                }
                // m_streamEnded stays set, so later reads come here again and get 0.
                while (m_in.more())
                    m_in.take(m_in.available());
                return 0;
            }
            const qint64 n = step(out, max);
            if (n != 0)
                return n;
        }
    }

    // Bounds what the first read decodes ahead and holds in m_pending. The input side is bounded
    // by Input::Chunk.
    static constexpr qsizetype ProbeOutput = qsizetype(256) << 10;

    Input m_in;
    const Coding m_coding;
    std::unique_ptr<Inflater> m_inflater;
    BrotliDecoderState *m_brotli = nullptr;
    bool m_started = false;
    bool m_asItStands = false;
    bool m_streamEnded = false;
    // The probe's output, or the untouched first part of the body when the probe failed.
    QByteArray m_pending;
    qsizetype m_pendingPos = 0;
    QString m_error;
};

// A body of a known head followed by the rest of the block.
class Body final : public ByteSource {
public:
    Body(QByteArray head, ByteSource &rest) : m_head(std::move(head)), m_rest(rest) {}
    qint64 read(char *data, qint64 max) override
    {
        // One read gives from the head or from the rest, not from both, so a count below max is
        // not the end.
        if (m_given < m_head.size()) {
            const qint64 n = std::min<qint64>(max, m_head.size() - m_given);
            std::memcpy(data, m_head.constData() + m_given, size_t(n));
            m_given += n;
            return n;
        }
        return m_rest.read(data, max);
    }
    bool rereadable() const override { return false; }
    qint64 sizeHint() const override
    {
        // An unknown size stays unknown. With a head of 100 bytes, 40 of them given, and 1000 to
        // come in the rest, the hint is 1060.
        const qint64 rest = m_rest.sizeHint();
        return rest < 0 ? -1 : rest + m_head.size() - m_given;
    }
    bool rewind() override { return false; }
    QString errorString() const override { return m_rest.errorString(); }

private:
    QByteArray m_head;
    qsizetype m_given = 0;
    ByteSource &m_rest;
};

// Splits `Text/HTML; charset="UTF-8"` into the media type text/html and the charset UTF-8. If
// charset is given more than once, the last one stands.
void setType(Payload &p, QByteArrayView contentType)
{
    const qsizetype semi = contentType.indexOf(';');
    p.mediaType = trimmedField(semi < 0 ? contentType : contentType.first(semi)).toByteArray().toLower();
    // `at` is the place of a semicolon. It becomes -1 behind the last parameter, or is so from the
    // start when there is none, and that ends the loop.
    for (qsizetype at = semi; at >= 0 && at < contentType.size();) {
        const qsizetype next = contentType.indexOf(';', at + 1);
        const QByteArrayView param = trimmedField(contentType.sliced(at + 1, (next < 0 ? contentType.size() : next) - at - 1));
        // "charset=" has 8 characters, so an empty value is passed over and first(8) stays within
        // the parameter.
        if (param.size() > 8 && QByteArrayView(param.first(8)).compare("charset=", Qt::CaseInsensitive) == 0) {
            QByteArrayView v = trimmedField(param.sliced(8));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.sliced(1, v.size() - 2);
            p.charset = v.toByteArray();
        }
        at = next;
    }
}

} // namespace

// An exact comparison, which fits Payload::mediaType because setType has lowered it and cut its
// parameters off.
bool isHtml(QByteArrayView mediaType)
{
    return mediaType.isEmpty() || mediaType == "text/html" || mediaType == "application/xhtml+xml";
}

Payload resourcePayload(ByteSource &block, QByteArrayView contentType)
{
    Payload p;
    setType(p, contentType);
    p.body = std::make_unique<Borrowed>(block);
    // Points at the object that body owns. Moving the Payload moves only the owner, so the pointer
    // stays good until body is replaced or destroyed.
    p.top = p.body.get();
    return p;
}

Payload httpPayload(ByteSource &block)
{
    Payload p;
    // The head: up to the first empty line (CR LF or a lone LF), found line
    // by line so that the body is not searched.
    QByteArray head;
    // `end` is where the empty line begins and bodyStart is the place behind it. lineStart is the
    // first line not yet seen whole, from which the search goes on after the next read.
    qsizetype end = -1, bodyStart = 0, lineStart = 0;
    bool looked = false;
    while (end < 0) {
        if (head.size() >= HeadLimit)
            throw Error(QStringLiteral("its HTTP head has no end within %1 KiB").arg(HeadLimit >> 10));
        const qsizetype was = head.size();
        head.resize(was + 16384);
        const qint64 n = block.read(head.data() + was, 16384);
        if (n < 0)
            throw Error(block.errorString());
        head.resize(was + std::max<qint64>(n, 0));
        // A read may give fewer than 5 bytes, so the test waits for enough of them or for the end.
        // A block that is no HTTP response comes back with a null body, and the bytes looked at
        // are already gone from it.
        if (!looked && (head.size() >= 5 || n <= 0)) {
            looked = true;
            if (!head.startsWith("HTTP/"))
                return p;
        }
        for (const char *nl; end < 0 && (nl = static_cast<const char *>(std::memchr(
                                               head.constData() + lineStart, '\n', size_t(head.size() - lineStart))));) {
            const qsizetype at = nl - head.constData();
            const qsizetype length = at - lineStart;
            // In "HTTP/1.1 200 OK\r\n\r\nabc" the first line feed is at 16, so lineStart becomes
            // 17. The next line feed, at 18, leaves a line of one CR: end is 17 and bodyStart 19.
            if (lineStart > 0 && (length == 0 || (length == 1 && head[lineStart] == '\r'))) {
                end = lineStart;
                bodyStart = at + 1;
            }
            lineStart = at + 1;
        }
        if (end < 0 && n <= 0) {
            end = head.size(); // a head without a body
            bodyStart = head.size();
        }
    }
    p.http = true;
    std::vector<Decoded::Coding> codings;
    bool chunked = false;
    bool typed = false;
    const QByteArrayView fields(head.constData(), end);
    // Starts behind the status line. Without a line feed indexOf gives -1, `at` is 0 and no field
    // is read.
    for (qsizetype at = fields.indexOf('\n') + 1; at > 0 && at < fields.size();) {
        qsizetype eol = fields.indexOf('\n', at);
        if (eol < 0)
            eol = fields.size();
        const QByteArrayView line = fields.sliced(at, eol - at);
        at = eol + 1;
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or without a name before it, is passed over and does not fail
        // the response.
        if (colon <= 0)
            continue;
        const QByteArrayView name = trimmedField(line.first(colon));
        const QByteArrayView value = trimmedField(line.sliced(colon + 1));
        // The first Content-Type stands; later ones are ignored.
        if (name.compare("content-type", Qt::CaseInsensitive) == 0 && !typed) {
            setType(p, value);
            typed = true;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            chunked = chunked || value.toByteArray().toLower().contains("chunked");
        } else if (name.compare("content-encoding", Qt::CaseInsensitive) == 0) {
            // The codings are listed in the order they were applied, and a repeated field adds to
            // the list. "gzip, br" gives Gzip, then Brotli.
            for (const QByteArray &c : value.toByteArray().toLower().split(',')) {
                const QByteArrayView v = trimmedField(c);
                if (v == "gzip" || v == "x-gzip")
                    codings.push_back(Decoded::Coding::Gzip);
                else if (v == "deflate")
                    codings.push_back(Decoded::Coding::Deflate);
                else if (v == "br")
                    codings.push_back(Decoded::Coding::Brotli);
                else if (!v.isEmpty() && v != "identity")
                    throw Error(QStringLiteral("its Content-Encoding %1 is not known").arg(QString::fromLatin1(v)));
            }
        }
    }
    // The last read of the head usually took some of the body too; Body gives those bytes before
    // it goes on with the block.
    std::unique_ptr<ByteSource> body = std::make_unique<Body>(head.mid(bodyStart), block);
    // Chunking was put around the coded bytes, so it is undone beneath the decoders.
    if (chunked)
        body = std::make_unique<Dechunked>(std::move(body));
    // The last coding applied is undone first.
    for (auto it = codings.rbegin(); it != codings.rend(); ++it)
        body = std::make_unique<Decoded>(std::move(body), *it);
    // Has to come before the move, which leaves the local `body` null.
    p.top = body.get();
    p.body = std::move(body);
    return p;
}

} // namespace pelmora::archive
