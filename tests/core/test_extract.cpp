/*
 * Checks marker-pair extraction by comparing independent ways to the same answer. Each text is
 * encoded in the kinds of code unit that can hold it, then searched as a whole buffer, and that
 * result is held against listed expectations in the table test or a slow code point search in the
 * random test. The same bytes then go through the streaming pass in small windows, and byte texts
 * with plain CR LF breaks are searched again with lone LFs. Offsets and sizes in results count
 * code units of the kind, while lengths count UTF-16 units, so the tests convert between them
 * through encode and unitSize.
 */
#include "core/cp1252.h"
#include "core/extract.h"
#include "core/markers.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cstring>
#include <optional>

using namespace pelmora;

namespace {

// The values index KindNames and pass through an int column of the test table, so both lists must
// keep the same order.
enum Kind { Utf16, Utf8, Cp1252 };
const char *const KindNames[] = {"utf-16", "utf-8", "windows-1252"};

// The text in the given code units, or nothing if it cannot be written so.
std::optional<QByteArray> encode(const QString &text, Kind kind)
{
    // This kind gives a value for any text, so only the windows-1252 branch can cause a row or
    // round to be skipped.
    if (kind == Utf8)
        return text.toUtf8();
    // Copies the units in the machine's own byte order, which is what run and decode assume when
    // they cast the bytes back.
    if (kind == Utf16)
        return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QByteArray out;
    for (QChar c : text) {
        // Searches the decoding table backwards: the position where a character is found is its
        // byte. A single character without an entry rejects the whole text. An empty text gives an
        // empty array, not nothing, so it is still tested in this kind.
        const auto &t = Windows1252Chars;
        const auto it = std::find(t.begin(), t.end(), c.unicode());
        if (it == t.end())
            return std::nullopt;
        out += char(it - t.begin());
    }
    return out;
}

// Bytes per code unit. Multiplying an offset or size from a result by this gives bytes, and
// dividing an encoded size by it gives units.
qsizetype unitSize(Kind kind)
{
    return kind == Utf16 ? 2 : 1;
}

QString decode(QByteArrayView bytes, Kind kind)
{
    if (kind == Utf8)
        return QString::fromUtf8(bytes);
    if (kind == Utf16)
        return QString(reinterpret_cast<const QChar *>(bytes.data()), bytes.size() / 2);
    QString out;
    for (char b : bytes)
        out += QChar(Windows1252Chars[uchar(b)]);
    return out;
}

// Picks the overload for the kind. The UTF-16 view takes a count of units, hence the halved byte
// size, while the byte kinds pass their size as it is.
PassResult run(Kind kind, const QByteArray &encoded, const QString &start, const QString &end)
{
    if (kind == Utf16)
        return extractTags(QStringView(reinterpret_cast<const char16_t *>(encoded.constData()),
                                       encoded.size() / 2),
                           start, end);
    return extractTags(QByteArrayView(encoded), kind == Utf8 ? ByteUnits::Utf8 : ByteUnits::Windows1252,
                       start, end);
}

// The same pass fed in windows that grow by `block` units at a time, each
// beginning where the pass asked; every copied snippet's units must be the
// text's own.
PassResult streamed(Kind kind, const QByteArray &encoded, const QString &start, const QString &end,
                    qsizetype block, bool *unitsRight)
{
    const StreamUnits units = kind == Utf16 ? StreamUnits::Utf16 : kind == Utf8 ? StreamUnits::Utf8
                                                                                : StreamUnits::Windows1252;
    StreamingPass pass(units, start, end);
    const qsizetype u = unitSize(kind);
    const qint64 total = encoded.size() / u;
    PassResult r;
    *unitsRight = true;
    // Both positions count units from the start of the text: keep is where the next window begins,
    // as the pass last asked, and readTo is where it ends. The window grows when the pass keeps
    // units back, for instance in the middle of a snippet.
    qint64 keep = 0;
    qint64 readTo = 0;
    while (!pass.done()) {
        // Capped at the text's end, so 20 units in blocks of 7 are read up to 7, 14 and 20. The
        // block must be positive, or the end would never be reached and the last-window flag never
        // set.
        readTo = std::min(total, readTo + block);
        const char *at = encoded.constData() + keep * u;
        // The flag tells the pass that no more units follow. An empty text has it set on its first
        // feed, with a window of zero units.
        keep = pass.feed(at, keep, qsizetype(readTo - keep), readTo == total,
                         [&](const Snippet &s, const void *data) {
                             r.snippets.push_back(s);
                             // Offsets count from the start of the text, not of the window, so the
                             // units can be compared with the full encoding. A null pointer brings
                             // no units and is not compared.
                             if (data && std::memcmp(data, encoded.constData() + s.offset * u, size_t(s.size * u)))
                                 *unitsRight = false;
                         });
    }
    PassResult counts = pass.result();
    // The counts come from the pass, but the snippets are those handed to the callback, so later
    // comparisons check what a consumer would receive.
    counts.snippets = std::move(r.snippets);
    return counts;
}

bool holdsLineBreak(const QString &s)
{
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'));
}

// The pass over a byte text whose breaks are all CR LF, run again on the
// text with lone LF breaks, must give the same result: the
// same snippets with the same lengths and lines, and offsets and sizes short
// by the CRs left out.
void checkLoneLf(Kind kind, const QByteArray &crlfText, const QString &start, const QString &end,
                 const PassResult &want)
{
    QByteArray lfText = crlfText;
    lfText.replace("\r\n", "\n");
    const ByteUnits units = kind == Utf8 ? ByteUnits::Utf8 : ByteUnits::Windows1252;
    const PassResult got = extractTags(QByteArrayView(lfText), units, start, end);
    // Maps an offset in the LF text to the CR LF text by adding one for each break before it. In
    // a, LF, b the letter b is at 2 with one break before it, which gives 3, its place in a, CR,
    // LF, b.
    const auto inCrlf = [&lfText](qsizetype offset) { return offset + lfText.first(offset).count('\n'); };

    QCOMPARE(got.snippets.size(), want.snippets.size());
    for (size_t i = 0; i < want.snippets.size(); ++i) {
        const Snippet &g = got.snippets[i];
        const Snippet &w = want.snippets[i];
        QCOMPARE(inCrlf(g.offset), w.offset);
        // Mapping both ends and subtracting adds one unit for each break inside the snippet only.
        QCOMPARE(inCrlf(g.offset + g.size) - inCrlf(g.offset), w.size);
        // Equal lengths mean that a lone LF counts two toward the limit. An anchor of 4092 units
        // with 1019 CR LF breaks has 3073 units with lone LFs, yet still has length 4092 and still
        // fails.
        QCOMPARE(g.length, w.length);
        QCOMPARE(g.line, w.line);
    }
    QCOMPARE(got.exported, want.exported);
    QCOMPARE(got.failed, want.failed);
    QCOMPARE(got.brokenTag, want.brokenTag);
    QCOMPARE(got.brokenLine, want.brokenLine);
    if (want.brokenTag)
        QCOMPARE(inCrlf(got.brokenOffset), want.brokenOffset);
}

// Whether checkLoneLf applies: bytes, markers without breaks, and a text
// whose breaks are all CR LF.
bool loneLfApplies(Kind kind, const QByteArray &text, const QString &start, const QString &end)
{
    // Each pair holds one CR and one LF, so equal counts leave no lone CR or LF. A text without
    // breaks also qualifies, with zero of each. Markers with breaks are excluded because they
    // would no longer match once the CRs are gone.
    const qsizetype pairs = text.count("\r\n");
    return kind != Utf16 && !holdsLineBreak(start) && !holdsLineBreak(end) && text.count('\r') == pairs
           && text.count('\n') == pairs;
}

// An anchor of exactly `length` UTF-16 units, its text made of `filler`.
QString anchorOfLength(int length, const QString &filler)
{
    const QString head = QStringLiteral("<a href=\"x\">");
    const QString tail = QStringLiteral("</a>");
    QString body;
    // Head and tail take 16 units. For 4091 with a two-unit filler, 4075 remain: 2037 fillers make
    // 4074 and one dot fills the last unit. Whole fillers only, so a surrogate pair or a CR LF is
    // never cut. A length under 16 would still give 16 units.
    while (head.size() + body.size() + filler.size() + tail.size() <= length)
        body += filler;
    while (head.size() + body.size() + tail.size() < length)
        body += QLatin1Char('.');
    return head + body + tail;
}

// A plain reading of the rules, on code points: the oracle for the fast paths.
struct NaiveSnippet {
    QString text;
    qsizetype line;
};
// What the oracle found. Too long snippets stay in the list and are also counted in failed, and
// brokenAt stays -1 unless a start marker has no end marker.
struct NaivePass {
    QList<NaiveSnippet> snippets;
    int failed = 0;
    qsizetype brokenAt = -1; // UTF-16 offset
};

NaivePass naivePass(const QString &text, const QString &start, const QString &end)
{
    const QList<uint> cps = text.toUcs4();
    // One entry more than there are code points, so that a snippet ending the text can still look
    // up its stop. For x, an emoji and y the entries are 0, 1, 3 and 4.
    QList<qsizetype> at; // UTF-16 offset of each code point, and of the end
    qsizetype off = 0;
    for (uint c : cps) {
        at << off;
        off += QChar::requiresSurrogates(c) ? 2 : 1;
    }
    at << off;
    // Folding maps one code point to one code point, so an index here is also an index into the
    // offsets above.
    QList<uint> folded;
    for (uint c : cps)
        folded << QChar::toCaseFolded(char32_t(c));
    const auto foldAll = [](const QString &s) {
        QList<uint> f;
        for (uint c : s.toUcs4())
            f << QChar::toCaseFolded(char32_t(c));
        return f;
    };
    const QList<uint> fs = foldAll(start), fe = foldAll(end);
    const auto find = [&](const QList<uint> &m, qsizetype from) -> qsizetype {
        // An empty marker is never found: as a start it yields nothing at all, as an end it leaves
        // the first start marker broken.
        if (m.isEmpty())
            return -1;
        for (qsizetype i = from; i + m.size() <= folded.size(); ++i)
            if (std::equal(m.begin(), m.end(), folded.begin() + i))
                return i;
        return -1;
    };
    NaivePass r;
    qsizetype p = 0;
    for (;;) {
        const qsizetype s = find(fs, p);
        if (s < 0)
            break;
        // The search for the end begins at the start marker itself, not behind it, so the two may
        // overlap or be the same characters.
        const qsizetype e = find(fe, s);
        if (e < 0) {
            // No later start marker could find an end either, so the scan stops and only this
            // first one is reported.
            r.brokenAt = at[s];
            break;
        }
        const qsizetype stop = e + fe.size();
        const QString snippet = text.mid(at[s], at[stop] - at[s]);
        // Lines count from zero, by the LFs before the snippet.
        r.snippets << NaiveSnippet{snippet, text.left(at[s]).count(QLatin1Char('\n'))};
        r.failed += snippet.size() > MaxSnippetLength;
        // Goes on right behind the end marker, even if that is still inside the start marker just
        // matched.
        p = std::max(stop, s + 1);
    }
    return r;
}

} // namespace

// Qt Test runs the private slots as tests and ties pass_data to pass by name, so renaming one
// without the other would leave pass without its rows.
class TestExtract : public QObject {
    Q_OBJECT

private slots:
    void pass_data();
    void pass();
    void matchesNaiveSearch();
    void caseFoldsOfQt();
    void fixedPairs();
};

// Each case runs on every kind of code unit that can hold its text. Expected
// snippets are listed in order (too long ones too, which count as failed); each
// is looked for at its first occurrence behind the one before.
void TestExtract::pass_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("snippets");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("brokenAt"); // character offset of a broken start marker, or -1

    const auto add = [](const char *name, const QString &text, const QString &start, const QString &end,
                        const QStringList &snippets, int failed = 0, int brokenAt = -1) {
        for (Kind kind : {Utf16, Utf8, Cp1252}) {
            // Kinds that cannot hold the text get no row, which is why pass may use the encoded
            // value without a check.
            if (!encode(text, kind))
                continue;
            // The values must follow the order and types of the columns added above.
            QTest::addRow("%s (%s)", name, KindNames[kind])
                << int(kind) << text << start << end << snippets << failed << brokenAt;
        }
    };
    const QString a = QStringLiteral("<a href");
    const QString ae = QStringLiteral("</a>");
    const QString img = QStringLiteral("<img");
    const QString gt = QStringLiteral(">");

    add("empty text", QString(), a, ae, {});
    add("no start marker", "<p>plain</p>\r\n<img src=x>", a, ae, {});
    add("adjacent anchors", R"(<a href="1">x</a><a href="2">y</a>)", a, ae,
        {R"(<a href="1">x</a>)", R"(<a href="2">y</a>)"});
    add("images back to back", "<img a><img b><img c>", img, gt, {"<img a>", "<img b>", "<img c>"});
    add("capitals copied as they are", R"(<p><A HREF="X">Big</A> <a HrEf="y">mixed</A>)", a, ae,
        {R"(<A HREF="X">Big</A>)", R"(<a HrEf="y">mixed</A>)"});
    // None of these holds the start marker unit for unit, and blanks and breaks are not treated as
    // equal, so there is neither a snippet nor a broken tag.
    add("not an exact marker", "<a  href=1>two blanks</a> <a\r\nhref=2>break</a> <a id=3 href=4>x</a>", a,
        ae, {});
    // The first end marker closes the outer anchor. The inner start is already consumed, and the
    // rest has no start marker left.
    add("nested anchors", R"(<a href="o">1<a href="i">2</a>3</a>)", a, ae, {R"(<a href="o">1<a href="i">2</a>)"});
    add("snippet across a line break", "<a href=1>one\r\ntwo</a>\r\n<a href=2>x</a>", a, ae,
        {"<a href=1>one\r\ntwo</a>", "<a href=2>x</a>"});
    add("image bracket inside quotes", R"(<img alt="a>b" src="c">)", img, gt, {R"(<img alt="a>)"});
    add("snippet ends the text", "text <img src=1>", img, gt, {"<img src=1>"});
    // Two start markers lack an end, and the one reported is the first, at 0.
    add("no end marker at all", "<img a>\r\n<img b>\r\n", img, "/>", {}, 0, 0);
    const QString broken = QStringLiteral("<img a>\r\n\r\n<img b> x <img c \r\n<img d>");
    add("broken tag after snippets", broken, img, "b>", {"<img a>\r\n\r\n<img b>"}, 0,
        broken.indexOf("<img c"));
    add("empty start marker", "abc <x>", QString(), gt, {});
    // The start marker at 3 is found but can have no end, so it counts as broken, unlike the row
    // above where nothing is ever started.
    add("empty end marker", "ab <x> <x>", "<x", QString(), {}, 0, 3);
    // Each marker serves as its own end, giving three snippets rather than pairs of markers.
    add("equal markers", "x<b>y<b><b>", "<b>", "<b>", {"<b>", "<b>", "<b>"});
    // The end marker begins at the b within the start marker, so the snippet is just the four
    // characters up to the bracket.
    add("end marker inside the start marker", "<ab> <ab>", "<ab", "b>", {"<ab>", "<ab>"});

    // The limit counts UTF-16 units: é is one, € one (three UTF-8 bytes), an
    // emoji two (four bytes).
    const QString latin = QString::fromUtf8("é€");
    // The failed anchor keeps its place between the two copied ones, which shows that one snippet
    // over the limit does not stop the scan.
    add("4091 copied, 4092 failed, scan goes on",
        anchorOfLength(4091, latin) + " " + anchorOfLength(4092, latin) + anchorOfLength(30, latin), a, ae,
        {anchorOfLength(4091, latin), anchorOfLength(4092, latin), anchorOfLength(30, latin)}, 1);
    add("line breaks count two toward the limit",
        anchorOfLength(4091, "ab\r\n") + "\r\n" + anchorOfLength(4092, "ab\r\n"), a, ae,
        {anchorOfLength(4091, "ab\r\n"), anchorOfLength(4092, "ab\r\n")}, 1);
    const QString emoji = QString::fromUtf8("😀");
    add("limit with surrogate pairs",
        anchorOfLength(4091, emoji) + "\r\n" + anchorOfLength(4092, emoji) + "\r\n" + anchorOfLength(4092, latin),
        a, ae, {anchorOfLength(4091, emoji), anchorOfLength(4092, emoji), anchorOfLength(4092, latin)}, 2);

    // Characters match when their case folds are equal, also across scripts
    // of units: KELVIN SIGN and LONG S fold to ASCII letters.
    add("kelvin sign", QString::fromUtf8("<\u212A>1</k> <K>2</\u212A> <k>3</K>"), "<k>", "</k>",
        {QString::fromUtf8("<\u212A>1</k>"), QString::fromUtf8("<K>2</\u212A>"), "<k>3</K>"});
    add("kelvin sign in the marker", "<k>1</k>", QString::fromUtf8("<\u212A>"), QString::fromUtf8("</\u212A>"),
        {"<k>1</k>"});
    add("letter first, kelvin sign", QString::fromUtf8("KELVIN \u212Aelvin kElViN"), "kel", "vin",
        {"KELVIN", QString::fromUtf8("\u212Aelvin"), "kElViN"});
    add("long s", QString::fromUtf8("<\u017Fpan>x</Span>"), "<span", "</span>",
        {QString::fromUtf8("<\u017Fpan>x</Span>")});
    add("non-ASCII letter markers", QString::fromUtf8("ÄRGER groß, Ärger Maß; ŠKODA x škoda x"),
        QString::fromUtf8("ärger"), QString::fromUtf8("SS"), {}, 0, 0); // simple folding: ß is not ss
    add("non-ASCII letters", QString::fromUtf8("ÄRGER groß, Ärger Maß; ŠKODA x škoda x"),
        QString::fromUtf8("ärger"), QString::fromUtf8("ß"),
        {QString::fromUtf8("ÄRGER groß"), QString::fromUtf8("Ärger Maß")});
    add("letters of the 1252 high half", QString::fromUtf8("ŠKODA x škoda x Ÿ ÿ"), QString::fromUtf8("šk"),
        "x", {QString::fromUtf8("ŠKODA x"), QString::fromUtf8("škoda x")});
    add("non-ASCII punctuation", QString::fromUtf8("a «b» 5 €. «C\r\nd» \u0081x\u0081y"),
        QString::fromUtf8("«"), QString::fromUtf8("»"),
        {QString::fromUtf8("«b»"), QString::fromUtf8("«C\r\nd»")});
    add("euro sign and an undefined 1252 byte", QString::fromUtf8("5 €. 10 €. \u0081x\u0081y"),
        QString::fromUtf8("€"), ".", {QString::fromUtf8("€."), QString::fromUtf8("€.")});
    add("undefined 1252 byte as marker", QString::fromUtf8("\u0081x\u0081y"), QString::fromUtf8("\u0081"),
        "y", {QString::fromUtf8("\u0081x\u0081y")});
    add("capital sharp s", QString::fromUtf8("STRAẞE"), QString::fromUtf8("straß"), "e",
        {QString::fromUtf8("STRAẞE")});
    // The first match is the other case of the letter, at 1. The second has no y behind it and is
    // broken at UTF-16 offset 5, though only four code points come before it.
    add("supplementary letters", QString::fromUtf8("x\U00010400y \U00010428z 😀"),
        QString::fromUtf8("\U00010428"), "Y", {QString::fromUtf8("\U00010400y")}, 0,
        QString::fromUtf8("x\U00010400y ").size());
    // Markers too long for the probes: a linear search, also where the end
    // marker lies inside the start marker and the scan moves on one unit.
    const QString ys = QString(1000, u'y');
    // The start needs 1000 letters on both sides of the x, so it first fits at 2000. The end is
    // the x at 3000, which makes 1000 letters plus the x.
    add("long periodic marker", QString(3000, u'y') + "x" + QString(3000, u'Y'), ys + "x" + ys, "x",
        {QString(2000 - 1000, u'y') + "x"});
    // Each match consumes one letter, so the start moves on by one. With 200 letters, the
    // 50-letter start fits at 0 to 150, which is 151 times.
    add("long marker, end inside it", QString(200, u'y'), QString(50, u'y'), "y", QStringList(151, "y"));
    // The first run has nine repeats and breaks off at the c. The scan must then still find the
    // ten repeats behind it.
    add("long marker, overlapping tries", QString("ab").repeated(9) + "ac <" + QString("AB").repeated(10) + ">",
        QString("ab").repeated(10), ">", {QString("AB").repeated(10) + ">"});
    add("long marker with folds", QString::fromUtf8("x <\u212Aelvin-\u017Fign-long-marker> <kelvin-sign-long-marker>"),
        "<kelvin-sign-long-marker", ">",
        {QString::fromUtf8("<\u212Aelvin-\u017Fign-long-marker>"), "<kelvin-sign-long-marker>"});
    // A marker longer than the text is never found (nor built).
    add("a start marker longer than the text", "<x y", "<x" + QString(5000, u'y'), ">", {});
    add("an end marker longer than the text", "<x y", "<x", QString(5000, u'y'), {}, 0, 0);
    add("markers as long as the text", "<x y", "<x y", "<X Y", {"<x y"});
    // The text's first character is stored as the units D801 and DC00, so the marker equals its
    // second half and a search by bare units would wrongly match.
    add("half a surrogate pair is no character", QString::fromUtf8("\U00010400x"), QString(QChar(0xDC00)),
        "x", {});
}

void TestExtract::pass()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QStringList, snippets);
    QFETCH(int, failed);
    QFETCH(int, brokenAt);

    const Kind k = Kind(kind);
    const QByteArray encoded = *encode(text, k);
    const PassResult result = run(k, encoded, start, end);

    QStringList found;
    for (const Snippet &s : result.snippets)
        found << decode(QByteArrayView(encoded).sliced(s.offset * unitSize(k), s.size * unitSize(k)), k);
    // A failed comparison leaves the function, so the loop below can index the results by the
    // expected list.
    QCOMPARE(found, snippets);
    QCOMPARE(result.failed, failed);
    QCOMPARE(result.exported, snippets.size() - failed);

    qsizetype from = 0;
    for (int i = 0; i < snippets.size(); ++i) {
        const Snippet &s = result.snippets[i];
        const qsizetype at = text.indexOf(snippets[i], from);
        from = at + snippets[i].size();
        // Encoding the text before the snippet gives its offset in this kind. In the euro row the
        // second match has index 8, which is unit 8 in UTF-16 and windows-1252 but 10 in UTF-8,
        // where the earlier euro sign takes two bytes more.
        QCOMPARE(s.offset, encode(text.left(at), k)->size() / unitSize(k));
        QCOMPARE(s.length, snippets[i].size());
        QCOMPARE(s.line, text.left(at).count(QLatin1Char('\n')));
        QCOMPARE(s.copied(), s.length <= MaxSnippetLength);
    }

    QCOMPARE(result.brokenTag, brokenAt >= 0);
    if (brokenAt >= 0) {
        QCOMPARE(result.brokenOffset, encode(text.left(brokenAt), k)->size() / unitSize(k));
        QCOMPARE(result.brokenLine, text.left(brokenAt).count(QLatin1Char('\n')));
    }

    if (loneLfApplies(k, encoded, start, end))
        checkLoneLf(k, encoded, start, end, result);

    // Blocks of one unit put a window end between any two units, also inside markers, multi-byte
    // characters and CR LF. The larger blocks cover windows that hold several matches or parts of
    // them.
    for (qsizetype block : {1, 7, 64}) {
        bool unitsRight = false;
        const PassResult s = streamed(k, encoded, start, end, block, &unitsRight);
        QVERIFY(unitsRight);
        QCOMPARE(s.snippets.size(), result.snippets.size());
        for (size_t i = 0; i < s.snippets.size(); ++i) {
            QCOMPARE(s.snippets[i].offset, result.snippets[i].offset);
            QCOMPARE(s.snippets[i].size, result.snippets[i].size);
            QCOMPARE(s.snippets[i].length, result.snippets[i].length);
            QCOMPARE(s.snippets[i].line, result.snippets[i].line);
        }
        QCOMPARE(s.exported, result.exported);
        QCOMPARE(s.failed, result.failed);
        QCOMPARE(s.brokenOffset, result.brokenOffset);
        QCOMPARE(s.brokenLine, result.brokenLine);
    }
}

// Random texts of characters that stress the fast paths (folds into ASCII,
// surrogate pairs, line breaks, 1252 high-half letters) against the oracle.
void TestExtract::matchesNaiveSearch()
{
    // The repeated bracket makes marker beginnings more frequent, so that random texts produce
    // near misses as well as matches.
    const QStringList pieces = {"<", "<", "<", ">", "a", "A", " ", "href", "</a>", "<a href", "k", "K",
                                QString::fromUtf8("\u212A"), "s", QString::fromUtf8("\u017F"), "\r\n",
                                QString::fromUtf8("é"), QString::fromUtf8("É"), QString::fromUtf8("€"),
                                QString::fromUtf8("Š"), QString::fromUtf8("š"), QString::fromUtf8("😀"),
                                QString::fromUtf8("\U00010400"), QString::fromUtf8("\U00010428"), "x", "/"};
    const QStringList markers = {"<a href", "</a>", "<", ">", "a", "<a", "k>", "<s", "sk", "xx", "é<",
                                 QString::fromUtf8("Š"), QString::fromUtf8("😀"), QString::fromUtf8("\U00010428>"),
                                 "\r\n<", QString::fromUtf8("\u212A<"), "ref</a", QString(),
                                 "<a href</a><a href</a><a href", QString::fromUtf8("kk\u212Ak<<k<k<k<k<k<k<k<k"),
                                 "</a></a></a></a></a>"};
    // The fixed seed gives the same texts on each run, so a round number in a failure message can
    // be reproduced.
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int n = int(rng.bounded(200));
        for (int i = 0; i < n; ++i)
            text += pieces[rng.bounded(int(pieces.size()))];
        const QString start = markers[rng.bounded(int(markers.size()))];
        const QString end = markers[rng.bounded(int(markers.size()))];
        const NaivePass want = naivePass(text, start, end);
        for (Kind kind : {Utf16, Utf8, Cp1252}) {
            const std::optional<QByteArray> encoded = encode(text, kind);
            if (!encoded)
                continue;
            const PassResult got = run(kind, *encoded, start, end);
            const QByteArray where = QStringLiteral("round %1 (%2): \"%3\" from \"%4\" to \"%5\"")
                                         .arg(round).arg(KindNames[kind], text, start, end).toUtf8();
            QVERIFY2(got.snippets.size() == size_t(want.snippets.size()), where);
            for (int i = 0; i < want.snippets.size(); ++i) {
                const Snippet &s = got.snippets[i];
                const QByteArrayView bytes = QByteArrayView(*encoded).sliced(s.offset * unitSize(kind),
                                                                             s.size * unitSize(kind));
                QVERIFY2(decode(bytes, kind) == want.snippets[i].text, where);
                QVERIFY2(s.length == want.snippets[i].text.size(), where);
                QVERIFY2(s.line == want.snippets[i].line, where);
            }
            QVERIFY2(got.failed == want.failed, where);
            QVERIFY2(got.brokenTag == (want.brokenAt >= 0), where);
            if (want.brokenAt >= 0)
                QVERIFY2(got.brokenOffset == encode(text.left(want.brokenAt), kind)->size() / unitSize(kind),
                         where);
            bool unitsRight = false;
            // Block sizes cycle from 1 to 13 with the round, so window ends fall at varying
            // places.
            const PassResult s = streamed(kind, *encoded, start, end, 1 + round % 13, &unitsRight);
            QVERIFY2(unitsRight, where);
            QVERIFY2(s.snippets.size() == got.snippets.size() && s.failed == got.failed
                         && s.brokenOffset == got.brokenOffset && s.brokenLine == got.brokenLine,
                     where);
            for (size_t i = 0; i < s.snippets.size(); ++i)
                QVERIFY2(s.snippets[i].offset == got.snippets[i].offset && s.snippets[i].size == got.snippets[i].size
                             && s.snippets[i].length == got.snippets[i].length
                             && s.snippets[i].line == got.snippets[i].line,
                         where);
            if (loneLfApplies(kind, *encoded, start, end)) {
                checkLoneLf(kind, *encoded, start, end, got);
                // A failed comparison inside the helper returns from the helper only. Checking
                // here stops the test and adds the round and its text to the report.
                if (QTest::currentTestFailed())
                    QFAIL(where);
            }
        }
    }
}

// The search relies on these facts of Qt's Unicode tables: outside ASCII only
// KELVIN SIGN and LONG S fold into ASCII, and nothing past plane 1 folds.
void TestExtract::caseFoldsOfQt()
{
    QList<uint> intoAscii;
    QList<uint> pastPlane1;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        const char32_t f = QChar::toCaseFolded(c);
        if (f < 0x80)
            intoAscii << c;
        if (f != c && c >= 0x20000)
            pastPlane1 << c;
    }
    // Code points are visited in ascending order, so the expected list must be sorted. A Qt
    // version with other folds would fail here and name the code points concerned.
    QCOMPARE(intoAscii, (QList<uint>{0x017F, 0x212A}));
    QCOMPARE(pastPlane1, QList<uint>());
}

void TestExtract::fixedPairs()
{
    // Rows only without attributes; list items and cells with them too.
    const QString page = QStringLiteral("<ul><li class=a>1</li><LI>2</li></ul><link rel=x></li>\r\n"
                                        "<table><tr class=h><td>a</td></tr><tr><TD id=b>c</td></tr></table>");
    // Counts exported snippets only, so a start marker without an end does not show in these
    // numbers.
    const auto count = [&](FixedPass pass) {
        const MarkerPair &pair = fixedPair(pass);
        return extractTags(page, pair.start, pair.end).exported;
    };
    // The third item is the link tag together with the stray closing tag: a start marker is
    // matched as plain text, with no regard to where the tag name ends.
    QCOMPARE(count(FixedPass::ListItems), 3);
    // The row with a class attribute does not match, so only the second row counts.
    QCOMPARE(count(FixedPass::Rows), 1);
    QCOMPARE(count(FixedPass::Cells), 2);
    QCOMPARE(count(FixedPass::Anchors), 0);
    QCOMPARE(count(FixedPass::Images), 0);
}

// Provides main without creating an application object, so tests added here cannot rely on one.
// The moc output is included below because the Q_OBJECT class is declared in a source file, not in
// a header.
QTEST_APPLESS_MAIN(TestExtract)
#include "test_extract.moc"
