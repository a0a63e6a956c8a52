/*
 * Checks archive reading layer by layer: unpacking gzip and zstd streams, splitting an archive
 * into WARC records, and taking the HTTP payload out of a record. Input is built in memory and
 * enters through MemorySource; a CompressedSource may lie on top, then a WarcReader, then the
 * payload's body. Sources report failure by a negative read and an error string, while the record
 * reader throws an Error. readArchive() runs the whole chain and keeps both the results and the
 * error text, which most of the archive tests compare.
 */
#include "core/archive/compressed.h"
#include "core/archive/http.h"
#include "core/archive/warc.h"

#include "support/archives.h"

#include <QtTest>

using namespace pelmora;
using namespace pelmora::archive;
using namespace testsupport;

namespace {

// Bytes from memory, read again from the start on rewind.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    // Gives fewer bytes than asked near the end and 0 at it, which readAll() takes as the end. A
    // negative result, the sign of failure, does not occur as long as `max` is not negative.
    qint64 read(char *data, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, m_bytes.size() - m_at);
        std::memcpy(data, m_bytes.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    // Goes with rewind(), which sets the position back to 0 and cannot fail.
    bool rereadable() const override { return true; }
    bool rewind() override
    {
        m_at = 0;
        return true;
    }
    QString errorString() const override { return QString(); }

private:
    QByteArray m_bytes;
    // Stays between 0 and the size of the bytes, so the count left in read() is not negative.
    qint64 m_at = 0;
};

// All a source gives, read `piece` bytes at a time; `error` gets the reason
// when it fails.
QByteArray readAll(ByteSource &source, qint64 piece, QString *error = nullptr)
{
    QByteArray out;
    // Left uninitialized because only the first `n` bytes of it, those just read, are ever copied
    // out.
    QByteArray buffer(piece, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(buffer.data(), piece);
        // What was read before the failure is still returned. `error` is written only here, so a
        // caller's empty string stays empty when all went well.
        if (n < 0) {
            if (error)
                *error = source.errorString();
            break;
        }
        if (n == 0)
            break;
        // A read shorter than `piece` is not the end; only 0 is.
        out += buffer.first(n);
    }
    return out;
}

// Makes `n` lines that all differ by their number, so a lost, doubled or swapped piece changes the
// text. A line with a one-digit number is 31 bytes long; page(3) has 93.
QByteArray page(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += "<p><a href=\"/" + QByteArray::number(i) + "\">link " + QByteArray::number(i) + "</a></p>\n";
    return out;
}

// The kind of compression is judged from the bytes themselves, and the result owns the memory
// source below it.
std::unique_ptr<CompressedSource> compressed(const QByteArray &bytes)
{
    return std::make_unique<CompressedSource>(std::make_unique<MemorySource>(bytes), compressionOf(bytes));
}

// `records` and `bodies` run in parallel: a record whose body is not read has an empty entry in
// `bodies`. `error` stays empty if the archive was read to its end.
struct Read {
    QList<WarcRecord> records;
    QList<QByteArray> bodies; // the payloads of the HTML records
    QString error;
};

// The records of an archive, with the bodies of those a run reads.
Read readArchive(const QByteArray &bytes)
{
    Read r;
    // Just one of the two gets set. They are declared before the reader, which works on a
    // reference to one of them, and so are destroyed after it.
    std::unique_ptr<CompressedSource> gz;
    std::unique_ptr<ByteSource> source;
    if (compressionOf(bytes) != Compression::None) {
        gz = compressed(bytes);
    } else {
        source = std::make_unique<MemorySource>(bytes);
    }
    // A compressed archive is passed twice, as the bytes to read and as the CompressedSource
    // itself; the second argument is null for a plain one.
    WarcReader reader(gz ? *gz : *source, gz.get());
    try {
        WarcRecord record;
        while (reader.next(record)) {
            QByteArray body;
            // Other types, such as warcinfo or request, go straight to finish() with their block
            // unread.
            if (record.type == "response" || record.type == "resource") {
                Payload p = record.type == "response" ? httpPayload(reader.block())
                                                      : resourcePayload(reader.block(), record.contentType);
                // The body may be null, as when there is no payload to read. An empty media type
                // has to pass as HTML, since the row without a Content-Type expects its page back.
                if (p.body && isHtml(p.mediaType))
                    body = readAll(*p.body, 4096);
            }
            // Has to be called for each record, read or not, before the next one. If it throws,
            // neither the record nor its body is added, so the two lists keep the same length.
            reader.finish(record);
            r.records << record;
            r.bodies << body;
        }
    } catch (const Error &e) {
        // Records finished before the error stay in the result; the damage tests count them.
        r.error = e.text();
    }
    return r;
}

} // namespace

// bombStaysBounded() and recordsAndPlaces() build their own input; the other tests get theirs from
// the slot with _data in its name.
class TestArchive : public QObject {
    Q_OBJECT

private slots:
    void membersAndFramesInTurn_data();
    void membersAndFramesInTurn();
    void damagedStreams_data();
    void damagedStreams();
    void bombStaysBounded();
    void payloads_data();
    void payloads();
    void recordsAndPlaces();
    void damagedArchives_data();
    void damagedArchives();
};

void TestArchive::membersAndFramesInTurn_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("text");
    // `c` is empty, so its member is valid but gives no bytes. `a` has 71,780 bytes and `b` 93.
    const QByteArray a = page(2000), b = page(3), c;
    QTest::newRow("gzip, three members") << gzip(a) + gzip(b) + gzip(c) << a + b + c;
    // Zeros behind the last member are passed over, whereas other bytes there are an error, as the
    // garbage row in damagedStreams_data() shows.
    QTest::newRow("gzip, zeros padding the end") << gzip(a) + QByteArray(300, '\0') << a;
    QTest::newRow("zstd, two frames") << zstd(a) + zstd(b) << a + b;
    // One layer is taken off: the outer gzip goes, and the zstd bytes inside come out as the text.
    QTest::newRow("gzip of a zstd stream is not undone twice") << gzip(zstd(b)) << zstd(b);
}

void TestArchive::membersAndFramesInTurn()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, text);
    // Single bytes and sevens make reads stop at odd places within and between members; 1 << 18,
    // or 262,144, is more than any of these texts needs in one read.
    for (qint64 piece : {qint64(1), qint64(7), qint64(1) << 18}) {
        auto source = compressed(stream);
        QString error;
        QCOMPARE(readAll(*source, piece, &error), text);
        QCOMPARE(error, QString());
        QVERIFY(source->rewind()); // a second reading gives the same
        QCOMPARE(readAll(*source, piece), text);
    }
    // Standard input: the first bytes were taken to look at them.
    auto in = std::make_unique<MemorySource>(stream.mid(4));
    // The four bytes already taken are handed over as the head and must be read before the rest.
    // Without them the stream would lack its magic number, which is four bytes long for zstd and
    // two for gzip.
    CompressedSource fromHead(std::move(in), compressionOf(stream), stream.first(4));
    QCOMPARE(readAll(fromHead, 1000), text);
}

void TestArchive::damagedStreams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("reason");
    const QByteArray a = page(500);
    const QByteArray member = gzip(a);
    QByteArray badCrc = member;
    // A gzip member ends with four bytes of checksum and four of length, so the sixth byte from
    // the end belongs to the checksum. Flipping one bit is sure to change it.
    badCrc[badCrc.size() - 6] = char(badCrc[badCrc.size() - 6] ^ 1);
    QByteArray badData = member;
    // Bytes 40 and 41 lie behind the fixed ten-byte header, in the packed data. The row expects
    // only "is damaged", which leaves open how the decoder notices it.
    badData[40] = char(0xFF);
    badData[41] = char(0xFF);
    QTest::newRow("gzip cut in its data") << member.first(member.size() / 2) << "the gzip member at 0 is cut short";
    // Leaves five of the eight trailer bytes: all the text is there but cannot be checked, and
    // this counts as cut short. The place in the message is that of the second member, counted in
    // compressed bytes.
    QTest::newRow("second member cut in its trailer") << member + member.first(member.size() - 3)
                                                       << QString("the gzip member at %1 is cut short").arg(member.size());
    QTest::newRow("wrong checksum") << badCrc << "the gzip member at 0 is damaged (wrong checksum)";
    QTest::newRow("damaged deflate data") << badData << "the gzip member at 0 is damaged";
    QTest::newRow("garbage behind a member") << member + "garbage" << QString("data at %1 is not a gzip member").arg(member.size());
    const QByteArray z = zstd(a);
    QTest::newRow("zstd cut") << z.first(z.size() - 5) << "the zstd frame at 0 is cut short";
}

void TestArchive::damagedStreams()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, reason);
    auto source = compressed(stream);
    QString error;
    // The text read so far does not matter here; the call only drives the source to its failure.
    readAll(*source, 4096, &error);
    QVERIFY2(error.startsWith(reason), qPrintable(error));
    QVERIFY(source->damaged());
    // Asking for 0 bytes could look like the normal end, so a failed source has to answer -1 even
    // then. The null pointer is not written to, as no bytes are wanted.
    QCOMPARE(source->read(nullptr, 0), qint64(-1)); // and stays failed
}

void TestArchive::bombStaysBounded()
{
    // 64 MiB of zeros in 64 KiB: read through in pieces, never held.
    const QByteArray bomb = gzip(QByteArray(qsizetype(64) << 20, '\0'));
    // Deflate shrinks by at most about 1032 to 1, so 64 MiB comes to some 65 KB, well below the
    // 128 KiB allowed here. This makes sure the input really is a bomb.
    QVERIFY(bomb.size() < (qsizetype(1) << 17));
    auto source = compressed(bomb);
    // At 256 KiB a piece the loop needs at least 256 reads for the 64 MiB.
    QByteArray buffer(qsizetype(1) << 18, Qt::Uninitialized);
    qint64 total = 0, n;
    while ((n = source->read(buffer.data(), buffer.size())) > 0)
        total += n;
    // 0 is the regular end; a failure would leave -1 here.
    QCOMPARE(n, qint64(0));
    QCOMPARE(total, qint64(64) << 20);
}

void TestArchive::payloads_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("body"); // what the passes read
    QTest::addColumn<QByteArray>("mediaType");
    QTest::addColumn<QByteArray>("charset");
    const QByteArray html = page(3000);
    // The expected charset comes without the quotes, and the media type without its parameters.
    const Fields type{{"Content-Type", "text/html; charset=\"ISO-8859-1\""}};
    // Puts further header fields behind the Content-Type that most rows share.
    auto with = [&](Fields more) {
        Fields f = type;
        f += more;
        return f;
    };
    QTest::newRow("plain") << httpResponse(type, html) << html << QByteArray("text/html") << QByteArray("ISO-8859-1");
    QTest::newRow("chunked") << httpResponse(with({{"Transfer-Encoding", "chunked"}}), chunked(html, 1000)) << html
                             << QByteArray("text/html") << QByteArray("ISO-8859-1");
    // The body is packed first and cut into chunks afterwards, so the reader has to undo the
    // chunks before the gzip. Chunk ends fall in the middle of the packed data.
    QTest::newRow("gzip, chunked") << httpResponse(with({{"Content-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}),
                                                   chunked(gzip(html), 777))
                                   << html << QByteArray("text/html") << QByteArray("ISO-8859-1");
    // HTTP defines "deflate" as the zlib format, but some servers send bare deflate data, so this
    // row and the next use the same header for both.
    QTest::newRow("deflate as zlib") << httpResponse(with({{"Content-Encoding", "deflate"}}), zlibStream(html)) << html
                                     << QByteArray("text/html") << QByteArray("ISO-8859-1");
    QTest::newRow("deflate raw") << httpResponse(with({{"Content-Encoding", "deflate"}}), deflateRaw(html)) << html
                                 << QByteArray("text/html") << QByteArray("ISO-8859-1");
    QTest::newRow("br") << httpResponse(with({{"Content-Encoding", "br"}}), brotli(html)) << html
                        << QByteArray("text/html") << QByteArray("ISO-8859-1");
    // Content-Encoding lists codings in the order they were applied: br is the outer one and has
    // to be undone first.
    QTest::newRow("gzip then br") << httpResponse(with({{"Content-Encoding", "gzip, br"}}), brotli(gzip(html))) << html
                                  << QByteArray("text/html") << QByteArray("ISO-8859-1");
    // Archivers that store the body decoded and keep the headers.
    for (const char *coding : {"gzip", "deflate", "br"})
        QTest::addRow("stored decoded under %s", coding)
            << httpResponse(with({{"Content-Encoding", coding}, {"Transfer-Encoding", "chunked"}}), html) << html
            << QByteArray("text/html") << QByteArray("ISO-8859-1");
    QTest::newRow("head with lone LFs, no type")
        << QByteArray("HTTP/1.0 200 OK\nServer: x\n\n") + html << html << QByteArray() << QByteArray();
    // Field names count in either case, and the media type is given back in lower case.
    QTest::newRow("XHTML") << httpResponse({{"content-type", "Application/XHTML+XML"}}, html) << html
                           << QByteArray("application/xhtml+xml") << QByteArray();
    // The type is still reported, but readArchive() leaves the body empty because it is not HTML.
    QTest::newRow("an image is not read") << httpResponse({{"Content-Type", "image/png"}}, "PNG") << QByteArray()
                                          << QByteArray("image/png") << QByteArray();
    QTest::newRow("head only") << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n") << QByteArray() << QByteArray()
                               << QByteArray();
}

void TestArchive::payloads()
{
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, mediaType);
    QFETCH(QByteArray, charset);
    // The block goes through the whole chain first, wrapped in a record. `Read` does not keep
    // media type and charset, so httpPayload() is then called on the bare block for those.
    const Read r = readArchive(warcRecord("response", "http://example.com/", block));
    QCOMPARE(r.error, QString());
    QCOMPARE(r.records.size(), 1);
    // Sizes come first, as two numbers tell more than two long texts that differ.
    QCOMPARE(r.bodies.at(0).size(), body.size());
    QCOMPARE(r.bodies.at(0), body);
    // Declared before the payload, so that it outlives a body that may read from it.
    MemorySource source(block);
    const Payload p = httpPayload(source);
    QVERIFY(p.http);
    QCOMPARE(p.mediaType, mediaType);
    QCOMPARE(p.charset, charset);
}

void TestArchive::recordsAndPlaces()
{
    const QByteArray html = page(50);
    // Of these six, only the third and the fifth bring a body. The last is a response by type, but
    // its block holds no HTTP.
    const QList<QByteArray> records{
        warcRecord("warcinfo", "", "software: test\r\n", "application/warc-fields", -1, "WARC/1.0"),
        warcRecord("request", "http://a.example/", "GET / HTTP/1.1\r\n\r\n", "application/http; msgtype=request"),
        warcRecord("response", "<http://a.example/>", httpResponse({{"Content-Type", "text/html"}}, html)),
        warcRecord("metadata", "http://a.example/", "x: y\r\n", "application/warc-fields"),
        warcRecord("resource", "http://b.example/page", html, "text/html"),
        warcRecord("response", "dns:a.example", "20240102 a.example 1.2.3.4\n", "text/dns"),
    };
    QByteArray plain, gz;
    QList<qint64> plainAt, gzAt;
    for (const QByteArray &r : records) {
        plainAt << plain.size();
        gzAt << gz.size();
        plain += r;
        gz += gzip(r);
    }
    // One entry more than there are records, so that the length of record `i` is at[i + 1] -
    // at[i]. Records of 300 and 200 bytes would give 0, 300 and 500.
    plainAt << plain.size();
    gzAt << gz.size();
    // The same records, once plain and once with a gzip member each. Offsets and lengths count in
    // the bytes of the archive as stored, so for the second pair they are compressed sizes.
    for (const auto &[bytes, at] : {std::pair{plain, plainAt}, std::pair{gz, gzAt}}) {
        const Read r = readArchive(bytes);
        QCOMPARE(r.error, QString());
        QCOMPARE(r.records.size(), records.size());
        for (int i = 0; i < records.size(); ++i) {
            QCOMPARE(r.records[i].offset, at[i]);
            QCOMPARE(r.records[i].length, at[i + 1] - at[i]);
        }
        QCOMPARE(r.records[0].type, QByteArray("warcinfo"));
        QCOMPARE(r.records[2].uri, QByteArray("http://a.example/")); // brackets of 1.0 dropped
        QCOMPARE(r.records[2].date, QByteArray("2024-01-02T03:04:05Z"));
        QVERIFY(r.records[2].id.startsWith("<urn:uuid:"));
        QCOMPARE(r.bodies[2], html);
        QCOMPARE(r.bodies[4], html);
        QCOMPARE(r.bodies[5], QByteArray()); // no HTTP payload
    }
    // The whole archive in one member: each record is in that member.
    const Read one = readArchive(gzip(plain));
    QCOMPARE(one.error, QString());
    QCOMPARE(one.records.size(), records.size());
    // A record inside a shared member cannot be found by itself; its place is the whole member,
    // from 0 to the end.
    QCOMPARE(one.records.last().offset, 0);
    QCOMPARE(one.records.last().length, gzip(plain).size());
}

void TestArchive::damagedArchives_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("recordsRead");
    QTest::addColumn<QString>("error");
    const QByteArray block = httpResponse({{"Content-Type", "text/html"}}, page(20));
    const QByteArray good = warcRecord("response", "http://a.example/", block);
    // Where the second record starts in the plain rows, and thus the place their messages name.
    const qint64 at = good.size();
    // The last 10 bytes of the page stand where the blank line behind the block is looked for.
    QTest::newRow("Content-Length too short")
        << good + warcRecord("response", "http://b.example/", block, "application/http", block.size() - 10) << 1
        << QString("record at %1: its block does not end where its Content-Length (%2) says: no blank line follows")
               .arg(at)
               .arg(block.size() - 10);
    // Behind the block there is only the record's own ending, far less than the 100 bytes claimed,
    // so the archive runs out.
    QTest::newRow("Content-Length too long")
        << good + warcRecord("response", "http://b.example/", block, "application/http", block.size() + 100) << 1
        << QString("record at %1: it is cut short").arg(at);
    // The page is 640 bytes long, so taking off 200 leaves the cut inside the block, with the
    // header whole.
    QTest::newRow("cut in its block") << good + good.first(good.size() - 200) << 1
                                      << QString("record at %1: it is cut short: ").arg(at);
    QTest::newRow("cut in its header") << good + good.first(30) << 1
                                       << QString("record at %1: it is cut short in its header").arg(at);
    QByteArray noBlank = good;
    // The record header now runs on into the HTTP head and ends at that head's blank line. The
    // Content-Length still counts the HTTP head, so more bytes are wanted than are left.
    noBlank.replace("\r\n\r\nHTTP", "\r\nHTTP");
    QTest::newRow("no blank line behind the header") << good + noBlank << 1
                                                     << QString("record at %1: it is cut short").arg(at);
    // replace() changes the array it is called on, hence the copy of `good`.
    QTest::newRow("no Content-Length") << good + QByteArray(good).replace("Content-Length", "Content-Size") << 1
                                       << QString("record at %1: it has no Content-Length").arg(at);
    QTest::newRow("not a record") << good + "HTTP/1.1 200 OK\r\n\r\n" << 1
                                  << QString("record at %1: no WARC record begins here").arg(at);
    const QByteArray member = gzip(good);
    QByteArray damaged = gzip(good);
    damaged[damaged.size() - 6] = char(damaged[damaged.size() - 6] ^ 1);
    // The intact third member is not reached: reading stops at the damage instead of going on
    // behind it. A single arg() fills both %1.
    QTest::newRow("damaged member") << member + damaged + member << 1
                                    << QString("record at %1: the gzip member at %1 is damaged (wrong checksum)")
                                           .arg(member.size());
    // The damage is met behind the first record, in the same read.
    QByteArray both = gzip(good + good);
    // The checksum stands at the end of the member, behind both records, so the first can be read
    // before the damage is known. The second is also placed at 0, where their shared member
    // starts.
    both[both.size() - 6] = char(both[both.size() - 6] ^ 1);
    QTest::newRow("damaged member of two records") << both << 1
                                                   << QString("record at 0: the gzip member at 0 is damaged (wrong checksum)");
    // Nine bytes take away the whole trailer and the last byte of the packed data.
    QTest::newRow("cut member") << member + member.first(member.size() - 9) << 1
                                << QString("record at %1: the gzip member at %1 is cut short").arg(member.size());
}

void TestArchive::damagedArchives()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, recordsRead);
    QFETCH(QString, error);
    const Read r = readArchive(archive);
    // The rows give just the start of the message; the full text is printed if it does not fit.
    QVERIFY2(r.error.startsWith(error), qPrintable(r.error));
    QCOMPARE(r.records.size(), recordsRead);
    // Damage further on must not spoil the first record. A wrong count ends the test one line
    // earlier, so at(0) is not reached with an empty list.
    QCOMPARE(r.bodies.at(0), page(20));
}

QTEST_GUILESS_MAIN(TestArchive)
#include "test_archive.moc"
