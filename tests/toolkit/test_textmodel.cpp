/*
 * Checks TextModel against plain reference answers. Data rows feed it normalization cases and
 * single edits, while a seeded random run applies the same edits to a model and to a QString. Most
 * tests end in agrees(), which compares length, text, paragraph bounds and the paragraph of each
 * position with values recomputed by startsOf(). The expected string has to be normalized already,
 * because startsOf() takes only CR LF as a break.
 */
#include "toolkit/textmodel.h"

#include <QRandomGenerator>
#include <QTest>

using tk::TextModel;

namespace {

// Paragraph starts of a CR LF text, the slow way.
std::vector<int> startsOf(const QString &text)
{
    // Even an empty text has one paragraph, starting at 0; "a\r\nb" gives {0, 3}.
    std::vector<int> starts{0};
    for (int i = 0; i + 1 < text.size(); ++i)
        if (text[i] == u'\r' && text[i + 1] == u'\n')
            starts.push_back(i + 2);
    return starts;
}

// The model agrees with `expected` in every way it can be asked.
bool agrees(const TextModel &m, const QString &expected)
{
    if (m.length() != expected.size() || m.mid(0, m.length()) != expected)
        return false;
    const std::vector<int> starts = startsOf(expected);
    if (m.paragraphCount() != int(starts.size()))
        return false;
    for (int p = 0; p < m.paragraphCount(); ++p) {
        // The break belongs to neither paragraph's length: in "a\r\nb" paragraph 0 ends at 3 - 2 =
        // 1, and the last one runs to the end of the text.
        const int end = p + 1 < m.paragraphCount() ? starts[p + 1] - 2 : int(expected.size());
        if (m.paragraphStart(p) != starts[p] || m.paragraphLength(p) != end - starts[p])
            return false;
    }
    for (int pos = 0; pos <= expected.size(); ++pos) {
        // The first start beyond pos is one paragraph too far, hence the - 1. A position between
        // CR and LF still counts to the paragraph before the break: pos 2 in "a\r\nb" gives 0.
        const int p = int(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
        if (m.paragraphOf(pos) != p)
            return false;
    }
    // Asked last because text() moves the gap; the checks above see it where the last edit left
    // it.
    return m.text() == expected;
}

} // namespace

class TestTextModel : public QObject {
    Q_OBJECT
private slots:
    void normalizes_data();
    void normalizes();
    void edits_data();
    void edits();
    void randomEditsAgree();
    void textIsSharedUntilTheNextEdit();
    void snap();
};

void TestTextModel::normalizes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("crlf kept") << "a\r\nb" << "a\r\nb";
    QTest::newRow("lone lf, lone cr") << "a\nb\rc" << "a\r\nb\r\nc";
    // The first CR is a break of its own, so two breaks result, not one.
    QTest::newRow("cr before crlf") << "a\r\r\nb" << "a\r\n\r\nb";
    QTest::newRow("separator and frame marks") << QString::fromUtf16(u"a\u2029b\ufdd0c\ufdd1") << "a\r\nb\r\nc\r\n";
    QTest::newRow("long, breaks past the first eight")
        << "0123456789abcdef\n0123456789\r" << "0123456789abcdef\r\n0123456789\r\n";
}

void TestTextModel::normalizes()
{
    QFETCH(QString, input);
    QFETCH(QString, text);
    QCOMPARE(TextModel::normalized(input), text);
    // scan() has to give the exact size of the normalized text: "a\nb\rc" has 5 characters and
    // must report 7.
    QCOMPARE(TextModel::scan(input).normalizedLength, text.size());
    TextModel m;
    m.setText(input);
    QVERIFY(agrees(m, text));
}

void TestTextModel::edits_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("after");
    QTest::newRow("insert at the start") << "ab\r\ncd" << 0 << 0 << "x" << "xab\r\ncd";
    QTest::newRow("insert a break") << "ab\r\ncd" << 1 << 0 << "\n" << "a\r\nb\r\ncd";
    QTest::newRow("remove a break") << "ab\r\ncd" << 2 << 2 << "" << "abcd";
    QTest::newRow("replace over breaks") << "a\r\nb\r\nc" << 1 << 5 << "x\ry" << "ax\r\nyc";
    QTest::newRow("append at the end") << "a" << 1 << 0 << "\r\nb\r\n" << "a\r\nb\r\n";
    QTest::newRow("empty everything") << "a\r\nb" << 0 << 4 << "" << "";
}

void TestTextModel::edits()
{
    QFETCH(QString, before);
    QFETCH(int, pos);
    QFETCH(int, removed);
    QFETCH(QString, inserted);
    QFETCH(QString, after);
    TextModel m;
    m.setText(before);
    // The returned length is that of the text after normalization: inserting "\n" returns 2.
    QCOMPARE(m.replace(pos, removed, inserted), int(TextModel::normalized(inserted).size()));
    QVERIFY(agrees(m, after));
}

// Edits at random places, with the gap moving back and forth and growing,
// against a plain string.
void TestTextModel::randomEditsAgree()
{
    // The fixed seed repeats the same edits on each run, so a reported step can be reproduced.
    QRandomGenerator rng(15);
    const QString pieces[] = {"a", "bc", "\r\n", "\n", "xyz\r", "", "0123456789abcdef\r\nlong"};
    TextModel m;
    QString expected;
    for (int step = 0; step < 2000; ++step) {
        const int pos = m.snap(int(rng.bounded(m.length() + 1)));
        // Both ends are snapped so that no edit splits a CR LF. If pos is at a break and the raw
        // end is pos + 1, it snaps back to pos and nothing is removed.
        const int removed = m.snap(pos + int(rng.bounded(std::min(m.length() - pos, 6) + 1))) - pos;
        const QString &in = pieces[rng.bounded(int(std::size(pieces)))];
        m.replace(pos, removed, in);
        expected.replace(pos, removed, TextModel::normalized(in));
        if (step % 97 == 0)
            (void)m.text(); // the gap to the end
        if (step % 50 == 0)
            QVERIFY2(agrees(m, expected), qPrintable(QString::number(step)));
    }
    QVERIFY(agrees(m, expected));
}

void TestTextModel::textIsSharedUntilTheNextEdit()
{
    const QString text = "one\r\ntwo";
    TextModel m;
    m.setText(text);
    // Compares addresses, not characters: text that is already normalized must come back in the
    // very same buffer.
    QCOMPARE(m.text().constData(), text.constData());
    const QString held = m.text();
    m.replace(0, 0, u"x"); // the holder keeps its text
    QCOMPARE(held, text);
    QCOMPARE(m.text(), QString("xone\r\ntwo"));
}

void TestTextModel::snap()
{
    TextModel m;
    m.setText("a\r\nb");
    QCOMPARE(m.snap(-5), 0);
    QCOMPARE(m.snap(2), 1); // between CR and LF: the break's start
    QCOMPARE(m.snap(3), 3);
    QCOMPARE(m.snap(99), 4);
}

QTEST_MAIN(TestTextModel)
#include "test_textmodel.moc"
