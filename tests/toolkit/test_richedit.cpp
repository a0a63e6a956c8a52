/*
 * Drives a RichEdit through its API and through synthetic key, mouse, drag and input method
 * events, then compares text, selection, line numbers, scroll position and signals with expected
 * values. The slots build their own panes, and tables filled by the _data slots feed the tests of
 * the same name. Positions count a line break as two characters, CR LF, whatever form went in; the
 * accessibility test is the exception and counts one. Tests that wrap, scroll or click fix the
 * pane's size first, because rows depend on its width. The clipboard is shared by the whole
 * process, so a test that pastes puts its own content there beforehand.
 */
#include "core/error.h"
#include "toolkit/richedit.h"

#include <QAccessible>
#include <QApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using tk::RichEdit;

// There are no fields, so nothing passes from one test to the next except application-wide state
// such as the clipboard and the focus. Qt Test finds the private slots through the meta-object and
// runs them in the order declared here.
class TestRichEdit : public QObject {
    Q_OBJECT
private slots:
    // A slot named after a test plus _data fills that test's table and is called before it, not
    // run as a test itself. The pairing is by name alone: rename one without the other and QFETCH
    // finds no column to read.
    void textModel_data();
    void textModel();
    void breakAtEveryOffset_data();
    void breakAtEveryOffset();
    void textFollowsEdits();
    void selection_data();
    void selection();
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
    void keys_data();
    void keys();
    void typingUndoesAsOneStep();
    void tabTypesOrMovesOn();
    void mouseSelects();
    void inputMethod();
    void accessibleText();
    void rewrapAfterEditsMatchesAFreshLayout_data();
    void rewrapAfterEditsMatchesAFreshLayout();
    void longLineEditsAndScrolls();
    void largePageScrollsToItsEnd();
    void dropInsertsText();
    void dropCaretWhileDragging();
    void dragBelowScrollsOnATimer();
    void firstRowOfALongLine();
    void keyboardSelectionIsPrimary();
    void randomEditsKeepTextAndRows();
    void randomUseOfALargePage();
    void middleButtonPastesTheSelection();
};

// The input column is what setText() gets, the text column what text() must give back: breaks come
// out as CR LF, everything else unchanged.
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
    // A CR followed by another CR is a break by itself, and the second CR pairs with the LF. Five
    // characters in, two breaks and six characters out.
    QTest::newRow("lone cr before crlf") << "a\r\r\nb" << "a\r\n\r\nb";
    // The mirror case: the first LF is used up by the CR in front of it, so the second LF counts
    // as a break of its own.
    QTest::newRow("crlf before lone lf") << "a\r\n\nb" << "a\r\n\r\nb";
    QTest::newRow("paragraph separator") << QString::fromUtf16(u"a\u2029b") << "a\r\nb";
    QTest::newRow("frame marks break too") << QString::fromUtf16(u"a\ufdd0b\ufdd1c") << "a\r\nb\r\nc";
    QTest::newRow("other controls stay") << "a\tb\vc\fd" << "a\tb\vc\fd";
}

// textLength() is checked against the converted text, not the input: "a\nb" goes in as 3
// characters and must be reported as 4.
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

// For each offset the expected text is 24 letters plus CR LF, 26 characters. A limit of 26 must
// cause no request for room, a limit of 25 exactly one, even where the break went in as a single
// character. A count that took a lone LF as one character would see 25 and miss the second case.
void TestRichEdit::breakAtEveryOffset()
{
    QFETCH(QString, form);
    const QString base = QStringLiteral("abcdefghijklmnopqrstuvwx"); // three steps of eight
    // The bound is inclusive: offset 24 puts the break behind the last letter, where nothing
    // follows it.
    for (int at = 0; at <= base.size(); ++at) {
        const QString input = base.left(at) + form + base.mid(at);
        const QString expected = base.left(at) + "\r\n" + base.mid(at);
        for (const int slack : {0, -1}) {
            RichEdit pane;
            pane.setMaxLength(int(expected.size()) + slack);
            int requests = 0; // for room, before the text goes in (not for the new height)
            // The signal also fires when the height changes, after the text is in. The length is
            // still 0 for a request made beforehand, so the comparison adds 1 for those and 0 for
            // the others.
            connect(&pane, &RichEdit::requestResize, &pane, [&] { requests += pane.textLength() == 0; });
            pane.setText(input);
            // The handler does not raise the limit, so a slack of -1 also shows that setText()
            // does not go on asking when nobody answers, and that the text still lands whole
            // below.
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
    // The undo took back the one typed letter; a second step would mean that setText() itself had
    // been recorded.
    QVERIFY(!pane.isUndoAvailable()); // setText starts a new history
    // The text does not end with a break, so one goes in front of the new line and none behind it.
    pane.appendLines({"ef"});
    QCOMPARE(pane.text(), QString("ab\r\ncd\r\nef"));
    // Offsets 2 and 3 are the CR and the LF, so cutting them joins the two lines.
    pane.setSelection(2, 2);
    pane.cut();
    QCOMPARE(pane.text(), QString("abcd\r\nef"));
    pane.setText("new");
    QCOMPARE(pane.text(), QString("new"));
}

// The start and length columns are what is asked for; selStart and selLength are what the pane
// makes of it. The offsets are a 0, b 1, CR 2, LF 3, c 4, d 5, CR 6, LF 7, e 8, f 9, and 10 is the
// end.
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
    // 1 + 6 ends at 7, between CR and LF. The end moves back in front of the CR, to 6, which
    // leaves a length of 5.
    QTest::newRow("ends between CR and LF") << 1 << 6 << 1 << 5 << "b\r\ncd";
    // 3 is between CR and LF, so the start moves back to 2. The end stays at 6, and the length
    // grows from 3 to 4. A break is thus either selected whole or not at all.
    QTest::newRow("starts between CR and LF") << 3 << 3 << 2 << 4 << "\r\ncd";
    QTest::newRow("break whole") << 2 << 2 << 2 << 2 << "\r\n";
    QTest::newRow("second line") << 4 << 2 << 4 << 2 << "cd";
    // 4 + 100 is clipped to the text's end at 10, leaving 6.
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

void TestRichEdit::lineCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("lastCharLine");
    QTest::newRow("empty") << "" << 0 << 0;
    QTest::newRow("one") << "abc" << 1 << 0;
    QTest::newRow("one with break") << "abc\r\n" << 1 << 1; // the end is on the empty line
    QTest::newRow("two") << "abc\r\ndef" << 2 << 1;
    // Three breaks make four lines, and the last one is empty and not counted. The end of the text
    // is on that fourth line, index 3.
    QTest::newRow("empty lines count but the last") << "a\r\n\r\n\r\n" << 3 << 3;
}

// At 400 pixels none of these short lines wraps, so rows and paragraphs are the same thing here.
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
    // The exact number of rows depends on the font, so the test asks for at least four and derives
    // the other expectations from the number found.
    const int lines = pane.lineCount();
    QVERIFY2(lines >= 4, qPrintable(QString::number(lines)));
    QCOMPARE(pane.lineFromChar(0), 0);
    // Skips the paragraph and its CR LF. Hence tail - 2 is the CR and tail - 3 the blank that ends
    // the paragraph.
    const int tail = int(para.size()) + 2;
    // The final break leaves an empty line that lineCount() does not include, so the tail is the
    // last line counted.
    QCOMPARE(pane.lineFromChar(tail), lines - 1);
    QCOMPARE(pane.lineFromChar(tail - 3), lines - 2); // last character of the paragraph
    int previous = 0;
    // Walks over every position, the end included: the line number may stay or rise by one, but
    // never skip a row or go back, neither at a wrap nor at a break.
    for (int pos = 0; pos <= pane.textLength(); ++pos) {
        const int line = pane.lineFromChar(pos);
        QVERIFY(line == previous || line == previous + 1);
        previous = line;
    }
    pane.setSelection(tail, 2);
    // -1 stands for the place of the selection, which here lies entirely in the tail line.
    QCOMPARE(pane.lineFromChar(-1), lines - 1);

    // The first line ends where the wrap is, not at the paragraph's end.
    pane.moveCaretToEndOfFirstLine();
    // The font decides where the wrap falls, so the check is that the caret lies inside the
    // paragraph: behind its start and in front of its last character.
    QVERIFY(pane.selStart() > 0 && pane.selStart() < int(para.size()) - 1);
    QCOMPARE(pane.selLength(), 0);
    // An offset at a wrap is also where the next row starts, so the character in front of the
    // caret is asked for instead.
    QCOMPARE(pane.lineFromChar(pane.selStart() - 1), 0);
}

// Past LaidOutLinesLimit the pane numbers paragraphs instead of rows. Each of these lines would
// wrap at 160 pixels, so a count of rows would come out higher than the number of paragraphs.
void TestRichEdit::longTextCountsParagraphs()
{
    RichEdit pane;
    pane.resize(160, 200);
    pane.show();
    const QString line(100, QLatin1Char('x')); // wraps in this pane
    QStringList lines;
    // The division drops less than one line's worth of characters, and ten extra lines add 1000,
    // so the text exceeds the limit whatever its value is.
    const int count = RichEdit::LaidOutLinesLimit / 100 + 10;
    for (int i = 0; i < count; ++i)
        lines << line;
    pane.setText(lines.join("\r\n"));
    QCOMPARE(pane.lineCount(), count);
    QCOMPARE(pane.lineFromChar(102 * 5 + 50), 5);
    QCOMPARE(pane.lineFromChar(pane.textLength()), count - 1);
}

// moveCaretToEndOfFirstLine() must move the caret only: no change to the text and no entry in the
// undo history. One typed letter beforehand gives the history a single known step to compare with.
void TestRichEdit::firstLineRewrite()
{
    RichEdit pane;
    pane.setText("first line\r\nsecond");
    // 10 characters, a break of 2 and 6 more: 18 is the end of the text.
    pane.setSelection(18, 0);
    QTest::keyClicks(&pane, "z"); // one step of history
    // A selection in the second line, so that the call has both a position and a selection to give
    // up.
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

// Where the break goes depends on the text so far. If it is empty or ends with a break, the new
// line gets one behind it; otherwise the break goes in front and the text again ends without one.
// The rule is applied anew for each line of the list, since a line can change which case the next
// one meets.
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
    // Appending an empty line to "x" adds just the break in front, giving "x\r\n". The text now
    // ends with a break, so b takes the other case and gets its break behind it.
    QTest::newRow("empty line then more") << "x" << QStringList{"", "b"} << "x\r\nb\r\n";
    QTest::newRow("line with breaks") << "" << QStringList{"a\r\nb", "c"} << "a\r\nb\r\nc\r\n";
    // The same switch of case, caused by the break at the end of the line itself: after
    // "x\r\na\r\n", c is followed by a break.
    QTest::newRow("line ending with a break") << "x" << QStringList{"a\r\n", "c"} << "x\r\na\r\nc\r\n";
    // Two breaks, as when appended one by one: the CR does not join the LF.
    QTest::newRow("lone cr, then a line starting with lf") << "x" << QStringList{"a\r", "\nb"}
                                                           << "x\r\na\r\n\r\nb\r\n";
}

// Runs the lines through two panes, one call per line and one call for all, and expects the same
// result. A faster path for a whole list must therefore keep the rule line by line.
void TestRichEdit::appendRule()
{
    QFETCH(QString, before);
    QFETCH(QStringList, lines);
    QFETCH(QString, after);
    RichEdit one, many;
    one.setText(before);
    many.setText(before);
    for (const QString &line : lines)
        one.appendLines({line});
    many.appendLines(lines);
    QCOMPARE(one.text(), after);
    QCOMPARE(many.text(), after);
}

// However many lines one call brings, it must emit textChanged and requestResize once each;
// per-line signals would repeat the listeners' work 100000 times.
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
    // The pane started empty, so each snippet ends with a break, and the empty line behind the
    // last is not counted.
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
    // Lets posted events and pending layout run: the scroll bar must survive them, not just be
    // visible right after the append.
    QCoreApplication::processEvents();
    QVERIFY(shown.verticalScrollBar()->isVisible());
    // An append leaves the view where it was, here at the top.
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
    // "ab" ends without a break, so both new lines get theirs in front.
    pane.appendLines({"c", "d"});
    QCOMPARE(pane.text(), QString("ab\r\nc\r\nd"));
    QVERIFY(!pane.isUndoAvailable());
    // The history is emptied, but recording must be on again afterwards, or the typing below could
    // not be undone.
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
    // The append has to put recording back to what it was, not simply switch it on.
    plain.setUndoRedoEnabled(false);
    plain.appendLines({"x"});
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
    // Without a handler the limit stays at 10 for the whole test, and the text must land
    // regardless.
    if (growing)
        connect(&pane, &RichEdit::requestResize, &pane,
                [&pane] { pane.setMaxLength(pane.maxLength() + 30000); });
    QStringList snippets;
    for (int i = 0; i < 100000; ++i)
        snippets << QStringLiteral("<img src=\"%1.png\">").arg(i);
    pane.appendLines(snippets);
    QCOMPARE(pane.lineCount(), 100000);
    // join() puts a break between the lines only; the 2 is for the one behind the last line, which
    // the pane adds because it started empty.
    const int expected = int(snippets.join("\r\n").size()) + 2;
    QCOMPARE(pane.textLength(), expected);
    // Starting from 0 there is no limit to outgrow, so nothing is required of maxLength() in that
    // row.
    if (growing && limit > 0)
        QVERIFY(pane.maxLength() >= expected);
    // and one more line after that
    pane.appendLines({"last"});
    // By now the text may already be longer than the limit, and a further line must still go in
    // complete, with its break behind it.
    QVERIFY(pane.text().endsWith("\r\nlast\r\n"));
}

// Checks that a paste asks for room in the same way as an append, and that the size asked for
// counts the breaks as CR LF although the clipboard holds lone LFs.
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
    // Behind the five characters of "head ", so the paste has to join existing text instead of
    // replacing it.
    pane.setSelection(5, 0);
    pane.paste();
    QString expected = "head " + big;
    // The string contains no CR at this point, so a plain replacement cannot double one.
    expected.replace("\n", "\r\n");
    QCOMPARE(pane.textLength(), int(expected.size()));
    QVERIFY(pane.text() == expected);
    QVERIFY(pane.maxLength() >= pane.textLength());
    // The signal fires for a new height as well, so the exact number of calls says nothing about
    // the limit; one at least is needed to raise it from 30000.
    QVERIFY(requests >= 1);

    // Without anybody raising the limit the paste lands all the same.
    RichEdit fixed;
    fixed.setMaxLength(100);
    fixed.paste();
    // The clipboard still holds the same text; the 5 is "head ", which this pane never had.
    QCOMPARE(fixed.textLength(), int(expected.size()) - 5);
}

// On the clipboard a break is a lone LF, and pasting turns it back into CR LF. The no-break space
// must make the round trip unchanged, where QPlainTextEdit's plain text would give an ordinary
// space.
void TestRichEdit::copyKeepsTheText()
{
    RichEdit pane;
    const QString text = QString::fromUtf16(u"a\u00a0b\r\nc");
    pane.setText(text);
    pane.selectAll();
    pane.copy();
    QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf16(u"a\u00a0b\nc"));
    // copy() leaves the selection in place, so the cut takes everything.
    pane.cut();
    QCOMPARE(pane.text(), QString());
    pane.paste();
    QCOMPARE(pane.text(), text);
}

// For edits, requestResize follows the height of the text. Appending to and clearing the pane
// change the number of lines and signal; replacing one letter with another does not.
void TestRichEdit::resizeRequestPerEdit()
{
    RichEdit pane;
    QSignalSpy requests(&pane, &RichEdit::requestResize);
    pane.appendLines({"one"});
    QCOMPARE(requests.count(), 1);
    pane.appendLines({"two"});
    QCOMPARE(requests.count(), 2);
    pane.setSelection(0, 1);
    // Replaces the selected o of "one": the text changes, the number of lines does not.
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

// mouseDown carries the button, the modifiers and the position in the viewport's coordinates, in
// that order. The events go to the viewport because that is the widget which receives the mouse in
// a scroll area.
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
    // Press and release together give one signal.
    QCOMPARE(downs.count(), 1);
    QCOMPARE(downs.at(0).at(0).value<Qt::MouseButton>(), button);
    QCOMPARE(downs.at(0).at(1).value<Qt::KeyboardModifiers>(), Qt::KeyboardModifiers(Qt::ShiftModifier));
    QCOMPARE(downs.at(0).at(2).toPoint(), QPoint(12, 7));
}

// Listeners of mouseDown must run before the menu opens, so that they can still prepare for it.
// Both signals write to one list, which records their order.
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
    // Runs the event loop while waiting, so the menu may open either during the press or a moment
    // later.
    QTRY_COMPARE(order, QStringList({"down", "menu"}));
    menu.close();
}

// With redraw off, neither a new selection nor an append may move the view, and switching redraw
// on again must not catch up on the scrolling. Only the next setSelection() with redraw on
// scrolls.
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
    pane.appendLines({"more"});
    // The append goes behind the selection, whose offsets therefore still name the same
    // characters.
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

// Draws the widget into an image and looks for one pixel of exactly this colour. A blended shade
// does not match, so it suits flat fills such as a selection's background, not the edges of
// letters.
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

// Losing the focus must hide the selection without dropping it.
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
    // The window stays active when the focus moves to the other widget, so a selection still drawn
    // would have this same colour. Its absence then means that the selection is not painted, not
    // that it turned to an inactive shade.
    const QColor highlight = pane->palette().color(QPalette::Active, QPalette::Highlight);
    pane->setFocus();
    pane->selectAll();
    QVERIFY(showsColor(pane->viewport(), highlight));
    other->setFocus();
    QVERIFY(!showsColor(pane->viewport(), highlight));
    QCOMPARE(pane->selLength(), 18); // still selected
}

// A file keeps its encoding from load to save, while its breaks are turned into CR LF on the way.
void TestRichEdit::loadAndSave()
{
    QTemporaryDir dir;
    const QString in = dir.filePath("in.html");
    {
        // The inner scope closes the file at its end, so the bytes are on disk before the pane
        // reads them.
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The hex escape ends at the < because that is no hex digit. In UTF-8 the byte E9 would
        // need continuation bytes behind it, which < is not, so the content cannot be read as
        // UTF-8.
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
    // The é is written as the single byte E9 again, and the lone LFs of the input have become CR
    // LF.
    QCOMPARE(f.readAll(), QByteArray("<p>caf\xe9</p>\r\n<a href=x>y</a>\r\n"));
}

// A failed load must throw before the old text is touched, so the caller can report the error with
// the pane still intact.
void TestRichEdit::loadFailureKeepsText()
{
    RichEdit pane;
    pane.setText("kept");
    QVERIFY_THROWS_EXCEPTION(pelmora::Error, pane.loadFromFile("/nonexistent/dir/file.html"));
    QCOMPARE(pane.text(), QString("kept"));
}

namespace {

// One key press in a row of the keys() table. The key is held as an int and turned back into a
// Qt::Key when it is sent.
struct Key {
    int key;
    Qt::KeyboardModifiers mods;
};

// Puts a pane that fills the window on the screen and gives it the focus. The window is the parent
// and deletes the pane, so the pointer is good for as long as the caller's window. It does not
// wait for the window to appear: callers that paint, use the mouse or need an active window wait
// themselves.
RichEdit *shownPane(QWidget &window, int width = 300, int height = 120)
{
    auto *pane = new RichEdit(&window);
    pane->setGeometry(0, 0, width, height);
    window.resize(width, height);
    window.show();
    window.activateWindow();
    pane->setFocus();
    return pane;
}

} // namespace

// Lets a QList<Key> travel in a QVariant, as addColumn() and QFETCH need. The macro specialises a
// template, so it has to be at global scope, behind the definition of Key and ahead of the first
// use.
Q_DECLARE_METATYPE(QList<Key>)

// Each key on a small text: the text and the selection (anchor at
// selStart or behind it, as the keys leave it) after it.
void TestRichEdit::keys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QList<Key>>("keys");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    // Offsets for the rows below: a 0, b 1, blank 2, c 3, d 4, CR 5, LF 6, e 7, f 8, end 9.
    const QString t = "ab cd\r\nef";
    const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
    QTest::newRow("backspace takes a break whole") << t << 7 << QList<Key>{{Qt::Key_Backspace, none}} << "ab cdef" << 5 << 0;
    QTest::newRow("delete takes a break whole") << t << 5 << QList<Key>{{Qt::Key_Delete, none}} << "ab cdef" << 5 << 0;
    QTest::newRow("backspace at the start") << t << 0 << QList<Key>{{Qt::Key_Backspace, none}} << t << 0 << 0;
    QTest::newRow("delete at the end") << t << 9 << QList<Key>{{Qt::Key_Delete, none}} << t << 9 << 0;
    QTest::newRow("enter makes a CR LF") << t << 1 << QList<Key>{{Qt::Key_Return, none}} << "a\r\nb cd\r\nef" << 3 << 0;
    QTest::newRow("right steps over a break") << t << 5 << QList<Key>{{Qt::Key_Right, shift}} << t << 5 << 2;
    QTest::newRow("left steps over a break") << t << 7 << QList<Key>{{Qt::Key_Left, none}} << t << 5 << 0;
    // The caret goes from 4 to 2 while the anchor stays at 4, so the selection is reported from
    // its lower end: start 2, length 2.
    QTest::newRow("shift+left twice") << t << 4 << QList<Key>{{Qt::Key_Left, shift}, {Qt::Key_Left, shift}} << t << 2 << 2;
    QTest::newRow("right ends a selection at its end")
        << t << 0 << QList<Key>{{Qt::Key_Right, shift}, {Qt::Key_Right, shift}, {Qt::Key_Right, none}} << t << 2 << 0;
    QTest::newRow("typing replaces the selection") << t << 0 << QList<Key>{{Qt::Key_Right, shift}, {Qt::Key_Z, none}} << "zb cd\r\nef" << 1 << 0;
    // Shift+End stops at 5, in front of the break, so just "cd" is removed and the two lines stay
    // apart.
    QTest::newRow("backspace removes the selection") << t << 3 << QList<Key>{{Qt::Key_End, shift}, {Qt::Key_Backspace, none}} << "ab \r\nef" << 3 << 0;
    QTest::newRow("home and end of the line") << t << 4 << QList<Key>{{Qt::Key_Home, none}, {Qt::Key_End, shift}} << t << 0 << 5;
    // Offset 1 is one letter into the first line; one letter into the second is 7 + 1 = 8.
    QTest::newRow("down keeps the column") << t << 1 << QList<Key>{{Qt::Key_Down, none}} << t << 8 << 0;
    QTest::newRow("up from the second line") << t << 9 << QList<Key>{{Qt::Key_Up, none}} << t << 2 << 0;
    QTest::newRow("down on the last line stays") << t << 7 << QList<Key>{{Qt::Key_Down, none}} << t << 7 << 0;
    // Plain Down has no row to go to and stays, as in the row above. With Shift it runs on to the
    // end, from 7 to 9.
    QTest::newRow("shift+down on the last line selects to the end") << t << 7 << QList<Key>{{Qt::Key_Down, shift}} << t << 7 << 2;
    QTest::newRow("up on the first line stays") << t << 2 << QList<Key>{{Qt::Key_Up, none}} << t << 2 << 0;
    // Lines start at 0, 8 and 16. Down takes the caret from 1 to 9, the two Rights to 11, three
    // letters in, and Up must then give 3. A column still remembered from the Down would give 1.
    QTest::newRow("down after right aims at the new column")
        << "abcdef\r\nabcdef\r\nabcdef" << 1
        << QList<Key>{{Qt::Key_Down, none}, {Qt::Key_Right, none}, {Qt::Key_Right, none}, {Qt::Key_Up, none}} << "abcdef\r\nabcdef\r\nabcdef" << 3 << 0;
    // Three emoji of two UTF-16 units each, held together by two joiners: Delete takes all eight
    // units at once.
    QTest::newRow("delete takes a cluster whole") << QString::fromUtf8("a👨‍👩‍👧x") << 1
        << QList<Key>{{Qt::Key_Delete, none}} << "ax" << 1 << 0;
    // A flag is two regional indicator letters, each a surrogate pair, hence a selection of 4.
    QTest::newRow("a flag is one step") << QString::fromUtf8("🇩🇪x") << 0
        << QList<Key>{{Qt::Key_Right, shift}} << QString::fromUtf8("🇩🇪x") << 0 << 4;
    // Unlike Delete, Backspace undoes the last code point only: of the three that form this
    // cluster the first two stay, and the caret goes from 3 to 2.
    QTest::newRow("backspace takes one code point of a cluster") << QString::fromUtf8("क्ष") << 3
        << QList<Key>{{Qt::Key_Backspace, none}} << QString::fromUtf8("क्") << 2 << 0;
    // The second line starts at 5: five Arabic letters at 5 to 9, a blank at 10 and the x at 11.
    // The # shows where the caret was, at 11 in front of the x, and typing it moves the caret to
    // 12.
    QTest::newRow("right enters a line that starts right to left") << QString::fromUtf8("abc\r\nمرحبا x\r\nline") << 0
        << QList<Key>{{Qt::Key_Down, none}, {Qt::Key_Right, none}, {Qt::Key_NumberSign, none}}
        << QString::fromUtf8("abc\r\nمرحبا #x\r\nline") << 12 << 0;
    // A step by words stops at the start of the next word, behind the blank, not at the end of the
    // current one.
    QTest::newRow("ctrl+right by words") << t << 0 << QList<Key>{{Qt::Key_Right, ctrl}} << t << 3 << 0;
    QTest::newRow("ctrl+left by words") << t << 5 << QList<Key>{{Qt::Key_Left, ctrl}} << t << 3 << 0;
    QTest::newRow("ctrl+end, ctrl+shift+home") << t << 2 << QList<Key>{{Qt::Key_End, ctrl}, {Qt::Key_Home, ctrl | shift}} << t << 0 << 9;
    // U+1F642 takes two UTF-16 units; removing one alone would leave half a character.
    QTest::newRow("surrogate pair is one step") << QString::fromUtf16(u"a\U0001F642b") << 1
                                                << QList<Key>{{Qt::Key_Delete, none}} << "ab" << 1 << 0;
}

// Runs one row: sets the text, places the caret and sends the keys in order to the pane itself,
// which has to take them without help from its viewport.
void TestRichEdit::keys()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QList<Key>, keys);
    QFETCH(QString, after);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QWidget window;
    RichEdit *pane = shownPane(window);
    pane->setText(text);
    pane->setSelection(caret, 0);
    for (const Key &k : keys)
        QTest::keyClick(pane, Qt::Key(k.key), k.mods);
    QCOMPARE(pane->text(), after);
    QCOMPARE(pane->selStart(), selStart);
    QCOMPARE(pane->selLength(), selLength);
}

// Consecutive typing is one step; undo puts back the selection it replaced,
// redo does it again; a paste is a step of its own.
void TestRichEdit::typingUndoesAsOneStep()
{
    RichEdit pane;
    pane.setText("one two");
    // Selects "two", so the first letter typed replaces it and opens the step that the next two
    // letters join.
    pane.setSelection(4, 3);
    QTest::keyClicks(&pane, "six");
    QCOMPARE(pane.text(), QString("one six"));
    QApplication::clipboard()->setText("\nend");
    pane.paste();
    QCOMPARE(pane.text(), QString("one six\r\nend"));
    pane.undo();
    QCOMPARE(pane.text(), QString("one six"));
    pane.undo(); // the typing went on the step that typed over "two"
    QCOMPARE(pane.text(), QString("one two"));
    QCOMPARE(pane.selStart(), 7); // behind what came back, nothing selected
    QCOMPARE(pane.selLength(), 0);
    QVERIFY(!pane.isUndoAvailable());
    pane.redo();
    QCOMPARE(pane.text(), QString("one six"));
    pane.redo();
    QCOMPARE(pane.text(), QString("one six\r\nend"));
    // The shortcut has to do the same as undo(): here it takes back the paste that was just
    // redone.
    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(pane.text(), QString("one six"));

    // Backspace and Delete presses in a row are one step each.
    pane.setText("gamma");
    pane.setSelection(5, 0);
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(&pane, Qt::Key_Backspace);
    QCOMPARE(pane.text(), QString());
    pane.undo();
    QCOMPARE(pane.text(), QString("gamma"));
    pane.setSelection(0, 0);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&pane, Qt::Key_Delete);
    pane.undo();
    // The three Deletes left "ma". One undo brings back "gam" and leaves the caret behind it, at
    // 3, and the typed # makes that visible.
    QTest::keyClicks(&pane, "#");
    QCOMPARE(pane.text(), QString("gam#ma"));
    // A break taken is a step of its own.
    pane.setText("ab\r\ncd");
    // From the end, the four presses take d, c, the whole break and b. The undos then give back b,
    // the break, and "cd" together: the break separates the runs on either side of it.
    pane.setSelection(6, 0);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(&pane, Qt::Key_Backspace);
    QCOMPARE(pane.text(), QString("a"));
    pane.undo();
    QCOMPARE(pane.text(), QString("ab"));
    pane.undo();
    QCOMPARE(pane.text(), QString("ab\r\n"));
    pane.undo();
    QCOMPARE(pane.text(), QString("ab\r\ncd"));
}

void TestRichEdit::tabTypesOrMovesOn()
{
    QWidget window;
    RichEdit *pane = shownPane(window);
    auto *next = new QLineEdit(&window);
    // Below the pane's 120 pixels, so the two do not overlap.
    next->move(0, 130);
    // A child added after its parent was shown stays hidden until it is shown itself, and a hidden
    // widget cannot take the focus.
    next->show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_Tab);
    QCOMPARE(pane->text(), QString("\t"));
    QVERIFY(pane->hasFocus());
    // By default Tab types a tab character; with this set it moves the focus on and leaves the
    // text alone.
    pane->setTabChangesFocus(true);
    QTest::keyClick(pane, Qt::Key_Tab);
    QCOMPARE(pane->text(), QString("\t"));
    QVERIFY(next->hasFocus());
}

void TestRichEdit::mouseSelects()
{
    QWidget window;
    RichEdit *pane = shownPane(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    pane->setText("hello world\r\nsecond line");
    QWidget *vp = pane->viewport();
    // Added to a y inside the first row, this gives one inside the second, whatever the font.
    const int row = pane->fontMetrics().lineSpacing();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(1, 6));
    QCOMPARE(pane->selStart(), 0);
    QTest::mouseMove(vp, QPoint(250, 6 + row)); // behind the end of the second line
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(250, 6 + row));
    QCOMPARE(pane->selStart(), 0);
    QCOMPARE(pane->selLength(), pane->textLength());
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(1, 6 + row));
    // 11 letters and the break's 2 characters: the second line starts at 13.
    QCOMPARE(pane->selStart(), 13);
    QCOMPARE(pane->selLength(), 0);
    // The anchor is still at 13 from the click before, so the selection runs backwards to 0 and
    // includes the break.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, QPoint(1, 6));
    QCOMPARE(pane->selectedText(), QString("hello world\r\n"));
    // The x is measured behind "hello wo", so the double click falls inside "world" in any font.
    QTest::mouseDClick(vp, Qt::LeftButton, {}, QPoint(pane->fontMetrics().horizontalAdvance("hello wo") + 4, 6));
    QCOMPARE(pane->selectedText(), QString("world"));
    // Far below the text: its end.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(5, 110));
    QCOMPARE(pane->selStart(), pane->textLength());
}

void TestRichEdit::inputMethod()
{
    QWidget window;
    RichEdit *pane = shownPane(window);
    pane->setText("ab\r\ncd");
    // Between c and d. The input method sees the caret's own paragraph, "cd", and a position
    // counted from its start, so 5 becomes 1.
    pane->setSelection(5, 0);
    QVERIFY(pane->inputMethodQuery(Qt::ImEnabled).toBool());
    QCOMPARE(pane->inputMethodQuery(Qt::ImSurroundingText).toString(), QString("cd"));
    QCOMPARE(pane->inputMethodQuery(Qt::ImCursorPosition).toInt(), 1);

    QInputMethodEvent compose(QStringLiteral("e"), {});
    QApplication::sendEvent(pane, &compose);
    QCOMPARE(pane->text(), QString("ab\r\ncd")); // composing is not text yet
    QInputMethodEvent commit;
    // A commit inserts at the caret: the é goes in at 5, and the caret ends up at 6.
    commit.setCommitString(QString::fromUtf16(u"\u00e9"));
    QApplication::sendEvent(pane, &commit);
    QCOMPARE(pane->text(), QString::fromUtf16(u"ab\r\nc\u00e9d"));
    QCOMPARE(pane->selStart(), 6);

    // A replacement of the character in front of the caret.
    QInputMethodEvent replace;
    // The offset -1 counts from the caret and the length 1 covers the é just typed, so the E takes
    // its place.
    replace.setCommitString(QStringLiteral("E"), -1, 1);
    QApplication::sendEvent(pane, &replace);
    QCOMPARE(pane->text(), QString("ab\r\ncEd"));
    // Each commit is an undo step: the first undo restores the é that was replaced, the second
    // removes it.
    pane->undo();
    QCOMPARE(pane->text(), QString::fromUtf16(u"ab\r\nc\u00e9d"));
    pane->undo();
    QCOMPARE(pane->text(), QString("ab\r\ncd"));

    // In a long line only a window around the caret is handed over.
    pane->setText(QString(100000, QLatin1Char('x')));
    pane->setSelection(50000, 0);
    const QString around = pane->inputMethodQuery(Qt::ImSurroundingText).toString();
    QVERIFY(around.size() < 5000);
    // The caret has equal amounts of text on both sides, so its position within the window is half
    // the window's size.
    QCOMPARE(around.size() / 2, pane->inputMethodQuery(Qt::ImCursorPosition).toInt());
}

// Screen readers count a break as one character, as in Qt's own pane: the
// offsets, the text and the caret agree with a QPlainTextEdit's.
void TestRichEdit::accessibleText()
{
    QWidget window;
    RichEdit *pane = shownPane(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    pane->setText("first\r\nsecond\r\nthird");
    QPlainTextEdit plain;
    plain.setPlainText("first\nsecond\nthird");
    plain.show();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(pane);
    QVERIFY(iface);
    QAccessibleTextInterface *text = iface->textInterface();
    QAccessibleTextInterface *qt = QAccessible::queryAccessibleInterface(&plain)->textInterface();
    QVERIFY(text && qt);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().multiLine);
    QCOMPARE(text->characterCount(), qt->characterCount());
    // In accessible offsets "first" takes 0 to 4, its break 5, "second" 6 to 11, the next break 12
    // and "third" 13 to 17. The range 5 to 8 is therefore a break and two letters.
    QCOMPARE(text->text(5, 8), QString("\nse"));
    QCOMPARE(iface->text(QAccessible::Value), QString("first\nsecond\nthird"));
    // The same keys go to both widgets, so their carets must report the same offset although the
    // pane itself counts two characters per break.
    for (QWidget *w : {static_cast<QWidget *>(pane), static_cast<QWidget *>(&plain)})
        for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Right})
            QTest::keyClick(w, key);
    QCOMPARE(text->cursorPosition(), qt->cursorPosition());
    text->setSelection(0, 6, 9);
    QCOMPARE(pane->selectedText(), QString("sec"));
    QCOMPARE(text->selectionCount(), 1);
    int start = 0, end = 0;
    text->selection(0, &start, &end);
    QCOMPARE(start, 6);
    QCOMPARE(end, 9);
    text->setCursorPosition(14);
    QCOMPARE(pane->selStart(), 16); // "third" starts behind two CR LF breaks
    QCOMPARE(text->cursorPosition(), 14);
    QCOMPARE(text->selectionCount(), 0);
    // A round trip: the centre of a character's rectangle must lead back to that character. The
    // offsets include places on each of the three lines, behind zero, one and two breaks.
    for (int pos : {0, 3, 8, 15}) {
        const QRect r = text->characterRect(pos);
        QVERIFY(r.isValid());
        QCOMPARE(text->offsetAtPoint(r.center()), pos);
    }
    QVERIFY(text->characterRect(8).top() > text->characterRect(3).top());
    int s = 0, e = 0;
    QCOMPARE(text->textAtOffset(8, QAccessible::WordBoundary, &s, &e), QString("second"));
    // A line is handed over together with the break that ends it, and the next one starts at 6,
    // right behind that break.
    QCOMPARE(text->textAtOffset(2, QAccessible::LineBoundary, &s, &e), QString("first\n"));
    QCOMPARE(text->textAfterOffset(2, QAccessible::LineBoundary, &s, &e), QString("second\n"));
    QCOMPARE(s, 6);
    QCOMPARE(text->textBeforeOffset(8, QAccessible::LineBoundary, &s, &e), QString("first\n"));
    QCOMPARE(text->textAtOffset(1, QAccessible::CharBoundary, &s, &e), QString("i"));
}

// A paragraph rewrapped after an edit has the rows a fresh layout of the
// same text gives.
void TestRichEdit::rewrapAfterEditsMatchesAFreshLayout_data()
{
    // The columns are the place of the edit, the number of characters selected there and the text
    // pasted over them. An empty inserted text means a cut.
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("inserted");
    QTest::newRow("a letter") << 500 << 0 << "x";
    QTest::newRow("a blank") << 500 << 0 << " ";
    // 90 letters without a blank: the rows around it have no word boundary to wrap at.
    QTest::newRow("a long word") << 501 << 0 << QString(90, QLatin1Char('w'));
    QTest::newRow("blanks removed") << 10 << 40 << "";
    QTest::newRow("near the end") << 2990 << 3 << "yz";
    // Splits the paragraph in two, so line numbers behind the edit shift as well.
    QTest::newRow("a break") << 1500 << 0 << "\n";
}

void TestRichEdit::rewrapAfterEditsMatchesAFreshLayout()
{
    QFETCH(int, at);
    QFETCH(int, removed);
    QFETCH(QString, inserted);
    QString para;
    // The formula gives numbers of one to three digits in a scattered but repeatable order, so
    // words vary in width and rows do not all end alike.
    for (int i = 0; para.size() < 3000; ++i)
        para += QStringLiteral("w%1 ").arg(i * 7919 % 1000);
    QWidget window;
    RichEdit *pane = shownPane(window, 200, 100);
    pane->setText(para);
    pane->setSelection(at, 0);
    // Without rows to start from, the edit would be followed by a first layout and the rewrapping
    // would not be tested.
    pane->repaintNow(); // lays the rows out
    pane->setSelection(at, removed);
    QApplication::clipboard()->setText(inserted);
    if (inserted.isEmpty())
        pane->cut();
    else
        pane->paste();
    // It has the same width as the edited pane, since the rows depend on it. Declared after the
    // window, it is destroyed first and leaves its parent by itself.
    RichEdit fresh(&window);
    fresh.setGeometry(0, 0, 200, 100);
    fresh.show();
    fresh.setText(pane->text());
    QCOMPARE(pane->lineCount(), fresh.lineCount());
    // Samples the row number along the text, because two layouts can have the same number of rows
    // and still wrap in different places.
    for (int pos = 0; pos <= pane->textLength(); pos += 37)
        QCOMPARE(pane->lineFromChar(pos), fresh.lineFromChar(pos));
}

// A line of megabytes: an edit in its middle, the caret moving by rows, the
// pane scrolling over its rows.
void TestRichEdit::longLineEditsAndScrolls()
{
    QWidget window;
    RichEdit *pane = shownPane(window, 300, 120);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QString line;
    for (int i = 0; line.size() < 2 * 1024 * 1024; ++i)
        line += QStringLiteral("<a href=\"/%1\">x</a>").arg(i);
    // "<p>" with its break is 5 characters in front of the line, the break with "</p>" 6 behind
    // it: the 11 used below.
    pane->setText("<p>\r\n" + line + "\r\n</p>");
    const int middle = 5 + int(line.size()) / 2;
    pane->setSelection(middle, 0);
    QScrollBar *bar = pane->verticalScrollBar();
    // The text has just three paragraphs, so a range this large shows that the scroll bar counts
    // rows even where lineFromChar() counts paragraphs.
    QVERIFY(bar->maximum() > 1000); // the line wraps into many rows
    QVERIFY(bar->value() > 1000);   // and the pane shows its middle
    QTest::keyClicks(pane, "yz");
    QTest::keyClick(pane, Qt::Key_Backspace);
    // Two letters were typed and one was taken back, hence the 1.
    QCOMPARE(pane->textLength(), int(line.size()) + 11 + 1);
    QCOMPARE(pane->text().mid(middle, 1), QString("y"));
    QCOMPARE(pane->lineFromChar(middle), 1); // paragraphs: the text is long
    const int before = bar->value();
    QTest::keyClick(pane, Qt::Key_PageDown);
    // A page spans several rows, so the caret must have moved well beyond the letters around it.
    QVERIFY(pane->selStart() > middle + 20);
    QVERIFY(bar->value() > before);
    QTest::keyClick(pane, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(pane->selStart(), pane->textLength());
    QCOMPARE(bar->value(), bar->maximum());
    // Nearly all rows belong to the long line, so a third of the way down is inside it, and a
    // click there must report paragraph 1.
    bar->setValue(bar->maximum() / 3);
    pane->repaintNow();
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(pane->lineFromChar(-1), 1); // somewhere in the line
}

void TestRichEdit::largePageScrollsToItsEnd()
{
    QWidget window;
    RichEdit *pane = shownPane(window, 300, 120);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList lines;
    for (int i = 0; i < 40000; ++i)
        lines << QStringLiteral("line %1 of a page with some words to wrap at the pane's width").arg(i);
    pane->setText(lines.join("\r\n"));
    QVERIFY(pane->textLength() > RichEdit::LaidOutLinesLimit);
    QScrollBar *bar = pane->verticalScrollBar();
    // The row count of a page this long is refined as it is painted, so the maximum may move once
    // the end is drawn. The second jump below goes to the end as it is then known.
    bar->setValue(bar->maximum());
    pane->repaintNow();
    QCoreApplication::processEvents(); // rows counted while painting
    bar->setValue(bar->maximum());
    pane->repaintNow();
    const int row = pane->fontMetrics().lineSpacing();
    // One row's height above the bottom edge: if the scroll bar really reaches the end, the click
    // hits the last of the 40000 paragraphs.
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, QPoint(5, pane->viewport()->height() - row));
    QCOMPARE(pane->lineFromChar(-1), 39999);
}

void TestRichEdit::dropInsertsText()
{
    QWidget window;
    RichEdit *pane = shownPane(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    pane->setText("ab");
    QMimeData data;
    data.setText("X\nY");
    // One pixel past the a, nearer to the gap between a and b than to any other, so the drop goes
    // in at 1.
    const QPointF at(4 + pane->fontMetrics().horizontalAdvance("a") + 1, 6);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(pane->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    // Sent straight to the viewport, after the enter event, in the order in which a real drag
    // delivers them.
    QApplication::sendEvent(pane->viewport(), &drop);
    QCOMPARE(pane->text(), QString("aX\r\nYb"));
}

// While text is dragged over the pane a caret shows where it would go.
// (A drag of the selection itself needs the platform's drag, which the
// offscreen platform has not; scripts/screenshot.sh's session shows it.)
void TestRichEdit::dropCaretWhileDragging()
{
    QWidget window;
    RichEdit *pane = shownPane(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    pane->setText("abc def");
    const QFontMetrics fm(pane->font());
    const QPoint target(4 + fm.horizontalAdvance("abc d"), 8);
    // A drop caret while text from elsewhere is dragged over the pane.
    QMimeData data;
    data.setText("X");
    QImage before(pane->viewport()->size(), QImage::Format_RGB32);
    // Three pictures of the viewport are compared: before the drag, during it and after it has
    // left. The first must be taken ahead of the enter event.
    pane->viewport()->render(&before);
    QDragEnterEvent enter(target, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(pane->viewport(), &enter);
    QImage over(pane->viewport()->size(), QImage::Format_RGB32);
    pane->viewport()->render(&over);
    QVERIFY(over != before);
    QDragLeaveEvent leave;
    QApplication::sendEvent(pane->viewport(), &leave);
    QImage after(pane->viewport()->size(), QImage::Format_RGB32);
    pane->viewport()->render(&after);
    // Exact equality: the drop caret must be gone without a trace, and nothing else may have
    // changed.
    QCOMPARE(after, before);
}

// Held still below the pane during a selection with the mouse, the pointer
// keeps the pane scrolling and the selection growing, on a timer.
void TestRichEdit::dragBelowScrollsOnATimer()
{
    QWidget window;
    RichEdit *pane = shownPane(window, 200, 100);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("line %1").arg(i);
    pane->setText(lines.join("\n"));
    QTest::mousePress(pane->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    // This is the only move sent. Whatever scrolls after it cannot come from further mouse events.
    QTest::mouseMove(pane->viewport(), QPoint(10, pane->viewport()->height() + 20));
    const int rows = pane->verticalScrollBar()->value(), selected = pane->selLength();
    // The wait runs the event loop, so timers can fire. More than three rows beyond the first
    // reading rules out a single late scroll.
    QTRY_VERIFY(pane->verticalScrollBar()->value() > rows + 3);
    QVERIFY(pane->selLength() > selected);
    QTest::mouseRelease(pane->viewport(), Qt::LeftButton, {}, QPoint(10, pane->viewport()->height() + 20));
    const int stopped = pane->verticalScrollBar()->value();
    // Time enough for a timer still running to fire again; an unchanged position shows that the
    // release stopped it.
    QTest::qWait(300);
    QCOMPARE(pane->verticalScrollBar()->value(), stopped);
}

// After a pass over a page of one line of a megabyte, the caret is behind
// the first row, and the view stays at the top.
void TestRichEdit::firstRowOfALongLine()
{
    QWidget window;
    RichEdit *pane = shownPane(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // 65536 copies of 19 characters, without a break: a single paragraph of about 1.2 million
    // characters.
    pane->setText(QStringLiteral("<a href=x>link</a> ").repeated(1 << 16));
    QVERIFY(pane->textLength() > RichEdit::LaidOutLinesLimit);
    // Sends the selection to the far end first, so that the next call has to bring back both caret
    // and view.
    pane->setSelection(pane->textLength() - 5, 3);
    pane->moveCaretToEndOfFirstLine();
    // At this length lines are counted as paragraphs, yet the first line here must still be the
    // first row on the screen, not the whole paragraph.
    QVERIFY(pane->selStart() > 0 && pane->selStart() < 100);
    QCOMPARE(pane->selLength(), 0);
    QCOMPARE(pane->verticalScrollBar()->value(), 0);
}

// A selection made with the keys is offered to the middle button too.
void TestRichEdit::keyboardSelectionIsPrimary()
{
    if (!QApplication::clipboard()->supportsSelection())
        QSKIP("no selection clipboard on this platform");
    QWidget window;
    RichEdit *pane = shownPane(window);
    pane->setText("one two\r\nthree");
    pane->setSelection(4, 0);
    QTest::keyClick(pane, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(QApplication::clipboard()->text(QClipboard::Selection), QString("two"));
    // Down from the end of the first line aims further right than "three" reaches, so the
    // selection extends to that line's end. The break arrives on this clipboard as a lone LF too.
    QTest::keyClick(pane, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(QApplication::clipboard()->text(QClipboard::Selection), QString("two\nthree"));
}

// Keys, pastes, cuts and undo at random places of a wrapped text: the text
// follows a plain string, and the rows are those of a fresh layout.
void TestRichEdit::randomEditsKeepTextAndRows()
{
    QWidget window;
    RichEdit *pane = shownPane(window, 180, 100);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Same width as the edited pane, for the comparison of rows every tenth step.
    RichEdit fresh(&window);
    fresh.setGeometry(0, 0, 180, 100);
    fresh.show();
    QString start;
    for (int i = 0; i < 60; ++i)
        start += QStringLiteral("word%1 ").arg(i) + (i % 9 == 8 ? "\r\n" : "");
    pane->setText(start);
    // A fixed seed repeats the same run each time, so a failing step can be found again.
    QRandomGenerator rng(42);
    const QString pastes[] = {"x", "two words ", "a\nb", "\r\n", QString(70, QLatin1Char('m')), "  "};
    for (int step = 0; step < 400; ++step) {
        pane->setSelection(int(rng.bounded(pane->textLength() + 1)), int(rng.bounded(4)));
        QString expected = pane->text();
        // Read back from the pane, because it may have clipped the random range at the end of the
        // text or widened it to a whole break. The expected string has to be edited over the same
        // range.
        const int from = pane->selStart(), length = pane->selLength();
        switch (rng.bounded(6)) {
        case 0:
            QTest::keyClick(pane, Qt::Key_Q);
            expected.replace(from, length, "q");
            break;
        case 1:
            QTest::keyClick(pane, Qt::Key_Return);
            expected.replace(from, length, "\r\n");
            break;
        case 2: {
            QTest::keyClick(pane, Qt::Key_Backspace);
            // What Backspace takes in front of the caret: nothing if there is a selection, two
            // characters if a CR LF ends there, otherwise one, and none at offset 0, where
            // std::min gives 0.
            const int back = length > 0 ? 0 : (from >= 2 && expected.mid(from - 2, 2) == "\r\n" ? 2 : std::min(from, 1));
            expected.remove(from - back, length + back);
            break;
        }
        case 3: {
            const QString &paste = pastes[rng.bounded(int(std::size(pastes)))];
            QApplication::clipboard()->setText(paste);
            pane->paste();
            QString fixed = paste;
            // CR LF is reduced to LF first; replacing LF directly would turn "\r\n" into "\r\r\n".
            fixed.replace("\r\n", "\n").replace("\n", "\r\n");
            expected.replace(from, length, fixed);
            break;
        }
        case 4:
            pane->cut();
            expected.remove(from, length);
            break;
        default:
            QTest::keyClick(pane, Qt::Key_Z, Qt::ControlModifier);
            // The string keeps no history, so this step takes the pane's text as the new
            // reference; the comparison of rows still covers what the undo did to the layout.
            expected = pane->text(); // whatever the undo gave back
            break;
        }
        QCOMPARE(pane->text(), expected);
        if (step % 10 == 0) {
            // Brings the edited pane's rows up to date before they are compared with those of the
            // fresh one.
            pane->repaintNow();
            fresh.setText(pane->text());
            QCOMPARE(pane->lineCount(), fresh.lineCount());
            for (int pos = 0; pos <= pane->textLength(); pos += 13)
                QCOMPARE(pane->lineFromChar(pos), fresh.lineFromChar(pos));
        }
    }
}

// A page past LaidOutLinesLimit, with long and short paragraphs, scrolled,
// clicked, typed into and pasted into at random: the text follows a plain
// string and the caret stays where the keys put it.
void TestRichEdit::randomUseOfALargePage()
{
    QWidget window;
    RichEdit *pane = shownPane(window, 220, 120);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QRandomGenerator rng(3);
    QString page;
    // The 50000 characters on top keep the page above the limit for the whole run: 300 steps that
    // each remove a handful cannot use them up.
    while (page.size() < RichEdit::LaidOutLinesLimit + 50000) {
        // About one paragraph in twenty has 3000 words and wraps into many rows; the others have 0
        // to 11, where 0 gives an empty line.
        const int words = rng.bounded(100) < 5 ? 3000 : int(rng.bounded(12));
        for (int w = 0; w < words; ++w)
            page += QStringLiteral("w%1 ").arg(rng.bounded(1000));
        page += "\r\n";
    }
    pane->setText(page);
    QString expected = page;
    QScrollBar *bar = pane->verticalScrollBar();
    const QString pastes[] = {"x", "a\nb\nc", QString(300, QLatin1Char('m')) + "\n"};
    for (int step = 0; step < 300; ++step) {
        switch (rng.bounded(7)) {
        case 0:
            bar->setValue(int(rng.bounded(bar->maximum() + 1)));
            pane->repaintNow();
            break;
        case 1:
            QTest::mouseClick(pane->viewport(), Qt::LeftButton, {},
                              QPoint(int(rng.bounded(220)), int(rng.bounded(110))));
            break;
        case 2: {
            const Qt::Key keys[] = {Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Up, Qt::Key_Down, Qt::Key_End, Qt::Key_Home};
            QTest::keyClick(pane, keys[rng.bounded(6)]);
            break;
        }
        case 3: {
            const int at = pane->selStart();
            // Drops any selection left by an earlier step, so that the key inserts at the caret
            // and replaces nothing.
            pane->setSelection(at, 0);
            QTest::keyClick(pane, Qt::Key_K);
            expected.insert(at, "k");
            QCOMPARE(pane->selStart(), at + 1);
            break;
        }
        case 4: {
            const int at = pane->selStart();
            pane->setSelection(at, 0);
            QTest::keyClick(pane, Qt::Key_Backspace);
            // As in the smaller test, a break counts as two and the start of the text as nothing;
            // there is no selection to consider here.
            const int back = at >= 2 && expected.mid(at - 2, 2) == "\r\n" ? 2 : std::min(at, 1);
            expected.remove(at - back, back);
            QCOMPARE(pane->selStart(), at - back);
            break;
        }
        case 5: {
            const QString &paste = pastes[rng.bounded(3)];
            QApplication::clipboard()->setText(paste);
            // Has to be read before the paste, which replaces the selection and moves the caret.
            const int from = pane->selStart(), length = pane->selLength();
            pane->paste();
            QString fixed = paste;
            expected.replace(from, length, fixed.replace("\n", "\r\n"));
            break;
        }
        default:
            pane->setSelection(int(rng.bounded(pane->textLength() + 1)), int(rng.bounded(5)));
            pane->repaintNow();
            break;
        }
        // The length alone is compared at each step, which shows at which step the two diverge;
        // the whole text follows once at the end.
        QCOMPARE(pane->textLength(), int(expected.size()));
    }
    QCOMPARE(pane->text(), expected);
    // Past the limit lines are paragraphs. While the page ends with a break their number equals
    // that of the breaks, since the empty line behind the last is not counted.
    QCOMPARE(pane->lineCount(), int(expected.count("\r\n")));
}

// Where the system has a selection clipboard (X11), a mouse selection goes
// there and the middle button pastes it.
void TestRichEdit::middleButtonPastesTheSelection()
{
    if (!QApplication::clipboard()->supportsSelection())
        QSKIP("no selection clipboard on this platform");
    QWidget window;
    RichEdit *from = shownPane(window, 300, 50);
    auto *to = new RichEdit(&window);
    to->setGeometry(0, 60, 300, 50);
    // The window is already on the screen, so the second pane has to be shown by itself.
    to->show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    from->setText("hello world");
    to->setText("ab");
    QTest::mouseDClick(from->viewport(), Qt::LeftButton, {},
                       QPoint(from->fontMetrics().horizontalAdvance("hello wo") + 4, 6));
    QTRY_COMPARE(QApplication::clipboard()->text(QClipboard::Selection), QString("world"));
    // The click is at the left edge of the text, so "world" goes in front of "ab": the middle
    // button pastes where it is pressed, not at the old caret.
    QTest::mouseClick(to->viewport(), Qt::MiddleButton, {}, QPoint(1, 6));
    QCOMPARE(to->text(), QString("worldab"));
}

// Defines main() with a QApplication and runs the class. Q_OBJECT is used in a source file here,
// so the moc output has to be included below, behind the class.
QTEST_MAIN(TestRichEdit)
#include "test_richedit.moc"
