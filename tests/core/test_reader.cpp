#include "core/error.h"
#include "core/encoding/decoder.h"
#include "core/encoding/encoder.h"
#include "core/reader.h"

#include <QRandomGenerator>
#include <QtTest>

#include <functional>

using namespace pelmora;

namespace {

// Bytes served from memory; `change` runs before each read (with the count
// of reads so far) and on each rewind, and may change the bytes, as another
// process changes a file between two reads.
class ChangingSource final : public ByteSource {
public:
    ChangingSource(QByteArray bytes, std::function<void(QByteArray &, int reads, bool rewind)> change)
        : m_bytes(std::move(bytes)), m_change(std::move(change))
    {
    }
    qint64 read(char *data, qint64 max) override
    {
        m_change(m_bytes, m_reads++, false);
        const qint64 n = std::max<qint64>(0, std::min(max, m_bytes.size() - m_at));
        std::memcpy(data, m_bytes.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    bool rereadable() const override { return true; }
    qint64 sizeHint() const override { return m_sizeHint >= -1 ? m_sizeHint : m_bytes.size(); }
    bool readsAt() const override { return m_positional; }
    qint64 readAt(qint64 offset, char *data, qint64 max) override
    {
        const qint64 n = std::max<qint64>(0, std::min(max, m_bytes.size() - offset));
        std::memcpy(data, m_bytes.constData() + offset, size_t(n));
        return n;
    }
    bool rewind() override
    {
        m_change(m_bytes, m_reads, true);
        m_at = 0;
        return true;
    }
    QString errorString() const override { return QString(); }

    bool m_positional = false; // readAt() for threads
    qint64 m_sizeHint = -2;    // -2: the size it has

private:
    QByteArray m_bytes;
    std::function<void(QByteArray &, int, bool)> m_change;
    qint64 m_at = 0;
    int m_reads = 0;
};

// Anchors of 16 bytes each, numbered, on lines of their own.
QByteArray anchors(qint64 bytes)
{
    QByteArray out;
    for (int i = 0; out.size() + 16 <= bytes; ++i)
        out += QByteArray("<a href=") + QByteArray::number(i % 100).rightJustified(2, '0') + "></a>\n";
    return out;
}

struct Outcome {
    TextEncoding encoding;
    QList<qint64> offsets;
    int exported = 0;
    int failed = 0;
    bool broken = false;
};

Outcome runAnchors(std::unique_ptr<ByteSource> source)
{
    TextReader reader(std::move(source), QStringLiteral("page"));
    Outcome o;
    o.encoding = reader.encoding();
    const FilePassResult r = reader.pass(u"<a href", u"</a>", [&](const FileSnippet &s) {
        o.offsets << s.offset;
        if (s.copied && s.bytes.size() != s.size)
            o.offsets << -1; // bytes and size disagree
    });
    o.exported = r.exported;
    o.failed = r.failed;
    o.broken = r.brokenTag;
    return o;
}

QList<qint64> every16(qint64 count)
{
    QList<qint64> out;
    for (qint64 i = 0; i < count; ++i)
        out << 16 * i;
    return out;
}

} // namespace

class TestReader : public QObject {
    Q_OBJECT

private slots:
    void changingFile_data();
    void changingFile();
    void encodingOfLargeText_data();
    void encodingOfLargeText();
    void utf16Offsets();
    void breakMarkerOffsets();
    void brokenTagOffsetWithBreakMarker();
    void sizeToldShort_data();
    void sizeToldShort();
    void segmentsGiveTheSamePass_data();
    void segmentsGiveTheSamePass();
    void decodedPagesAcrossBlocks_data();
    void decodedPagesAcrossBlocks();
};

// A file that shrinks or grows while it is read gives the snippets of the
// bytes read, never more than the first reading saw.
void TestReader::changingFile_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("atRead"); // the change comes before this read; -1: at the rewind
    QTest::addColumn<qint64>("newSize");
    QTest::addColumn<QList<qint64>>("offsets");
    QTest::addColumn<bool>("broken");

    const qint64 big = 3 * TextReader::BlockSize + 16 * 1000;
    const qint64 count = big / 16;
    // 1000 bytes cut the 63rd anchor: a broken tag.
    QTest::newRow("shrinks in the first reading") << big << 1 << qint64(1000) << every16(62) << true;
    QTest::newRow("shrinks before a pass") << big << -1 << qint64(1000) << every16(62) << true;
    QTest::newRow("shrinks before a pass, at a line end") << big << -1 << qint64(1024) << every16(64) << false;
    QTest::newRow("shrinks to nothing") << big << -1 << qint64(0) << QList<qint64>() << false;
    QTest::newRow("shrinks in a pass") << big << 5 << TextReader::BlockSize << every16(TextReader::BlockSize / 16)
                                       << false;
    QTest::newRow("grows before a pass") << big << -1 << 2 * big << every16(count) << false;
    QTest::newRow("small file shrinks after its reading") << qint64(4096) << 1 << qint64(0) << every16(256)
                                                          << false;
    // A small file is read to the size it had when opened.
    QTest::newRow("small file grows in its reading") << qint64(4096) << 1 << qint64(8192) << every16(256) << false;
}

void TestReader::changingFile()
{
    QFETCH(qint64, size);
    QFETCH(int, atRead);
    QFETCH(qint64, newSize);

    bool changed = false;
    auto source = std::make_unique<ChangingSource>(anchors(size), [&](QByteArray &bytes, int reads, bool rewind) {
        if (changed || (atRead < 0 ? !rewind : rewind || reads != atRead))
            return;
        changed = true;
        bytes = newSize <= bytes.size() ? bytes.first(newSize) : anchors(newSize);
    });
    const Outcome o = runAnchors(std::move(source));
    QTEST(o.offsets, "offsets");
    QTEST(o.broken, "broken");
    QCOMPARE(o.failed, 0);
}

// The encoding is decided on the whole text, also where it is read in
// several blocks.
void TestReader::encodingOfLargeText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("encoding");

    const qint64 block = TextReader::BlockSize;
    QByteArray cut = anchors(block + 1000);
    cut.replace(block - 1, 2, "\xC3\xA9"); // é across the end of the first block
    QTest::newRow("sequence across blocks") << cut << int(TextEncoding::Utf8);
    QByteArray cut4 = anchors(3 * block);
    cut4.replace(2 * block - 2, 4, "\xF0\x9F\x98\x80");
    QTest::newRow("four bytes across blocks") << cut4 << int(TextEncoding::Utf8);
    QByteArray late = anchors(3 * block);
    late[late.size() - 3] = '\x80';
    QTest::newRow("bad byte in the last block") << late << int(TextEncoding::Windows1252);
    QByteArray lead = anchors(2 * block);
    lead[lead.size() - 1] = '\xC3';
    QTest::newRow("cut sequence at the end") << lead << int(TextEncoding::Windows1252);
    QTest::newRow("utf-8 mark, bad byte behind") << QByteArray("\xEF\xBB\xBF") + late << int(TextEncoding::Windows1252);
    QTest::newRow("utf-8 mark, valid") << QByteArray("\xEF\xBB\xBF") + cut4 << int(TextEncoding::Utf8);
}

void TestReader::encodingOfLargeText()
{
    QFETCH(QByteArray, text);
    QFETCH(int, encoding);
    TextReader reader(std::make_unique<ChangingSource>(text, [](QByteArray &, int, bool) {}), "page");
    QCOMPARE(int(reader.encoding()), encoding);
    QCOMPARE(reader.size(), text.size());
}

// Offsets and sizes are the file's bytes, mark included; the bytes are the file's.
void TestReader::utf16Offsets()
{
    const QString text = QStringLiteral("x<a href=1>\u00e9\r\n</a> <A HREF=2>y</a>");
    QByteArray file("\xFF\xFE");
    file.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    TextReader reader(std::make_unique<ChangingSource>(file, [](QByteArray &, int, bool) {}), "page");
    QCOMPARE(reader.encoding(), TextEncoding::Utf16LE);
    QList<FileSnippet> got;
    QList<QByteArray> bytes;
    reader.pass(u"<a href", u"</a>", [&](const FileSnippet &s) {
        got << s;
        bytes << s.bytes.toByteArray();
    });
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].offset, 2 + 2 * 1);
    QCOMPARE(got[0].size, 2 * 17);
    QCOMPARE(got[0].length, 17);
    QCOMPARE(bytes[0], file.mid(got[0].offset, got[0].size));
    QCOMPARE(got[1].line, 1);
    QCOMPARE(got[1].offset, 2 + 2 * text.indexOf(u"<A"));
}

// A file may hold more than its size tells (files of /proc tell 0).
void TestReader::sizeToldShort_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("a little") << qint64(3000);
    QTest::newRow("more than a block") << 2 * TextReader::BlockSize + 48;
}

void TestReader::sizeToldShort()
{
    QFETCH(qint64, size);
    for (qint64 told : {qint64(0), qint64(-1)}) {
        auto source = std::make_unique<ChangingSource>(anchors(size), [](QByteArray &, int, bool) {});
        source->m_sizeHint = told;
        const Outcome o = runAnchors(std::move(source));
        QCOMPARE(o.offsets, every16(size / 16));
    }
}

// Markers that hold a break read lone breaks as CR LF; the offsets are still
// the file's, also of a snippet or broken tag that began several blocks back.
void TestReader::breakMarkerOffsets()
{
    const QByteArray lines = QByteArray("x\n").repeated(600000);
    const QByteArray longOne = lines + "<b>" + QByteArray("z\n").repeated(1200000) + "</b>";
    const QByteArray file = longOne + lines + "<b>" + QByteArray("y\n").repeated(20000);
    TextReader reader(std::make_unique<ChangingSource>(file, [](QByteArray &, int, bool) {}), "page");
    QList<FileSnippet> got;
    const FilePassResult r = reader.pass(u"\n<b", u"</b>", [&](const FileSnippet &s) { got << s; });
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].offset, lines.size() - 1);
    QCOMPARE(got[0].size, longOne.size() - (lines.size() - 1));
    QCOMPARE(got[0].line, 599999);
    QVERIFY(!got[0].copied);
    QVERIFY(r.brokenTag);
    QCOMPARE(r.brokenOffset, longOne.size() + lines.size() - 1);
    QCOMPARE(r.brokenLine, 600000 + 1200000 + 599999);
}

// Threads that take a large text in segments, each guessing where the pass
// stands at its start, give the pass of one thread: snippets across segment
// ends, start markers inside snippets, snippets longer than a segment, a
// broken tag, lone CRs and lines.
void TestReader::segmentsGiveTheSamePass_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");

    const qint64 segment = TextReader::SegmentSize;
    QByteArray mixed;
    quint32 seed = 7;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const QByteArrayList pieces{"<a href=x>", "</a>", "<a href", "\r\n", "\n", "\r", "text ", "\xC3\xA9"};
    while (mixed.size() < 6 * segment) {
        const quint32 r = next() % 100;
        if (r == 0) // now and then a long stretch, across segments
            mixed += QByteArray(int(next() % (3 * segment)), 'y');
        else
            mixed += pieces[r % pieces.size()];
    }
    QTest::newRow("mixed") << mixed << "<a href" << "</a>";
    QTest::newRow("dense markers") << mixed << "a" << "a";
    QTest::newRow("end inside start") << mixed << "<a href=x>" << "f=x";
    QTest::newRow("long marker") << mixed << "<a href=x></a><a href=x></a>" << "</a>";
    QByteArray broken = mixed;
    broken.replace("</a>", "</b>");
    broken.replace(2 * segment + 5, 7, "<a href");
    QTest::newRow("broken tag in the third segment") << broken << "<a href" << "</a>";
    QByteArray longOne = QByteArray("<a href=1>") + QByteArray(int(5 * segment), 'z') + "</a> <a href=2>x</a>";
    QTest::newRow("one snippet over five segments") << longOne << "<a href" << "</a>";
    // A snippet that a guess gives up on, followed up from far into its
    // segment: its end 1.2 MiB on, or none at all.
    const QByteArray filler = QByteArray(int(6 * segment), 'f');
    QByteArray farEnd = filler;
    farEnd.replace(700 << 10, 10, "<a href=1>");
    farEnd.replace((700 << 10) + (1200 << 10), 4, "</a>");
    QTest::newRow("a long snippet from deep in a segment") << farEnd << "<a href" << "</a>";
    // More snippets than a guess may hold: the rest of each segment is
    // followed up.
    QByteArray dense(int(5 * segment), 'y');
    dense.replace(int(segment + 1000), int(segment), QByteArray(int(segment), 'f'));
    dense.replace(int(segment + 5000), 3, "\r\n\n");
    QTest::newRow("a snippet at every byte") << dense << "f" << "f";
    // More snippets than a formatting guess keeps apart, and a snippet
    // from the segment before that ends among them, far in.
    QByteArray anchors = QByteArray("<a href=x>y</a> ").repeated(int(5 * segment / 16));
    const auto runOn = [&anchors](qint64 from, qint64 to) { // no end marker in [from, to)
        anchors.replace(int(from), int(to - from), anchors.mid(int(from), int(to - from)).replace("</a>", "</b>"));
    };
    runOn(segment - 100, segment + 200000);
    runOn(3 * segment - 50, 3 * segment + 3);
    QTest::newRow("dense snippets, one running far into them") << anchors << "<a href" << "</a>";
    QByteArray farBroken = filler;
    farBroken.replace(300000, 10, "<a href=1>");
    QTest::newRow("a broken tag deep in the first segment") << farBroken << "<a href" << "</a>";
    QByteArray cp = mixed;
    cp[cp.size() - 5] = '\x80';
    QTest::newRow("windows-1252") << cp << "<a href" << "</a>";
    cp = mixed;
    cp[3 * segment + 100] = '\x80';
    QTest::newRow("windows-1252 from the middle") << cp << "<a href" << "</a>";
    QTest::newRow("a sequence cut at the end") << mixed + "\xC3" << "<a href" << "</a>";
    // 2500 characters in UTF-8, 5000 in Windows-1252: copied only in UTF-8.
    QByteArray wide = mixed;
    QByteArray e2500;
    for (int i = 0; i < 2500; ++i)
        e2500 += "\xC3\xA9";
    wide.insert(2 * segment + 7, "<a href=w>" + e2500 + "</a>");
    QTest::newRow("a copy only UTF-8 makes") << wide << "<a href" << "</a>";
    wide[wide.size() - 5] = '\x80';
    QTest::newRow("a copy only UTF-8 makes, in Windows-1252") << wide << "<a href" << "</a>";
}

void TestReader::segmentsGiveTheSamePass()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, start);
    QFETCH(QString, end);

    const auto run = [&](int threads, TextEncoding *encoding, bool lines = true) {
        auto source = std::make_unique<ChangingSource>(text, [](QByteArray &, int, bool) {});
        source->m_positional = true;
        TextReader reader(std::move(source), "page", threads);
        *encoding = reader.encoding();
        QList<QList<qint64>> got;
        const FilePassResult r = reader.pass(start, end, [&](const FileSnippet &s) {
            got << QList<qint64>{s.offset, s.size, lines ? s.line : 0, s.length, s.copied,
                                 s.copied ? qint64(qHash(s.bytes)) : 0};
        }, lines);
        got << QList<qint64>{r.exported, r.failed, r.brokenTag, r.brokenOffset, r.brokenLine};
        return got;
    };
    TextEncoding one, many;
    const auto want = run(1, &one);
    for (int threads : {2, 6}) {
        const auto got = run(threads, &many);
        QCOMPARE(many, one);
        QCOMPARE(got.size(), want.size());
        for (qsizetype i = 0; i < want.size(); ++i)
            QCOMPARE(got[i], want[i]);
    }
    // Without the snippets' lines, a broken tag's line is counted apart.
    for (int threads : {1, 6}) {
        const auto bare = run(threads, &many, false);
        QCOMPARE(bare.last(), want.last());
    }

    // Formatted by the threads, the output is the one thread's, in order.
    const auto fields = [](const QList<qint64> &f) {
        QByteArray line;
        for (qint64 v : f)
            line += QByteArray::number(v) + ',';
        return line + '\n';
    };
    QByteArray expected;
    for (qsizetype i = 0; i + 1 < want.size(); ++i) {
        QList<qint64> f = want[i];
        f[2] = f[3] = -1; // no lines, no lengths
        expected += fields(f);
    }
    for (int threads : {1, 2, 6}) {
        auto source = std::make_unique<ChangingSource>(text, [](QByteArray &, int, bool) {});
        source->m_positional = true;
        TextReader reader(std::move(source), "page", threads);
        OutputBuffer out;
        QByteArray formatted;
        const FilePassResult r = reader.pass(
            start, end,
            [&](OutputBuffer &to, const FileSnippet &s) {
                to.append(fields({s.offset, s.size, s.line, s.length, s.copied,
                                  s.copied ? qint64(qHash(s.bytes)) : 0}));
            },
            out, [&](QByteArrayView part) {
                formatted += out.view();
                formatted += part;
                out.clear();
            });
        formatted += out.view();
        QCOMPARE(formatted, expected);
        QCOMPARE(reader.encoding(), one);
        QCOMPARE((QList<qint64>{r.exported, r.failed, r.brokenTag, r.brokenOffset, r.brokenLine}), want.last());
    }
}

// A marker with a break reads lone breaks as CR LF; the broken tag's offset
// is still the file's, also once the pass has looked past the breaks.
void TestReader::brokenTagOffsetWithBreakMarker()
{
    const QByteArray file("ab\n x\ny x\r\r\n");
    TextReader reader(std::make_unique<ChangingSource>(file, [](QByteArray &, int, bool) {}), "page");
    const FilePassResult r = reader.pass(u"b\r", u"zz", [](const FileSnippet &) {});
    QVERIFY(r.brokenTag);
    QCOMPARE(r.brokenLine, 0);
    QCOMPARE(r.brokenOffset, 1);
}

// A page read through the decoder in blocks, by one thread and by several,
// gives what one pass over its whole decoded text gives: every break form,
// errors, characters cut by the blocks, snippets long and short, markers
// with breaks.
void TestReader::decodedPagesAcrossBlocks_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    for (const char *label : {"shift_jis", "gb18030", "iso-2022-jp", "euc-jp"}) {
        QTest::addRow("%s anchors", label) << QByteArray(label) << u"<a href"_qs << u"</a>"_qs;
        QTest::addRow("%s kanji", label) << QByteArray(label) << u"\u6771"_qs << u"\u4EAC"_qs;
        QTest::addRow("%s breaks", label) << QByteArray(label) << u"\n<"_qs << u">\r\n"_qs;
    }
}

void TestReader::decodedPagesAcrossBlocks()
{
    QFETCH(QByteArray, label);
    QFETCH(QString, start);
    QFETCH(QString, end);
    const Encoding encoding = *encodingForLabel(label);
    // About 3 MiB of text in pieces, the same every run.
    QRandomGenerator rng(7);
    const QString pieces[] = {u"<a href=1>"_qs, u"</a>"_qs, u"\u6771\u4EAC"_qs, u"\u4EAC"_qs, u"\u6771"_qs,
                              u"\r\n"_qs, u"\r"_qs, u"\n"_qs, u"<b>"_qs, u">"_qs, u" x "_qs, u"\uFF71"_qs,
                              u"\u00E9"_qs, u"\u4E00"_qs};
    QString text = u"<meta charset="_qs + QString::fromLatin1(label) + u">"_qs;
    QByteArray page = encodeAll(encoding, text);
    while (page.size() < (3 << 20)) {
        QString chunk;
        for (int i = 0; i < 200; ++i)
            chunk += pieces[rng.bounded(int(std::size(pieces)))];
        if (rng.bounded(40) == 0)
            chunk += QString(3000, QChar(0x6771)); // long enough to fail
        page += encodeAll(encoding, chunk);
        if (rng.bounded(30) == 0 && encoding != Encoding::Iso2022Jp)
            page += '\xFF'; // an error
    }
    const QString whole = decodeAll(encoding, page);
    QString crlf = whole;
    crlf.replace(u"\r\n"_qs, u"\n"_qs).replace(u'\r', u'\n').replace(u"\n"_qs, u"\r\n"_qs);
    const PassResult want = extractTags(crlf, start, end);
    QVERIFY(want.exported > 10);
    const bool breakMarkers = (start + end).contains(u'\r') || (start + end).contains(u'\n');

    for (int threads : {1, 4}) {
        auto source = std::make_unique<ChangingSource>(page, [](QByteArray &, int, bool) {});
        source->m_positional = true;
        TextReader reader(std::move(source), "page", threads);
        QCOMPARE(reader.encoding(), encoding);
        size_t k = 0;
        const FilePassResult got = reader.pass(start, end, [&](const FileSnippet &f) {
            QVERIFY(k < want.snippets.size());
            const Snippet &w = want.snippets[k++];
            QCOMPARE(f.line, w.line);
            QCOMPARE(f.length, w.length);
            QCOMPARE(f.copied, w.copied());
            QVERIFY(f.offset >= 0 && f.offset + f.size <= page.size());
            if (!f.copied)
                return;
            QCOMPARE(f.bytes, QByteArrayView(page).sliced(f.offset, f.size));
            // A marker with a break may take half of one, or one the file does not hold.
            if (breakMarkers)
                return;
            QString t = f.text.toString();
            t.replace(u"\r\n"_qs, u"\n"_qs).replace(u'\r', u'\n').replace(u"\n"_qs, u"\r\n"_qs);
            QCOMPARE(t, crlf.mid(w.offset, w.size));
        });
        QCOMPARE(k, want.snippets.size());
        QCOMPARE(got.exported, want.exported);
        QCOMPARE(got.failed, want.failed);
        QCOMPARE(got.brokenTag, want.brokenTag);
        QCOMPARE(got.brokenLine, want.brokenLine);
    }
}

QTEST_APPLESS_MAIN(TestReader)
#include "test_reader.moc"
