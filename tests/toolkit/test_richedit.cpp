#include "core/error.h"
#include "toolkit/richedit.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using tk::RichEdit;

class TestRichEdit : public QObject {
    Q_OBJECT
private slots:
    void textModel_data();
    void textModel();
    void breakAtEveryOffset_data();
    void breakAtEveryOffset();
    void textFollowsEdits();
    void selection_data();
    void selection();
    void find_data();
    void find();
    void lineCount_data();
    void lineCount();
    void wrappedLines();
    void longTextCountsParagraphs();
    void firstLineRewrite();
    void appendRule_data();
    void appendRule();
    void appendLinesIsOneEdit();
    void appendEndsUndoHistory();
    void limitNeverLosesText_data();
    void limitNeverLosesText();
    void pasteOfOneMegabyteLandsWhole();
    void copyKeepsTheText();
    void resizeRequestPerEdit();
    void mouseDownForEveryButton_data();
    void mouseDownForEveryButton();
    void popupMenuAfterMouseDown();
    void noScrollWhileRedrawOff();
    void selectionHiddenWithoutFocus();
    void loadAndSave();
    void loadFailureKeepsText();
};

void TestRichEdit::textModel_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("one line") << "abc" << "abc";
    QTest::newRow("lf") << "a\nb" << "a\r\nb";
    QTest::newRow("crlf") << "a\r\nb" << "a\r\nb";
    QTest::newRow("lone cr") << "a\rb" << "a\r\nb";
    QTest::newRow("final break") << "a\r\n" << "a\r\n";
    QTest::newRow("blank lines") << "\n\n" << "\r\n\r\n";
    QTest::newRow("no-break space kept") << QString::fromUtf16(u"a\u00a0b") << QString::fromUtf16(u"a\u00a0b");
    QTest::newRow("lone cr before crlf") << "a\r\r\nb" << "a\r\n\r\nb";
    QTest::newRow("crlf before lone lf") << "a\r\n\nb" << "a\r\n\r\nb";
    QTest::newRow("paragraph separator") << QString::fromUtf16(u"a\u2029b") << "a\r\nb";
    QTest::newRow("frame marks break too") << QString::fromUtf16(u"a\ufdd0b\ufdd1c") << "a\r\nb\r\nc";
    QTest::newRow("other controls stay") << "a\tb\vc\fd" << "a\tb\vc\fd";
}

void TestRichEdit::textModel()
{
    QFETCH(QString, input);
    QFETCH(QString, text);
    RichEdit pane;
    pane.setText(input);
    QCOMPARE(pane.text(), text);
    QCOMPARE(pane.textLength(), int(text.size()));
}

// Each form of break at each place of a text longer than the pane's scan
// steps: the text, its length and the room asked for (a limit of exactly
// the new length asks for none, one less does) all count it as CR LF.
void TestRichEdit::breakAtEveryOffset_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("crlf") << "\r\n";
    QTest::newRow("lone cr") << "\r";
    QTest::newRow("lone lf") << "\n";
    QTest::newRow("paragraph separator") << QString(QChar::ParagraphSeparator);
    QTest::newRow("frame start") << QString(QChar(0xFDD0));
}

void TestRichEdit::breakAtEveryOffset()
{
    QFETCH(QString, form);
    const QString base = QStringLiteral("abcdefghijklmnopqrstuvwx"); // three steps of eight
    for (int at = 0; at <= base.size(); ++at) {
        const QString input = base.left(at) + form + base.mid(at);
        const QString expected = base.left(at) + "\r\n" + base.mid(at);
        for (const int slack : {0, -1}) {
            RichEdit pane;
            pane.setMaxLength(int(expected.size()) + slack);
            int requests = 0; // for room, before the text goes in (not for the new height)
            connect(&pane, &RichEdit::requestResize, &pane, [&] { requests += pane.textLength() == 0; });
            pane.setText(input);
            QCOMPARE(requests, slack < 0 ? 1 : 0);
            QCOMPARE(pane.text(), expected);
            QCOMPARE(pane.textLength(), int(expected.size()));
        }
    }
}

// The text is kept from setText() and loadFromFile(); every kind of edit
// after that shows in text().
void TestRichEdit::textFollowsEdits()
{
    RichEdit pane;
    pane.resize(300, 100);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setText("ab\r\ncd");
    QCOMPARE(pane.text(), QString("ab\r\ncd"));
    QCOMPARE(pane.selStart(), 0); // caret at the start
    QTest::keyClicks(&pane, "x");
    QCOMPARE(pane.text(), QString("xab\r\ncd"));
    pane.undo();
    QCOMPARE(pane.text(), QString("ab\r\ncd"));
    QVERIFY(!pane.isUndoAvailable()); // setText starts a new history
    pane.appendLine("ef");
    QCOMPARE(pane.text(), QString("ab\r\ncd\r\nef"));
    pane.setSelection(2, 2);
    pane.cut();
    QCOMPARE(pane.text(), QString("abcd\r\nef"));
    pane.setText("new");
    QCOMPARE(pane.text(), QString("new"));
}

void TestRichEdit::selection_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<QString>("selected");
    // text: "ab\r\ncd\r\nef" (10 characters)
    QTest::newRow("inside a line") << 0 << 2 << 0 << 2 << "ab";
    QTest::newRow("over a break") << 1 << 5 << 1 << 5 << "b\r\ncd";
    QTest::newRow("ends between CR and LF") << 1 << 6 << 1 << 5 << "b\r\ncd";
    QTest::newRow("starts between CR and LF") << 3 << 3 << 2 << 4 << "\r\ncd";
    QTest::newRow("break whole") << 2 << 2 << 2 << 2 << "\r\n";
    QTest::newRow("second line") << 4 << 2 << 4 << 2 << "cd";
    QTest::newRow("to the end") << 4 << 100 << 4 << 6 << "cd\r\nef";
    QTest::newRow("caret") << 8 << 0 << 8 << 0 << "";
}

void TestRichEdit::selection()
{
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(QString, selected);
    RichEdit pane;
    pane.setText("ab\r\ncd\r\nef");
    pane.setSelection(start, length);
    QCOMPARE(pane.selStart(), selStart);
    QCOMPARE(pane.selLength(), selLength);
    QCOMPARE(pane.selectedText(), selected);
}

void TestRichEdit::find_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("found");
    const QString t = "x\r\n<A HREF=1>a</a> <a href=2>";
    QTest::newRow("after a break, any case") << t << "<a href" << 0 << int(t.size()) << 3;
    QTest::newRow("from inside") << t << "<a href" << 4 << int(t.size()) - 4 << 19;
    QTest::newRow("at from") << t << "</a>" << 14 << int(t.size()) - 14 << 14;
    QTest::newRow("must lie within the range") << t << "</a>" << 0 << 16 << -1;
    QTest::newRow("just within") << t << "</a>" << 0 << 18 << 14;
    QTest::newRow("none") << t << "<img" << 0 << int(t.size()) << -1;
    QTest::newRow("behind the end") << t << "a" << int(t.size()) + 1 << -1 << -1;
    QTest::newRow("empty marker") << t << "" << 0 << int(t.size()) << -1;
    QTest::newRow("empty text") << "" << "a" << 0 << 0 << -1;
}

void TestRichEdit::find()
{
    QFETCH(QString, text);
    QFETCH(QString, marker);
    QFETCH(int, from);
    QFETCH(int, count);
    QFETCH(int, found);
    RichEdit pane;
    pane.setText(text);
    QCOMPARE(pane.find(marker, from, count), found);
}

void TestRichEdit::lineCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("lastCharLine");
    QTest::newRow("empty") << "" << 0 << 0;
    QTest::newRow("one") << "abc" << 1 << 0;
    QTest::newRow("one with break") << "abc\r\n" << 1 << 1; // the end is on the empty line
    QTest::newRow("two") << "abc\r\ndef" << 2 << 1;
    QTest::newRow("empty lines count but the last") << "a\r\n\r\n\r\n" << 3 << 3;
}

void TestRichEdit::lineCount()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    QFETCH(int, lastCharLine);
    RichEdit pane;
    pane.resize(400, 200);
    pane.show();
    pane.setText(text);
    QCOMPARE(pane.lineCount(), lines);
    QCOMPARE(pane.lineFromChar(pane.textLength()), lastCharLine);
}

// A paragraph wider than the pane fills several lines, and the lines after
// it are numbered behind them.
void TestRichEdit::wrappedLines()
{
    RichEdit pane;
    pane.resize(160, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QString para;
    for (int i = 0; i < 30; ++i)
        para += QStringLiteral("word%1 ").arg(i);
    pane.setText(para + "\r\ntail\r\n");
    const int lines = pane.lineCount();
    QVERIFY2(lines >= 4, qPrintable(QString::number(lines)));
    QCOMPARE(pane.lineFromChar(0), 0);
    const int tail = int(para.size()) + 2;
    QCOMPARE(pane.lineFromChar(tail), lines - 1);
    QCOMPARE(pane.lineFromChar(tail - 3), lines - 2); // last character of the paragraph
    int previous = 0;
    for (int pos = 0; pos <= pane.textLength(); ++pos) {
        const int line = pane.lineFromChar(pos);
        QVERIFY(line == previous || line == previous + 1);
        previous = line;
    }
    pane.setSelection(tail, 2);
    QCOMPARE(pane.lineFromChar(-1), lines - 1);

    // The first line ends where the wrap is, not at the paragraph's end.
    pane.moveCaretToEndOfFirstLine();
    QVERIFY(pane.selStart() > 0 && pane.selStart() < int(para.size()) - 1);
    QCOMPARE(pane.selLength(), 0);
    QCOMPARE(pane.lineFromChar(pane.selStart() - 1), 0);
}

void TestRichEdit::longTextCountsParagraphs()
{
    RichEdit pane;
    pane.resize(160, 200);
    pane.show();
    const QString line(100, QLatin1Char('x')); // wraps in this pane
    QStringList lines;
    const int count = RichEdit::LaidOutLinesLimit / 100 + 10;
    for (int i = 0; i < count; ++i)
        lines << line;
    pane.setText(lines.join("\r\n"));
    QCOMPARE(pane.lineCount(), count);
    QCOMPARE(pane.lineFromChar(102 * 5 + 50), 5);
    QCOMPARE(pane.lineFromChar(pane.textLength()), count - 1);
}

void TestRichEdit::firstLineRewrite()
{
    RichEdit pane;
    pane.setText("first line\r\nsecond");
    pane.setSelection(18, 0);
    QTest::keyClicks(&pane, "z"); // one step of history
    pane.setSelection(13, 3);
    pane.moveCaretToEndOfFirstLine();
    QCOMPARE(pane.text(), QString("first line\r\nsecondz"));
    QCOMPARE(pane.selStart(), 10);
    QCOMPARE(pane.selLength(), 0);
    pane.undo(); // the history is as it was: the typing goes, nothing else
    QCOMPARE(pane.text(), QString("first line\r\nsecond"));
    QVERIFY(!pane.isUndoAvailable());

    RichEdit empty;
    empty.moveCaretToEndOfFirstLine();
    QCOMPARE(empty.selStart(), 0);
}

void TestRichEdit::appendRule_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("after");
    QTest::newRow("empty pane") << "" << QStringList{"a"} << "a\r\n";
    QTest::newRow("after a break") << "x\r\n" << QStringList{"a"} << "x\r\na\r\n";
    QTest::newRow("no final break") << "x" << QStringList{"a"} << "x\r\na";
    QTest::newRow("several, empty pane") << "" << QStringList{"a", "b"} << "a\r\nb\r\n";
    QTest::newRow("several, no final break") << "x" << QStringList{"a", "b"} << "x\r\na\r\nb";
    QTest::newRow("empty line then more") << "x" << QStringList{"", "b"} << "x\r\nb\r\n";
    QTest::newRow("line with breaks") << "" << QStringList{"a\r\nb", "c"} << "a\r\nb\r\nc\r\n";
    QTest::newRow("line ending with a break") << "x" << QStringList{"a\r\n", "c"} << "x\r\na\r\nc\r\n";
    // Two breaks, as when appended one by one: the CR does not join the LF.
    QTest::newRow("lone cr, then a line starting with lf") << "x" << QStringList{"a\r", "\nb"}
                                                           << "x\r\na\r\n\r\nb\r\n";
}

void TestRichEdit::appendRule()
{
    QFETCH(QString, before);
    QFETCH(QStringList, lines);
    QFETCH(QString, after);
    RichEdit one, many;
    one.setText(before);
    many.setText(before);
    for (const QString &line : lines)
        one.appendLine(line);
    many.appendLines(lines);
    QCOMPARE(one.text(), after);
    QCOMPARE(many.text(), after);
}

void TestRichEdit::appendLinesIsOneEdit()
{
    RichEdit pane;
    QStringList snippets;
    for (int i = 0; i < 100000; ++i)
        snippets << QStringLiteral("<a href=\"%1\">x</a>").arg(i);
    QSignalSpy edits(&pane, &RichEdit::textChanged);
    QSignalSpy requests(&pane, &RichEdit::requestResize);
    pane.appendLines(snippets);
    QCOMPARE(edits.count(), 1);
    QCOMPARE(requests.count(), 1);
    QCOMPARE(pane.lineCount(), 100000);
    QVERIFY(pane.text().endsWith("<a href=\"99999\">x</a>\r\n"));

    // The same in a pane on the screen, which shows its scroll bar for it.
    RichEdit shown;
    shown.resize(300, 200);
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    QSignalSpy shownEdits(&shown, &RichEdit::textChanged);
    shown.appendLines(snippets);
    QCOMPARE(shownEdits.count(), 1);
    QVERIFY(shown.verticalScrollBar()->isVisible());
    QCoreApplication::processEvents();
    QVERIFY(shown.verticalScrollBar()->isVisible());
    QCOMPARE(shown.verticalScrollBar()->value(), 0);
    QCOMPARE(shown.text(), pane.text());
}

// An append is not recorded: it ends the undo history (an undo could not
// step over it), and edits after it are recorded again.
void TestRichEdit::appendEndsUndoHistory()
{
    RichEdit pane;
    pane.resize(300, 100);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setText("a");
    pane.setSelection(pane.textLength(), 0);
    QTest::keyClicks(&pane, "b");
    QVERIFY(pane.isUndoAvailable());
    pane.appendLines({"c", "d"});
    QCOMPARE(pane.text(), QString("ab\r\nc\r\nd"));
    QVERIFY(!pane.isUndoAvailable());
    QVERIFY(pane.isUndoRedoEnabled());
    pane.setSelection(pane.textLength(), 0);
    QTest::keyClicks(&pane, "e");
    QCOMPARE(pane.text(), QString("ab\r\nc\r\nde"));
    pane.undo();
    QCOMPARE(pane.text(), QString("ab\r\nc\r\nd"));
    pane.undo(); // nothing older is left
    QCOMPARE(pane.text(), QString("ab\r\nc\r\nd"));

    // A pane without undo keeps it off.
    RichEdit plain;
    plain.setUndoRedoEnabled(false);
    plain.appendLine("x");
    QVERIFY(!plain.isUndoRedoEnabled());
}

// Whatever the limit, an insertion lands whole; a handler that raises the
// limit by 30000 per request is asked until the limit suffices.
void TestRichEdit::limitNeverLosesText_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("growing");
    QTest::newRow("no limit, growing") << 0 << true;
    QTest::newRow("small limit, growing") << 30000 << true;
    QTest::newRow("small limit, nobody raises it") << 10 << false;
}

void TestRichEdit::limitNeverLosesText()
{
    QFETCH(int, limit);
    QFETCH(bool, growing);
    RichEdit pane;
    pane.setMaxLength(limit);
    if (growing)
        connect(&pane, &RichEdit::requestResize, &pane,
                [&pane] { pane.setMaxLength(pane.maxLength() + 30000); });
    QStringList snippets;
    for (int i = 0; i < 100000; ++i)
        snippets << QStringLiteral("<img src=\"%1.png\">").arg(i);
    pane.appendLines(snippets);
    QCOMPARE(pane.lineCount(), 100000);
    const int expected = int(snippets.join("\r\n").size()) + 2;
    QCOMPARE(pane.textLength(), expected);
    if (growing && limit > 0)
        QVERIFY(pane.maxLength() >= expected);
    // and one more line after that
    pane.appendLine("last");
    QVERIFY(pane.text().endsWith("\r\nlast\r\n"));
}

void TestRichEdit::pasteOfOneMegabyteLandsWhole()
{
    RichEdit pane;
    pane.setMaxLength(30000);
    int requests = 0;
    connect(&pane, &RichEdit::requestResize, &pane, [&] {
        ++requests;
        pane.setMaxLength(pane.maxLength() + 30000);
    });
    QString big;
    for (int i = 0; big.size() < 1024 * 1024; ++i)
        big += QStringLiteral("line %1 of the clipboard\n").arg(i);
    QApplication::clipboard()->setText(big);
    pane.setText("head ");
    pane.setSelection(5, 0);
    pane.paste();
    QString expected = "head " + big;
    expected.replace("\n", "\r\n");
    QCOMPARE(pane.textLength(), int(expected.size()));
    QVERIFY(pane.text() == expected);
    QVERIFY(pane.maxLength() >= pane.textLength());
    QVERIFY(requests >= 1);

    // Without anybody raising the limit the paste lands all the same.
    RichEdit fixed;
    fixed.setMaxLength(100);
    fixed.paste();
    QCOMPARE(fixed.textLength(), int(expected.size()) - 5);
}

void TestRichEdit::copyKeepsTheText()
{
    RichEdit pane;
    const QString text = QString::fromUtf16(u"a\u00a0b\r\nc");
    pane.setText(text);
    pane.selectAll();
    pane.copy();
    QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf16(u"a\u00a0b\nc"));
    pane.cut();
    QCOMPARE(pane.text(), QString());
    pane.paste();
    QCOMPARE(pane.text(), text);
}

void TestRichEdit::resizeRequestPerEdit()
{
    RichEdit pane;
    QSignalSpy requests(&pane, &RichEdit::requestResize);
    pane.appendLine("one");
    QCOMPARE(requests.count(), 1);
    pane.appendLine("two");
    QCOMPARE(requests.count(), 2);
    pane.setSelection(0, 1);
    QApplication::clipboard()->setText("O");
    pane.paste(); // same lines, same height
    QCOMPARE(requests.count(), 2);
    pane.clear();
    QCOMPARE(requests.count(), 3);
    pane.clear(); // nothing left to change
    QCOMPARE(requests.count(), 3);
}

void TestRichEdit::mouseDownForEveryButton_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void TestRichEdit::mouseDownForEveryButton()
{
    QFETCH(Qt::MouseButton, button);
    RichEdit pane;
    pane.resize(200, 100);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QSignalSpy downs(&pane, &RichEdit::mouseDown);
    QTest::mousePress(pane.viewport(), button, Qt::ShiftModifier, QPoint(12, 7));
    QTest::mouseRelease(pane.viewport(), button, Qt::ShiftModifier, QPoint(12, 7));
    QCOMPARE(downs.count(), 1);
    QCOMPARE(downs.at(0).at(0).value<Qt::MouseButton>(), button);
    QCOMPARE(downs.at(0).at(1).value<Qt::KeyboardModifiers>(), Qt::KeyboardModifiers(Qt::ShiftModifier));
    QCOMPARE(downs.at(0).at(2).toPoint(), QPoint(12, 7));
}

void TestRichEdit::popupMenuAfterMouseDown()
{
    RichEdit pane;
    pane.resize(200, 100);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QMenu menu;
    menu.addAction("Paste");
    pane.setPopupMenu(&menu);
    QStringList order;
    connect(&pane, &RichEdit::mouseDown, this, [&] { order << "down"; });
    connect(&menu, &QMenu::aboutToShow, this, [&] { order << "menu"; });
    QTest::mousePress(pane.viewport(), Qt::RightButton, {}, QPoint(10, 10));
    QTest::mouseRelease(pane.viewport(), Qt::RightButton, {}, QPoint(10, 10));
    QTRY_COMPARE(order, QStringList({"down", "menu"}));
    menu.close();
}

void TestRichEdit::noScrollWhileRedrawOff()
{
    RichEdit pane;
    pane.resize(200, 100);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QStringList lines;
    for (int i = 0; i < 500; ++i)
        lines << QStringLiteral("line %1").arg(i);
    pane.setText(lines.join("\r\n"));
    pane.moveCaretToEndOfFirstLine();
    QCOMPARE(pane.verticalScrollBar()->value(), 0);
    pane.setRedraw(false);
    pane.setSelection(pane.textLength() - 13, 3);
    QCOMPARE(pane.verticalScrollBar()->value(), 0);
    QCOMPARE(pane.selLength(), 3);
    QCOMPARE(pane.selectedText(), QString("498"));
    pane.appendLine("more");
    QCOMPARE(pane.selectedText(), QString("498"));
    QCOMPARE(pane.lineFromChar(-1), 498);
    pane.setRedraw(true);
    QCOMPARE(pane.selectedText(), QString("498"));
    QCOMPARE(pane.verticalScrollBar()->value(), 0); // without scrolling
    pane.repaintNow();
    pane.setSelection(pane.textLength() - 3, 3);
    QVERIFY(pane.verticalScrollBar()->value() > 0);
}

namespace {

bool showsColor(QWidget *w, const QColor &color)
{
    const QImage shot = w->grab().toImage();
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (QColor(shot.pixel(x, y)) == color)
                return true;
    return false;
}

} // namespace

void TestRichEdit::selectionHiddenWithoutFocus()
{
    QWidget window;
    auto *pane = new RichEdit(&window);
    auto *other = new QLineEdit(&window);
    pane->setGeometry(0, 0, 200, 60);
    other->setGeometry(0, 70, 200, 20);
    pane->setText("some selected text");
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QColor highlight = pane->palette().color(QPalette::Active, QPalette::Highlight);
    pane->setFocus();
    pane->selectAll();
    QVERIFY(showsColor(pane->viewport(), highlight));
    other->setFocus();
    QVERIFY(!showsColor(pane->viewport(), highlight));
    QCOMPARE(pane->selLength(), 18); // still selected
}

void TestRichEdit::loadAndSave()
{
    QTemporaryDir dir;
    const QString in = dir.filePath("in.html");
    {
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<p>caf\xe9</p>\n<a href=x>y</a>\n"); // Windows-1252, lone LF
    }
    RichEdit pane;
    pane.loadFromFile(in);
    QCOMPARE(pane.text(), QString::fromUtf16(u"<p>caf\u00e9</p>\r\n<a href=x>y</a>\r\n"));
    QCOMPARE(pane.encoding(), pelmora::TextEncoding::Windows1252);

    const QString out = dir.filePath("out.txt");
    pane.saveToFile(out);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("<p>caf\xe9</p>\r\n<a href=x>y</a>\r\n"));
}

void TestRichEdit::loadFailureKeepsText()
{
    RichEdit pane;
    pane.setText("kept");
    QVERIFY_THROWS_EXCEPTION(pelmora::Error, pane.loadFromFile("/nonexistent/dir/file.html"));
    QCOMPARE(pane.text(), QString("kept"));
}

QTEST_MAIN(TestRichEdit)
#include "test_richedit.moc"
