// The pane against Qt's own QPlainTextEdit: the same random scripts of keys
// and mouse clicks on both, offscreen, comparing the text, the caret and the
// selection after every step. The pane counts a break as CR LF, Qt's pane
// as one character; positions are compared in Qt's count.
//
// Left out on purpose (the pane does them its own way):
// - Tab moves the focus or types a tab by the pane's switch; Shift+Enter
//   breaks the line (plain text has no other line separator);
// - Page Up and Page Down move by the rows shown, not by Qt's pixel pages;
// - a paragraph of more than RowLayout::ExactLimit characters is wrapped by
//   measuring its characters (so that a line of megabytes stays quick to
//   edit); its rows may break a little elsewhere than Qt's;
// - input methods, drops and drags past the view's edge (a timer's work)
//   are not scripted here; they have tests of their own.
#include "toolkit/richedit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

using tk::RichEdit;

namespace {

struct Fixture {
    const char *name;
    QString text;
};

QList<Fixture> fixtures()
{
    QString words, arabic, mixed;
    for (int i = 0; i < 40; ++i)
        words += QStringLiteral("word%1 ").arg(i * 7);
    for (int i = 0; i < 20; ++i) {
        arabic += QString::fromUtf8("مرحبا بالعالم ");
        mixed += QString::fromUtf8("abc שלום 123 ");
    }
    return {
        {"lines", "alpha beta gamma\ndelta epsilon zeta\neta theta iota\nkappa lambda mu"},
        {"clusters", QString::fromUtf8("👨‍👩‍👧x 🇩🇪y क्षz e\u0301 a\u0308b\n"
                                       "family 👩‍❤️‍👨 end ñ\u0303 🏳️‍🌈")},
        {"bidi", QString::fromUtf8("abc مرحبا بالعالم def\nمرحبا بالعالم x\nline three\n"
                                   "שלום עולם 123 abc\n(نص) [mixed] עברית.")},
        {"wrapped", words + "\n" + QString(90, u'x') + "\nend"},
        {"words", "foo.bar(baz, qux); a-b c_d e::f\n\n  indented \t tab\t\nlast-line!"},
        {"crlf", "one\r\ntwo\r\n\r\nthree\r\n"},
        {"heights", QString::fromUtf8("日本語のテキスト\n😀 emoji row 😀\nplain row")},
        {"wrapped bidi", mixed + "\n" + arabic + "\nend"},
    };
}

// Pane positions (CR LF) in Qt's count.
int qtPosition(const QString &paneText, int pos)
{
    return pos - int(QStringView(paneText).first(pos).count(QStringLiteral("\r\n")));
}

struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char *name;
};

const QList<Key> &keys()
{
    static const QList<Key> k = {
        {Qt::Key_Left, {}, "Left"}, {Qt::Key_Right, {}, "Right"}, {Qt::Key_Up, {}, "Up"},
        {Qt::Key_Down, {}, "Down"}, {Qt::Key_Home, {}, "Home"}, {Qt::Key_End, {}, "End"},
        {Qt::Key_Left, Qt::ShiftModifier, "Shift+Left"}, {Qt::Key_Right, Qt::ShiftModifier, "Shift+Right"},
        {Qt::Key_Up, Qt::ShiftModifier, "Shift+Up"}, {Qt::Key_Down, Qt::ShiftModifier, "Shift+Down"},
        {Qt::Key_Home, Qt::ShiftModifier, "Shift+Home"}, {Qt::Key_End, Qt::ShiftModifier, "Shift+End"},
        {Qt::Key_Left, Qt::ControlModifier, "Ctrl+Left"}, {Qt::Key_Right, Qt::ControlModifier, "Ctrl+Right"},
        {Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+Left"},
        {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+Right"},
        {Qt::Key_Home, Qt::ControlModifier, "Ctrl+Home"}, {Qt::Key_End, Qt::ControlModifier, "Ctrl+End"},
        {Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+End"},
        {Qt::Key_Backspace, {}, "Backspace"}, {Qt::Key_Delete, {}, "Delete"},
        {Qt::Key_Backspace, Qt::ControlModifier, "Ctrl+Backspace"}, {Qt::Key_Delete, Qt::ControlModifier, "Ctrl+Delete"},
        {Qt::Key_Return, {}, "Return"}, {Qt::Key_Z, Qt::ControlModifier, "Ctrl+Z"},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+Z"},
        {Qt::Key_A, Qt::ControlModifier, "Ctrl+A"},
    };
    return k;
}

// As a platform sends it: a click, then the second press as a double click.
void doubleClick(QWidget *w, QPoint at)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
    QTest::mouseDClick(w, Qt::LeftButton, {}, at);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
}

class Pair {
public:
    Pair(const QString &text)
    {
        for (QWidget *w : {static_cast<QWidget *>(&pane), static_cast<QWidget *>(&plain)}) {
            w->setFont(QApplication::font());
            w->resize(320, 260);
            w->show();
        }
        pane.setText(text);
        plain.setPlainText(QString(text).replace("\r\n", "\n"));
        plain.setTabChangesFocus(true);
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
    }

    // The same on both; false with the difference in `why`.
    bool agree(QString *why) const
    {
        const QString paneText = pane.text();
        const QString mine = QString(paneText).replace("\r\n", "\n");
        const QString theirs = plain.toPlainText();
        const QTextCursor c = plain.textCursor();
        int anchor = pane.selStart(), caret = pane.selStart() + pane.selLength();
        if (c.position() < c.anchor())
            std::swap(anchor, caret);
        const int myCaret = qtPosition(paneText, caret), myAnchor = qtPosition(paneText, anchor);
        if (mine == theirs && myCaret == c.position() && myAnchor == c.anchor())
            return true;
        *why = QStringLiteral("pane %1 [%2, %3] - Qt %4 [%5, %6]")
                   .arg(QString(mine).replace("\n", "\\n"))
                   .arg(myAnchor)
                   .arg(myCaret)
                   .arg(QString(theirs).replace("\n", "\\n"))
                   .arg(c.anchor())
                   .arg(c.position());
        return false;
    }

    RichEdit pane;
    QPlainTextEdit plain;
};

} // namespace

class TestRichEditQt : public QObject {
    Q_OBJECT
private slots:
    void sameAsQt_data();
    void sameAsQt();
    void rowsAsQtWrapsThem_data();
    void rowsAsQtWrapsThem();
};

void TestRichEditQt::sameAsQt_data()
{
    QTest::addColumn<QString>("text");
    for (const Fixture &f : fixtures())
        QTest::newRow(f.name) << f.text;
}

void TestRichEditQt::sameAsQt()
{
    QFETCH(QString, text);
    const QStringList typed = {"a", " ", "#", QString::fromUtf8("é"), "-", "x"};
    for (int script = 0; script < 200; ++script) {
        const quint32 seed = 1000 + quint32(script);
        QRandomGenerator random(seed);
        Pair pair(text);
        QStringList steps;
        for (int step = 0; step < 40; ++step) {
            const int kind = random.bounded(100);
            QString name;
            if (kind < 55) {
                const Key &k = keys().at(random.bounded(int(keys().size())));
                name = k.name;
                QTest::keyClick(&pair.pane, k.key, k.mods);
                QTest::keyClick(&pair.plain, k.key, k.mods);
            } else if (kind < 75) {
                const QString t = typed.at(random.bounded(int(typed.size())));
                name = "type " + t;
                for (QWidget *w : {static_cast<QWidget *>(&pair.pane), static_cast<QWidget *>(&pair.plain)}) {
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, t);
                    QApplication::sendEvent(w, &press);
                }
            } else {
                // Points inside the rows shown, the same on both viewports.
                const QSize size = pair.plain.viewport()->size();
                const QPoint at(random.bounded(size.width()), random.bounded(size.height() / 2));
                const QPoint to(random.bounded(size.width()), random.bounded(size.height() / 2));
                const int mouse = random.bounded(5);
                // A press inside the selection would start a drag of it.
                const QTextCursor hit = pair.plain.cursorForPosition(at);
                const QTextCursor c = pair.plain.textCursor();
                const bool inSelection = c.hasSelection() && hit.position() >= c.selectionStart()
                                         && hit.position() <= c.selectionEnd();
                for (QWidget *w : {pair.pane.viewport(), pair.plain.viewport()}) {
                    switch (mouse) {
                    case 0:
                        name = QStringLiteral("click %1,%2").arg(at.x()).arg(at.y());
                        QTest::mouseClick(w, Qt::LeftButton, {}, at);
                        break;
                    case 1:
                        name = QStringLiteral("shift+click %1,%2").arg(at.x()).arg(at.y());
                        QTest::mouseClick(w, Qt::LeftButton, Qt::ShiftModifier, at);
                        break;
                    case 2:
                        name = QStringLiteral("double-click %1,%2").arg(at.x()).arg(at.y());
                        doubleClick(w, at);
                        break;
                    case 3:
                        name = QStringLiteral("triple-click %1,%2").arg(at.x()).arg(at.y());
                        doubleClick(w, at);
                        QTest::mouseClick(w, Qt::LeftButton, {}, at);
                        break;
                    default:
                        name = QStringLiteral("drag %1,%2 to %3,%4").arg(at.x()).arg(at.y()).arg(to.x()).arg(to.y());
                        if (inSelection) { // that would drag the selection
                            name = "no drag";
                            break;
                        }
                        QTest::mousePress(w, Qt::LeftButton, {}, at);
                        QTest::mouseMove(w, (at + to) / 2);
                        QTest::mouseMove(w, to);
                        QTest::mouseRelease(w, Qt::LeftButton, {}, to);
                        break;
                    }
                }
            }
            steps << name;
            QString why;
            if (!pair.agree(&why))
                QFAIL(qPrintable(QStringLiteral("seed %1, after %2: %3").arg(seed).arg(steps.join(", "), why)));
        }
    }
}

// Paragraphs wrap into the rows Qt's pane wraps them into, at the width
// and with the heights of the fonts their text takes.
void TestRichEditQt::rowsAsQtWrapsThem_data()
{
    QTest::addColumn<QString>("text");
    QString arabic, mixed, cjk;
    for (int i = 0; i < 25; ++i) {
        arabic += QString::fromUtf8("مرحبا بالعالم ");
        mixed += QString::fromUtf8("abc שלום 123 ");
        cjk += QString::fromUtf8("日本語のテキスト");
    }
    QTest::newRow("arabic") << arabic;
    QTest::newRow("hebrew and latin") << mixed;
    QTest::newRow("japanese") << cjk;
    QTest::newRow("emoji") << QString::fromUtf8("😀 ").repeated(60);
    QTest::newRow("tabs") << QStringLiteral("a\tbb\tccc\t").repeated(20);
}

void TestRichEditQt::rowsAsQtWrapsThem()
{
    QFETCH(QString, text);
    Pair pair(text + "\nplain");
    const QTextLayout *layout = pair.plain.document()->firstBlock().layout();
    QCOMPARE(pair.pane.lineCount(), layout->lineCount() + 1);
    // Each row starts where Qt's line does, at Qt's height.
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        pair.pane.setSelection(line.textStart(), 0);
        QTextCursor c = pair.plain.textCursor();
        c.setPosition(line.textStart());
        pair.plain.setTextCursor(c);
        QCOMPARE(pair.pane.lineFromChar(-1), i);
        const QRect mine = pair.pane.inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QRect theirs = pair.plain.cursorRect();
        QCOMPARE(mine.top(), theirs.top());
        QCOMPARE(mine.height(), theirs.height());
        QVERIFY2(std::abs(mine.left() - theirs.left()) <= 1,
                 qPrintable(QStringLiteral("row %1: x %2, Qt's %3").arg(i).arg(mine.left()).arg(theirs.left())));
    }
}

QTEST_MAIN(TestRichEditQt)
#include "test_richedit_qt.moc"
