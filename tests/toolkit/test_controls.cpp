/*
 * Exercises the toolkit's cursors, menu shortcut, screen strips and speed button on real widgets,
 * mostly in windows that are shown. Input is sent through QtTest, and the results are read back
 * from the toolkit's own queries as well as from Qt's state or grabbed pixels. The override cursor
 * belongs to the whole application, and strips can be counted across windows, so the tests that
 * touch them undo what they set before they end.
 */
#include "toolkit/cursors.h"
#include "toolkit/menushortcut.h"
#include "toolkit/richedit.h"
#include "toolkit/screenband.h"
#include "toolkit/speedbutton.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace tk;

namespace {

// Paints itself white, so an inverted strip shows black.
class White : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::white); }
};

} // namespace

class TestControls : public QObject {
    Q_OBJECT
private slots:
    void cursors();
    void screenCursorBalanced();
    void menuShortcutRunsDropDownFirst_data();
    void menuShortcutRunsDropDownFirst();
    void bandToggles();
    void bandInvertsPixels();
    void speedButton();
};

void TestControls::cursors()
{
    QWidget window;
    // The edit pane shows its cursor on its viewport, so the test looks there and not at the pane
    // itself. The window beside it covers the plain widget case.
    auto *pane = new RichEdit(&window);
    setCursor(pane, crHourGlass);
    setCursor(&window, crHourGlass);
    QCOMPARE(cursor(pane), crHourGlass);
    QCOMPARE(cursor(&window), crHourGlass);
    QCOMPARE(pane->viewport()->cursor().shape(), Qt::WaitCursor);
    QCOMPARE(window.cursor().shape(), Qt::WaitCursor);
    setCursor(&window, crDefault);
    setCursor(pane, crDefault);
    QCOMPARE(cursor(pane), crDefault);
    QCOMPARE(pane->viewport()->cursor().shape(), Qt::IBeamCursor); // the pane's own again
    QCOMPARE(window.cursor().shape(), Qt::ArrowCursor);
}

void TestControls::screenCursorBalanced()
{
    QVERIFY(!QApplication::overrideCursor());
    setScreenCursor(crHourGlass);
    // Setting the same cursor twice must not stack: the single crDefault below has to remove the
    // override completely.
    setScreenCursor(crHourGlass);
    QCOMPARE(screenCursor(), crHourGlass);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    setScreenCursor(crDefault);
    QCOMPARE(screenCursor(), crDefault);
    QVERIFY(!QApplication::overrideCursor());
    setScreenCursor(crDefault); // no underflow into someone else's cursor
    // An override the toolkit did not set. crDefault has to leave it alone, and the test pops it
    // itself at the end.
    QApplication::setOverrideCursor(Qt::CrossCursor);
    setScreenCursor(crDefault);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    QApplication::restoreOverrideCursor();
}

void TestControls::menuShortcutRunsDropDownFirst_data()
{
    QTest::addColumn<bool>("enable");
    QTest::newRow("enabled by the handler") << true;
    QTest::newRow("disabled by the handler") << false;
}

// The drop-down handler decides; the state the item had before plays no part.
void TestControls::menuShortcutRunsDropDownFirst()
{
    QFETCH(bool, enable);
    QMainWindow window;
    auto *edit = new QLineEdit(&window);
    window.setCentralWidget(edit);
    QMenu *file = window.menuBar()->addMenu("&File");
    QAction *save = file->addAction("&Save Output");
    // Starts in the opposite state to the one the handler will set, so a shortcut that looked at
    // the item before running the handler would give the wrong order in both rows.
    save->setEnabled(!enable);
    QStringList order;
    connect(file, &QMenu::aboutToShow, this, [&] {
        order << "drop-down";
        save->setEnabled(enable);
    });
    connect(save, &QAction::triggered, this, [&] { order << "save"; });
    MenuShortcut *shortcut = bindMenuShortcut(&window, file, save, QKeySequence("Ctrl+S"));
    QCOMPARE(shortcut->keys(), QKeySequence("Ctrl+S"));
    QCOMPARE(save->shortcut(), QKeySequence("Ctrl+S")); // shown in the menu
    QCOMPARE(save->text(), QString("&Save Output"));

    window.show();
    window.activateWindow();
    // Qt delivers shortcuts to the active window, so the key press has to wait for activation.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
    // The drop-down handler runs in both rows; "save" follows only when the handler enabled the
    // item.
    QCOMPARE(order, enable ? QStringList({"drop-down", "save"}) : QStringList({"drop-down"}));

    // With the menu bar holding the focus (Alt pressed alone) the keys act
    // the same, at the first press.
    order.clear();
    window.menuBar()->setFocus();
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(window.menuBar()));
    QTest::keyClick(window.menuBar(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(order, enable ? QStringList({"drop-down", "save"}) : QStringList({"drop-down"}));
}

void TestControls::bandToggles()
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // invertStrip() takes screen coordinates and invertStripIn() takes window ones. Adding the
    // window's origin makes a the same strip as the local rectangle (2, 50, 296, 4) used further
    // down.
    const QPoint o = window.mapToGlobal(QPoint(0, 0));
    const QRect a(o + QPoint(2, 50), QSize(296, 4));
    const QRect b(o + QPoint(2, 80), QSize(296, 4));
    ScreenBand::invertStrip(&window, a); // press
    QCOMPARE(ScreenBand::stripCount(&window), 1);
    // Inverting the same rectangle a second time removes it from the list, so a drag is a series
    // of pairs: a on, a off, b on, b off.
    ScreenBand::invertStrip(&window, a); // move: erase
    ScreenBand::invertStrip(&window, b); //        and draw anew
    QCOMPARE(ScreenBand::strips(&window), QList<QRect>{b});
    ScreenBand::invertStrip(&window, b); // release
    QCOMPARE(ScreenBand::stripCount(&window), 0);
    QCOMPARE(ScreenBand::stripCount(), 0);
    ScreenBand::invertStripIn(&window, QRect(2, 50, 296, 4));
    QCOMPARE(ScreenBand::strips(&window), QList<QRect>{a});
    ScreenBand::clear(&window);
    QCOMPARE(ScreenBand::stripCount(), 0);
}

void TestControls::bandInvertsPixels()
{
    White window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The strip covers x 10 to 89 and y 20 to 23. The pixel at (50, 21) lies inside and turns
    // black; (50, 30) lies below it and stays white.
    ScreenBand::invertStripIn(&window, QRect(10, 20, 80, 4));
    QImage shot = window.grab().toImage();
    QCOMPARE(QColor(shot.pixel(50, 21)), QColor(Qt::black));
    QCOMPARE(QColor(shot.pixel(50, 30)), QColor(Qt::white));
    // An overlapping strip inverts the overlap twice: restored there.
    ScreenBand::invertStripIn(&window, QRect(50, 20, 40, 4));
    // The second strip covers x 50 to 89. At x 30 only the first strip applies, so the pixel is
    // black; at x 70 both do, and white turns black and then white again.
    shot = window.grab().toImage();
    QCOMPARE(QColor(shot.pixel(30, 21)), QColor(Qt::black));
    QCOMPARE(QColor(shot.pixel(70, 21)), QColor(Qt::white));
    // Repeating both rectangles takes them off again, here the newer one first, and leaves the
    // window as it was painted.
    ScreenBand::invertStripIn(&window, QRect(50, 20, 40, 4));
    ScreenBand::invertStripIn(&window, QRect(10, 20, 80, 4));
    shot = window.grab().toImage();
    QCOMPARE(QColor(shot.pixel(30, 21)), QColor(Qt::white));
    QCOMPARE(ScreenBand::stripCount(&window), 0);
}

void TestControls::speedButton()
{
    QWidget window;
    auto *focused = new QLineEdit(&window);
    auto *button = new SpeedButton(&window);
    button->move(0, 40);
    // The strip holds two pictures side by side, so 32 by 16 pixels split in 2 gives the 16 by 16
    // icon size checked below.
    QPixmap strip(32, 16);
    strip.fill(Qt::red);
    button->setPicture(strip, 2);
    button->setHint("Open Source");
    QCOMPARE(button->size(), QSize(22, 22));
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    QCOMPARE(button->toolTip(), QString("Open Source"));
    QCOMPARE(button->iconSize(), QSize(16, 16));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The line edit gets the focus first, so the last check can show that a click on the button
    // does not take it away.
    focused->setFocus();
    QSignalSpy clicks(button, &SpeedButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
    QVERIFY(focused->hasFocus());
}

QTEST_MAIN(TestControls)
#include "test_controls.moc"
