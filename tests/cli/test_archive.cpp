/*
 * Runs the extraction tool as a child process over WARC archives, compressed pages and lists of
 * inputs, and compares its output, messages and exit status with texts worked out here. A test
 * builds its input bytes in memory, writes them into the class's temporary directory and starts
 * the tool there, so the names in the results are relative. The directory is shared by the tests
 * and not emptied between them, so a name that must be missing may not be written by another test.
 * Where no text is spelled out, one run is the measure for another: one thread for several, plain
 * for compressed.
 */
#include "support/archives.h"
#include "support/files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

namespace {

// What one run gave. An exitCode of -1 stands for a run that did not start, did not end in time or
// did not exit normally, so it matches none of the statuses the tests expect.
struct Run {
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
};

// Gives `input` to the tool on standard input and collects both streams after it has ended. The
// early returns leave the exit code at -1, so a caller's first check of the status fails.
Run runExtract(const QStringList &args, const QString &workDir, const QByteArray &input = {})
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(QStringLiteral(PELMORA_EXTRACT_BIN), args);
    Run r;
    if (!p.waitForStarted(60000))
        return r;
    p.write(input);
    // Without the end of input a run that reads standard input would wait for more until the time
    // limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return r;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned into
    // -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// A name that only a NUL-ended list can hold, where the system allows it.
#ifdef Q_OS_WIN
const char NameWithBreak[] = "with break.html";
#else
const char NameWithBreak[] = "with\nbreak.html";
#endif

// One paragraph a line, the number counted into the link: anchors("a", 2) holds /a0 and /a1. The
// anchor begins three bytes into its line, behind <p>, and holds no line break, so a snippet is
// one line of output.
QByteArray anchors(const QByteArray &tag, int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += "<p><a href=\"/" + tag + QByteArray::number(i) + "\">" + tag + "</a></p>\r\n";
    return out;
}

// An archive of one record a member, as crawlers write them, and what the
// passes read of it.
struct Crawl {
    // The records as they are before compression. Tests pick them by index to work out member
    // sizes and offsets.
    QList<QByteArray> records;
    // Compresses record by record, so a record's offset in the result is the sum of the compressed
    // sizes before it.
    QByteArray gz() const
    {
        QByteArray out;
        for (const QByteArray &r : records)
            out += gzip(r);
        return out;
    }
    QByteArray plain() const { return records.join(); }
};

// Seven records whose positions matter to the tests: 2 is the plain page of a.example, 3 the gzip
// and chunked page of b.example, 6 the resource of d.example. By default the pages give 2 + 2 + 1
// = 5 anchors; the one in the SVG image is a sixth that needs --warc-all. The warcinfo, request
// and revisit records give none.
Crawl sampleCrawl()
{
    const Fields html{{"Content-Type", "text/html; charset=utf-8"}};
    Crawl c;
    c.records << warcRecord("warcinfo", "", "software: t\r\n", "application/warc-fields")
              << warcRecord("request", "http://a.example/", "GET / HTTP/1.1\r\n\r\n", "application/http; msgtype=request")
              << warcRecord("response", "http://a.example/", httpResponse(html, anchors("a", 2)))
              << warcRecord("response", "http://b.example/",
                            httpResponse({{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"},
                                          {"Transfer-Encoding", "chunked"}},
                                         chunked(gzip(anchors("b", 2)), 50)))
              << warcRecord("response", "http://c.example/img", httpResponse({{"Content-Type", "image/svg+xml"}}, anchors("c", 1)))
              << warcRecord("revisit", "http://a.example/", "HTTP/1.1 304\r\n\r\n")
              << warcRecord("resource", "http://d.example/", anchors("d", 1), "text/html");
    return c;
}

} // namespace

class TestArchiveRun : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before each test function, so a directory that could not be made fails
    // every test with its cause.
    void init() { QVERIFY(m_dir.isValid()); }
    void recordsAreInputs();
    void jsonTellsTheRecord();
    void recordsInTheirOwnEncoding();
    void compressedPagesReadAsPlain();
    void damagedArchive();
    void threadsGiveTheSameOutput();
    void largeArchiveInParts();
    void listsAndShards();
    void listErrors_data();
    void listErrors();
    void summaryAndStatus();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Lives as long as the test object. Files written by one test are still there in the next.
    QTemporaryDir m_dir;
};

void TestArchiveRun::recordsAreInputs()
{
    const Crawl crawl = sampleCrawl();
    QVERIFY(put(path("c.warc.gz"), crawl.gz()));
    QVERIFY(put(path("c.warc"), crawl.plain()));
    QVERIFY(put(path("c.warc.zst"), zstd(crawl.plain())));
    const QByteArray expected = "http://a.example/:1:<a href=\"/a0\">a</a>\n"
                                "http://a.example/:2:<a href=\"/a1\">a</a>\n"
                                "http://b.example/:1:<a href=\"/b0\">b</a>\n"
                                "http://b.example/:2:<a href=\"/b1\">b</a>\n"
                                "http://d.example/:1:<a href=\"/d0\">d</a>\n";
    // Members a record, no compression and one zstd stream are three wrappings of the same
    // records, so the output may not differ by a byte.
    for (const char *name : {"c.warc.gz", "c.warc", "c.warc.zst"}) {
        const Run r = runExtract({"-a", "-H", "-n", name}, m_dir.path());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, expected);
        QCOMPARE(r.err, QByteArray("Exported: 5   Failed: 0\n"));
    }
    // From standard input too; --warc-all takes the image's payload as well.
    const Run all = runExtract({"-a", "--warc-all", "-H"}, m_dir.path(), crawl.gz());
    QCOMPARE(all.exitCode, 0);
    QVERIFY2(all.out.contains("http://c.example/img:<a href=\"/c0\">c</a>\n"), all.out.constData());
    // The five default snippets and the image's one, a line each.
    QCOMPARE(all.out.count('\n'), 6);
}

void TestArchiveRun::jsonTellsTheRecord()
{
    const Crawl crawl = sampleCrawl();
    QVERIFY(put(path("c.warc.gz"), crawl.gz()));
    const Run r = runExtract({"-a", "--json", "c.warc.gz"}, m_dir.path());
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 6); // five snippets and the summary
    const QJsonObject b = QJsonDocument::fromJson(lines[2]).object();
    QCOMPARE(b["file"].toString(), QString("c.warc.gz"));
    QCOMPARE(b["offset"].toInt(), 3); // within the payload, decoded
    const QJsonObject warc = b["warc"].toObject();
    QCOMPARE(warc["uri"].toString(), QString("http://b.example/"));
    QCOMPARE(warc["date"].toString(), QString("2024-01-02T03:04:05Z"));
    QVERIFY(warc["id"].toString().startsWith("<urn:uuid:"));
    // The member that holds it: one range request fetches the record.
    const qint64 at = gzip(crawl.records[0]).size() + gzip(crawl.records[1]).size() + gzip(crawl.records[2]).size();
    // The offset counts compressed bytes: the three members before record 3 added up. This needs
    // the helper to give the same bytes whenever it compresses the same record.
    QCOMPARE(warc["record_offset"].toInteger(), at);
    QCOMPARE(warc["record_length"].toInteger(), gzip(crawl.records[3]).size());
    // Cutting the archive by the two reported numbers must give exactly that one member.
    QCOMPARE(crawl.gz().mid(at, warc["record_length"].toInteger()), gzip(crawl.records[3]));
}

// Each record by the reading rule, its HTTP charset the encoding it
// declares, ahead of the page's own declaration.
void TestArchiveRun::recordsInTheirOwnEncoding()
{
    // The bytes are the two characters of the text compared at the end, 93 FA and 96 7B in
    // Shift_JIS.
    const QByteArray sjis = "<a href=1>\x93\xFA\x96\x7B</a>"; // no UTF-8
    const QByteArray meta = "<meta charset=euc-kr>";
    // A charset in the header wins over the meta tag (row 2), and the meta tag counts where the
    // header has none (row 3). The label "replacement" gives windows-1252, and a page of plain
    // ASCII is reported as UTF-8 in spite of its header.
    const struct {
        QByteArray contentType;
        QByteArray body;
        const char *encoding;
    } rows[] = {
        {"text/html; charset=Shift_JIS", sjis, "Shift_JIS"},
        {"text/html; charset=\"windows-1251\"", meta + sjis, "windows-1251"},
        {"text/html", meta + sjis, "EUC-KR"},
        {"text/html; charset=replacement", sjis, "windows-1252"},
        {"text/html; charset=shift_jis", "<a href=2>ascii</a>", "UTF-8"},
    };
    QByteArray archive;
    for (const auto &row : rows)
        archive += gzip(warcRecord("response", "http://e.example/", httpResponse({{"Content-Type", row.contentType}}, row.body)));
    QVERIFY(put(path("e.warc.gz"), archive));
    const Run r = runExtract({"-a", "--json", "e.warc.gz"}, m_dir.path());
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // Each page holds one anchor, so line i belongs to row i, and the summary comes last.
    QCOMPARE(lines.size(), int(std::size(rows)) + 1);
    for (size_t i = 0; i < std::size(rows); ++i)
        QCOMPARE(QJsonDocument::fromJson(lines[int(i)]).object()["encoding"].toString(), QString(rows[i].encoding));
    // JSON output is UTF-8, so the text is converted and not the page's own bytes.
    QCOMPARE(QJsonDocument::fromJson(lines[0]).object()["text"].toString(), QString::fromUtf8("<a href=1>日本</a>"));
}

void TestArchiveRun::compressedPagesReadAsPlain()
{
    // The last anchor has no end marker. It makes the status 1 and brings a message with a
    // position, which must also agree between the forms.
    QByteArray page = anchors("x", 3000) + "<a href=\"broken\"";
    QVERIFY(put(path("p.html"), page));
    // Two gzip members split at byte 1000 are one page. Were they read as two, the line numbers
    // and offsets of the anchors behind the split would start again.
    QVERIFY(put(path("p.html.gz"), gzip(page.first(1000)) + gzip(page.mid(1000))));
    QVERIFY(put(path("p.html.zst"), zstd(page)));
    const Run plain = runExtract({"-a", "-n", "-b", "p.html"}, m_dir.path());
    QCOMPARE(plain.exitCode, 1);
    for (const char *name : {"p.html.gz", "p.html.zst"}) {
        const Run r = runExtract({"-a", "-n", "-b", name}, m_dir.path());
        QCOMPARE(r.out, plain.out);
        QCOMPARE(r.exitCode, 1);
        // The messages may differ in the input's name alone. The copy is needed because replace()
        // changes the array it is called on.
        QCOMPARE(r.err, QByteArray(plain.err).replace("p.html:", QByteArray(name) + ':'));
    }
    // Standard input has no file name, so the compression has to be told from the bytes. Its
    // messages carry another name, hence the check of the output alone.
    const Run in = runExtract({"-a", "-n", "-b"}, m_dir.path(), readAll(path("p.html.gz")));
    QCOMPARE(in.out, plain.out);
}

void TestArchiveRun::damagedArchive()
{
    const Crawl crawl = sampleCrawl();
    QByteArray damaged = gzip(crawl.records[3]);
    // A gzip member ends with four bytes of checksum and four of length, so the sixth byte from
    // the end lies in the checksum. The data still unpacks in full, and the fault shows at the
    // member's end.
    damaged[damaged.size() - 6] = char(damaged[damaged.size() - 6] ^ 1); // its checksum
    const QByteArray before = gzip(crawl.records[0]) + gzip(crawl.records[1]) + gzip(crawl.records[2]);
    // The intact record behind the damaged one must not be read: /d0 is missing from the expected
    // output. The next file on the command line still is.
    QVERIFY(put(path("d.warc.gz"), before + damaged + gzip(crawl.records[6])));
    QVERIFY(put(path("ok.html"), anchors("ok", 1)));
    const Run r = runExtract({"-a", "--no-filename", "d.warc.gz", "ok.html"}, m_dir.path());
    QCOMPARE(r.exitCode, 2);
    // The records before it keep their snippets; the run goes on.
    QCOMPARE(r.out, "<a href=\"/a0\">a</a>\n<a href=\"/a1\">a</a>\n<a href=\"/ok0\">ok</a>\n");
    // The offset is the size of the three members before the damaged one; both %1 are filled by
    // the one arg(). The 3 exported are /a0, /a1 and /ok0.
    QCOMPARE(r.err, QString("pelmora-extract: d.warc.gz: record at %1: the gzip member at %1 is damaged (wrong checksum)\n"
                            "Exported: 3   Failed: 0\n")
                        .arg(before.size())
                        .toUtf8());
    // A wrong Content-Length in a plain archive.
    QByteArray wrong = crawl.records[2];
    // Puts a digit before the length, so 250 would become 1250, and the record claims more bytes
    // than the archive has left.
    wrong.replace("Content-Length: ", "Content-Length: 1");
    QVERIFY(put(path("w.warc"), crawl.records[0] + wrong + crawl.records[6]));
    const Run w = runExtract({"-a", "w.warc"}, m_dir.path());
    QCOMPARE(w.exitCode, 2);
    // The page in the cut record holds two whole anchors, yet none of it is written.
    QCOMPARE(w.out, QByteArray());
    QVERIFY2(w.err.startsWith(QString("pelmora-extract: w.warc: record at %1: it is cut short").arg(crawl.records[0].size()).toUtf8()),
             w.err.constData());
}

// Archives over a block each are read by a thread apiece, their output
// kept on disk until their turn: the same bytes as one thread gives.
void TestArchiveRun::threadsGiveTheSameOutput()
{
    QStringList names;
    quint32 seed = 1;
    for (int a = 0; a < 4; ++a) {
        QByteArray archive;
        for (int r = 0; r < 80; ++r) {
            // 15000 bytes become 20000 characters of base64, which gzip brings back to about
            // 15000. Eighty records thus pass the 1 MiB checked below. Base64 has no '<', so the
            // filler adds no markers.
            QByteArray filler; // that does not compress, so the file is large
            for (int i = 0; i < 15000; ++i) {
                // Unsigned arithmetic wraps around, and the seed is fixed, so each run of the test
                // builds the same archives. The byte comes from bit 16 up because the low bits of
                // such a generator repeat quickly.
                seed = seed * 1103515245u + 12345u;
                filler += char(seed >> 16);
            }
            const QByteArray body = anchors(QByteArray::number(a * 100 + r), 600) + "<p>" + filler.toBase64() + "</p>";
            archive += gzip(warcRecord("response", "http://x.example/" + QByteArray::number(a) + "/" + QByteArray::number(r),
                                       httpResponse({{"Content-Type", "text/html"}}, body)));
        }
        // Takes five of the last member's eight closing bytes, so the fault is met after the
        // archive's other records have given their output.
        if (a == 2) // damaged at its end
            archive.chop(5);
        QVERIFY(archive.size() > (1 << 20));
        names << QString("a%1.warc.gz").arg(a);
        QVERIFY(put(path(names.last()), archive));
    }
    QVERIFY(put(path("small.html.gz"), gzip(anchors("s", 3))));
    names.insert(1, "small.html.gz");
    const Run one = runExtract(QStringList{"-a", "-b", "-j", "1"} + names, m_dir.path());
    QCOMPARE(one.exitCode, 2);
    QVERIFY(one.out.size() > 4 * (1 << 20));
    QVERIFY2(one.err.contains("pelmora-extract: a2.warc.gz: record at "), one.err.constData());
    const Run four = runExtract(QStringList{"-a", "-b", "-j", "4"} + names, m_dir.path());
    QCOMPARE(four.exitCode, one.exitCode);
    // Messages have to come in the order of the inputs too, not in the order in which threads
    // finish.
    QCOMPARE(four.err, one.err);
    QVERIFY(four.out == one.out);
}

// A large archive is read by several threads from guessed member starts.
// Its members are stored, not compressed, and each payload holds the bytes
// of a gzip member of a WARC record: every guess past a record's start is
// one that is no member. Damaged or not, the output is one thread's.
void TestArchiveRun::largeArchiveInParts()
{
    // A complete member with a readable record in it, so a look at its bytes alone does not show
    // that it is only payload.
    const QByteArray decoy = gzip(warcRecord("response", "http://decoy.example/", httpResponse({}, "<a href=x>d</a>")));
    QByteArray archive;
    QList<qint64> starts;
    for (int r = 0; r < 650; ++r) {
        QByteArray body;
        for (int i = 0; i < 6; ++i)
            body += anchors(QByteArray::number(r), 100) + decoy;
        // Offsets of the true members, to aim the damage and to name it in the expected message.
        starts << archive.size();
        archive += gzip(warcRecord("response", "http://x.example/" + QByteArray::number(r),
                                   httpResponse({{"Content-Type", "text/html"}}, body)),
                        0);
    }
    QVERIFY(archive.size() > (qsizetype(9) << 20));
    QByteArray damaged = archive;
    const qint64 member = starts[500];
    // Six bytes before member 501 begins is the checksum of member 500.
    damaged[starts[501] - 6] = char(damaged[starts[501] - 6] ^ 1); // its checksum
    QVERIFY(put(path("big.warc.gz"), archive));
    QVERIFY(put(path("damaged.warc.gz"), damaged));
    for (const char *name : {"big.warc.gz", "damaged.warc.gz"}) {
        const Run one = runExtract({"-a", "-H", "--json", "-j", "1", name}, m_dir.path());
        QCOMPARE(one.exitCode, name[0] == 'b' ? 0 : 2);
        const Run four = runExtract({"-a", "-H", "--json", "-j", "4", name}, m_dir.path());
        QCOMPARE(four.exitCode, one.exitCode);
        QCOMPARE(four.err, one.err);
        QVERIFY(four.out == one.out);
    }
    const Run d = runExtract({"-a", "-j", "4", "damaged.warc.gz"}, m_dir.path());
    // The 500 records before the damaged one hold six blocks of 100 anchors each, 300000 in all.
    // The decoys add none to the count.
    QCOMPARE(d.err, QString("pelmora-extract: damaged.warc.gz: record at %1: the gzip member at %1 is damaged (wrong checksum)\n"
                            "Exported: %2   Failed: 0\n")
                        .arg(member)
                        .arg(500 * 600)
                        .toUtf8());
}

void TestArchiveRun::listsAndShards()
{
    QByteArray list, list0;
    QStringList names;
    for (int i = 0; i < 7; ++i) {
        // Page 3 has the name with the break, so it goes into the NUL-ended list only and p3.html
        // does not exist.
        const QString name = i == 3 ? QString(NameWithBreak) : QString("p%1.html").arg(i);
        QVERIFY(put(path(name), anchors(QByteArray::number(i), i + 1)));
        names << name;
        if (i != 3)
            list += name.toUtf8() + '\n';
        list0 += name.toUtf8() + '\0';
    }
    QVERIFY(put(path("list"), list));
    QVERIFY(put(path("list0"), list0));
    const Run whole = runExtract({"-a", "--files0-from", "list0"}, m_dir.path());
    QCOMPARE(whole.exitCode, 0);
    // The pages hold 1 + 2 + ... + 7 = 28 anchors. Page 3 has four of them, and a break in its
    // name adds a line to each prefix, which makes 32 where the name holds one.
    QCOMPARE(whole.out.count('\n'), 28 + 4 * QByteArray(NameWithBreak).count('\n'));
    QVERIFY(whole.out.startsWith("p0.html:")); // a list means several inputs
    QVERIFY(whole.out.contains(NameWithBreak + QByteArray(":")));
    // Joined in order, the shards must give the whole output, so a shard is a run of neighbouring
    // inputs. With 10 shards for 7 inputs some are empty, and these still end with status 0.
    for (int n : {1, 3, 7, 10}) {
        QByteArray joined;
        for (int i = 0; i < n; ++i) {
            const Run shard = runExtract({"-a", "--files0-from", "list0", "--shard", QString("%1/%2").arg(i).arg(n)},
                                         m_dir.path());
            QCOMPARE(shard.exitCode, 0);
            joined += shard.out;
        }
        QCOMPARE(joined, whole.out);
    }
    // One a line, from standard input, behind the names given.
    const Run lines = runExtract({"-a", "--files-from", "-", "p3.html"}, m_dir.path(), list);
    QCOMPARE(lines.exitCode, 2); // p3.html is not there
    // The line list lacks page 3, so its four snippets, /30 to /33, are taken out of the whole
    // output.
    QByteArray expected = whole.out;
    for (int k = 0; k < 4; ++k)
        expected.replace(NameWithBreak + QByteArray(":<a href=\"/3") + QByteArray::number(k) + "\">3</a>\n", "");
    QCOMPARE(lines.out, expected);
    QVERIFY(lines.err.startsWith("pelmora-extract: p3.html: "));
}

void TestArchiveRun::listErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("no list") << QStringList{"-a", "--files-from", "missing"}
                             << QByteArray("pelmora-extract: cannot read the list missing: ");
    QTest::newRow("both lists") << QStringList{"-a", "--files-from", "x", "--files0-from", "y"}
                                << QByteArray("pelmora-extract: --files-from and --files0-from cannot be given together");
    QTest::newRow("standard input twice") << QStringList{"-a", "--files-from", "-", "-"}
                                          << QByteArray("pelmora-extract: standard input cannot be both the list and an input");
    // Shards count from 0, so 3/3 is already past the last one. The others have a sign, a missing
    // or extra part, no number, or a count of zero.
    for (const char *shard : {"3/3", "-1/2", "1", "a/b", "0/0", "1/2/3"})
        QTest::addRow("shard %s", shard) << QStringList{"-a", "--shard", shard}
                                         << QByteArray("pelmora-extract: option '--shard' needs I/N with 0 <= I < N");
}

void TestArchiveRun::listErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, error);
    const Run r = runExtract(args, m_dir.path());
    QCOMPARE(r.exitCode, 2);
    // Only the start is compared, since the reason for an unreadable list follows in the system's
    // words.
    QVERIFY2(r.err.startsWith(error), r.err.constData());
    QCOMPARE(r.out, QByteArray());
}

void TestArchiveRun::summaryAndStatus()
{
    QVERIFY(put(path("good.html"), anchors("g", 2)));
    QVERIFY(put(path("broken.html"), "<a href=\"x\">"));
    const Crawl crawl = sampleCrawl();
    QVERIFY(put(path("c.warc.gz"), crawl.gz()));
    // The last 20 bytes belong to the last member, so the records before it are whole: this
    // archive gives 4 anchors from 2 pages.
    QVERIFY(put(path("cut.warc.gz"), crawl.gz().chopped(20)));
    struct Case {
        QStringList files;
        QStringList extra;
        int status;
        QJsonObject summary;
    };
    // A plain page counts as one record. In the third case c.warc.gz gives 3 records and 5
    // snippets, the cut one 2 and 4, so 5 and 9. --broken-ok turns status 1 into 0 but leaves the
    // 2 of unreadable inputs.
    const QList<Case> cases{
        {{"good.html", "broken.html"}, {}, 1,
         {{"inputs", 2}, {"unreadable", QJsonArray()}, {"records", 2}, {"exported", 2}, {"failed", 0}, {"broken", 1}}},
        {{"good.html", "broken.html"}, {"--broken-ok"}, 0,
         {{"inputs", 2}, {"unreadable", QJsonArray()}, {"records", 2}, {"exported", 2}, {"failed", 0}, {"broken", 1}}},
        {{"c.warc.gz", "missing.html", "cut.warc.gz"}, {"--broken-ok"}, 2,
         {{"inputs", 3}, {"unreadable", QJsonArray{"missing.html", "cut.warc.gz"}}, {"records", 5}, {"exported", 9},
          {"failed", 0}, {"broken", 0}}},
    };
    for (const Case &c : cases) {
        // A summary left by the case before could otherwise pass for this one's.
        QFile::remove(path("s.json"));
        const Run r = runExtract(QStringList{"-a", "-q", "-o", "out", "--summary", "s.json"} + c.extra + c.files, m_dir.path());
        QCOMPARE(r.exitCode, c.status);
        QJsonObject summary = QJsonDocument::fromJson(readAll(path("s.json"))).object();
        // take() removes the version, so the rest can be compared as a whole.
        QCOMPARE(summary.take("version").toString(), QString(PELMORA_VERSION));
        QCOMPARE(summary, c.summary);
    }
    // An output that cannot be written leaves no summary.
    QFile::remove(path("s.json"));
    const Run r = runExtract({"-a", "-o", path("no/such/dir/out"), "--summary", "s.json", "good.html"}, m_dir.path());
    QCOMPARE(r.exitCode, 2);
    QVERIFY(!QFile::exists(path("s.json")));
}

// Needs no display: the program runs on a core application. The include below brings in the
// meta-object code that a Q_OBJECT class in a source file needs.
QTEST_GUILESS_MAIN(TestArchiveRun)
#include "test_archive.moc"
