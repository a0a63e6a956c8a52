// The reader's threads over large pages. A page of several segments, built
// from a short recipe, read with 2 to 16 threads gives what one thread
// gives: the snippets (lines, lengths, bytes), the counts and the broken
// tag, and, formatted by the threads, the same output in the same order.
// Recipes place markers anywhere, so snippets run across segments, far
// into them or to no end marker at all.
//
// Input: a byte for the page's size (2.25 to 6 MiB), a byte for the threads,
// a byte for the marker pair and the filler, then records of four bytes:
// three for a place in the page (a fraction of its size), one for what is
// put there (a marker, a break, a non-ASCII character, a byte that is no
// UTF-8, a run of markers).

#include "input.h"

#include "core/markers.h"
#include "core/reader.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <cstring>

using namespace pelmora;

namespace {

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(const QByteArray &bytes) : m_bytes(bytes) {}
    qint64 read(char *data, qint64 max) override { return take(m_pos, data, max, true); }
    bool rereadable() const override { return true; }
    qint64 sizeHint() const override { return m_bytes.size(); }
    bool rewind() override
    {
        m_pos = 0;
        return true;
    }
    bool readsAt() const override { return true; }
    qint64 readAt(qint64 offset, char *data, qint64 max) override { return take(offset, data, max, false); }
    QString errorString() const override { return QString(); }

private:
    qint64 take(qint64 from, char *data, qint64 max, bool move)
    {
        const qint64 n = std::clamp<qint64>(m_bytes.size() - from, 0, max);
        std::memcpy(data, m_bytes.constData() + from, size_t(n));
        if (move)
            m_pos += n;
        return n;
    }

    const QByteArray &m_bytes;
    qint64 m_pos = 0;
};

struct Pair {
    const char *start;
    const char *end;
};
constexpr Pair Pairs[] = {
    {"<a href", "</a>"}, {"<img", ">"}, {"<li", "</li>"}, {"a", "a"}, {"<a href=x>", "f=x"},
    {"<a href=x></a><a href=x></a>", "</a>"},
};
constexpr char Fillers[] = {'f', 'y', ' ', '\n'};

QList<qint64> fieldsOf(const FileSnippet &s, bool lines)
{
    return {s.offset, s.size, lines ? s.line : -1, lines ? s.length : -1, s.copied,
            s.copied ? qint64(qHash(s.bytes)) : 0};
}

QList<qint64> fieldsOf(const FilePassResult &r)
{
    return {r.exported, r.failed, r.brokenTag, r.brokenOffset, r.brokenLine};
}

QByteArray line(const QList<qint64> &fields)
{
    QByteArray out;
    for (qint64 v : fields)
        out += QByteArray::number(v) + ',';
    return out + '\n';
}

// Every snippet and then the result, a line each.
QByteArray found(const QByteArray &page, int threads, QStringView start, QStringView end)
{
    TextReader reader(std::make_unique<MemorySource>(page), QStringLiteral("page"), threads);
    QByteArray out;
    const FilePassResult r = reader.pass(start, end, [&](const FileSnippet &s) { out += line(fieldsOf(s, true)); });
    return out + line(fieldsOf(r));
}

QByteArray formatted(const QByteArray &page, int threads, QStringView start, QStringView end)
{
    TextReader reader(std::make_unique<MemorySource>(page), QStringLiteral("page"), threads);
    OutputBuffer out;
    QByteArray all;
    const FilePassResult r = reader.pass(
        start, end, [](OutputBuffer &to, const FileSnippet &s) { to.append(line(fieldsOf(s, false))); }, out,
        [&](QByteArrayView part) {
            all += out.view();
            all += part;
            out.clear();
        });
    all += out.view();
    return all + line(fieldsOf(r));
}

void expectSame(const QByteArray &got, const QByteArray &want, const char *what, int threads)
{
    if (got == want)
        return;
    qsizetype at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    const qsizetype from = want.lastIndexOf('\n', std::max<qsizetype>(at - 1, 0)) + 1;
    fuzz::fail(what, QStringLiteral("%1 threads; one thread: %2 ... threads: %3")
                         .arg(threads)
                         .arg(QString::fromLatin1(want.mid(from, 200)), QString::fromLatin1(got.mid(from, 200))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const qint64 pageSize = (qint64(9) + in.byte() % 16) * (qint64(256) << 10);
    const int threads = 2 + in.byte() % 15;
    const uint8_t choice = in.byte();
    const Pair &pair = Pairs[choice % std::size(Pairs)];
    const QString start = QString::fromLatin1(pair.start), end = QString::fromLatin1(pair.end);

    QByteArray page(pageSize, Fillers[(choice >> 4) % std::size(Fillers)]);
    const QByteArray pieces[] = {start.toLatin1(), end.toLatin1(), "\r\n", "\n", "\r", "\xC3\xA9", "\x80",
                                 (start + end).toLatin1().repeated(64), start.toLatin1().repeated(200)};
    for (QByteArrayView rest = in.rest(); rest.size() >= 4; rest = rest.sliced(4)) {
        const quint32 fraction = uint8_t(rest[0]) | uint8_t(rest[1]) << 8 | uint8_t(rest[2]) << 16;
        const qint64 at = qint64(fraction) * pageSize >> 24;
        const QByteArray &piece = pieces[uint8_t(rest[3]) % std::size(pieces)];
        const qint64 n = std::min<qint64>(piece.size(), pageSize - at);
        page.replace(at, n, piece.first(n));
    }

    const QByteArray want = found(page, 1, start, end);
    expectSame(found(page, threads, start, end), want, "the threads' pass", threads);
    // Formatted by the threads: no lines or lengths, a broken tag's line all the same.
    QByteArray expected;
    const QList<QByteArray> lines = want.split('\n');
    for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
        QList<QByteArray> f = lines[i].split(',');
        f[2] = f[3] = "-1";
        expected += f.join(',') + '\n';
    }
    expected += lines[lines.size() - 2] + '\n';
    expectSame(formatted(page, threads, start, end), expected, "the threads' formatted pass", threads);
    return 0;
}
