// The window's outer bounds where the platform tells the frame (offscreen:
// 2 pixels all round), on two screens side by side.

#include "support_mainwindow.h"
#include "support_offscreen.h"

#include "toolkit/speedbutton.h"
#include "toolkit/windowframe.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>

class TestFrame : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void restoredFromMaximised();
    void setOuterBoundsOnShownWindow();
};

// Qt Test runs this first and skips the rest if it fails. The expected rectangles below hold only
// with two screens and a frame of 2 pixels on each side, which makes 4 in width and in height.
void TestFrame::initTestCase()
{
    QCOMPARE(QGuiApplication::screens().size(), 2);
    MainWindowFixture f;
    auto w = f.show();
    QCOMPARE(w->frameGeometry().size() - w->size(), QSize(4, 4));
}

void TestFrame::roundTrip_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QRect>("frame"); // height 0: the window's minimum

    QTest::newRow("first start") << QByteArray() << QRect(100, 100, 600, 400);
    QTest::newRow("odd bounds") << QByteArray("left=137\ntop=91\nwidth=613\nheight=417\n")
                                << QRect(137, 91, 613, 417);
    QTest::newRow("on the second screen") << QByteArray("left=1500\ntop=33\nwidth=701\nheight=503\n")
                                          << QRect(1500, 33, 701, 503);
    QTest::newRow("height below the minimum") << QByteArray("left=42\ntop=42\nwidth=600\nheight=7\n")
                                              << QRect(42, 42, 600, 0);
    // (Offscreen moves a window at a negative position by its frame.)
    QTest::newRow("mostly off the right") << QByteArray("left=2830\ntop=10\nwidth=600\nheight=400\n")
                                          << QRect(2830, 10, 600, 400);
    // -551 + 600 leaves 49 pixels in view, one fewer than in the row before, and the window is
    // moved to the left edge.
    QTest::newRow("off the left") << QByteArray("left=-551\ntop=10\nwidth=600\nheight=400\n")
                                  << QRect(0, 10, 600, 400);
    // No screen reaches 4000, so the window is put against the right edge of the last one: 2880 -
    // 700 = 2180. Its top and size are kept.
    QTest::newRow("monitor gone") << QByteArray("left=4000\ntop=100\nwidth=700\nheight=500\n")
                                  << QRect(2180, 100, 700, 500);
    // Cut to the right screen's 1600 by 900, which leaves 1280 as the only left edge that fits.
    QTest::newRow("larger than the screen") << QByteArray("left=5000\ntop=0\nwidth=2000\nheight=1200\n")
                                            << QRect(1280, 0, 1600, 900);
}

// Every run opens at the frame the last one closed with.
void TestFrame::roundTrip()
{
    QFETCH(QByteArray, stored);
    QFETCH(QRect, frame);
    MainWindowFixture f;
    if (!stored.isEmpty())
        f.writeSettings("[window]\n" + stored);
    // Several runs make a small error add up: if the inner size were stored as the outer one, the
    // window would lose 4 pixels each time.
    for (int run = 1; run <= 3; ++run) {
        auto w = f.show();
        // The minimum is known only once a window exists. The 4 is the frame's top and bottom;
        // later runs keep the height set in the first.
        if (frame.height() == 0)
            frame.setHeight(w->minimumHeight() + 4);
        QCOMPARE(tk::outerBounds(w.get()), frame);
        w->btnExit->click();
        QCOMPARE(f.storedWindowValue("left"), QString::number(frame.left()));
        QCOMPARE(f.storedWindowValue("top"), QString::number(frame.top()));
        QCOMPARE(f.storedWindowValue("width"), QString::number(frame.width()));
        QCOMPARE(f.storedWindowValue("height"), QString::number(frame.height()));
    }
}

void TestFrame::restoredFromMaximised()
{
    MainWindowFixture f;
    f.writeSettings("[window]\nleft=150\ntop=120\nwidth=500\nheight=350\nmaxed=1\n");
    auto w = f.show();
    // The change of state can come through the event loop, so it is waited for before going back
    // to the normal size.
    QTRY_VERIFY(w->isMaximized());
    w->showNormal();
    QTRY_COMPARE(tk::outerBounds(w.get()), QRect(150, 120, 500, 350));
}

// Placed at once where the frame is already known.
void TestFrame::setOuterBoundsOnShownWindow()
{
    MainWindowFixture f;
    auto w = f.show();
    // 1400 lies beyond 1280, where the right screen begins, so the window has to change screens as
    // well as size.
    tk::setOuterBounds(w.get(), QRect(1400, 60, 333, 222));
    QCOMPARE(tk::outerBounds(w.get()), QRect(1400, 60, 333, 222));
    QCOMPARE(w->screen()->name(), QStringLiteral("right"));
}

int main(int argc, char **argv)
{
    // Must come before the application object, which chooses and sets up its platform as it is
    // constructed; hence a main() of its own. The screens meet at x = 1280 and differ in height.
    const OffscreenPlatform platform(R"({"windowFrameMargins": true, "screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1280, "height": 1024},
        {"name": "right", "x": 1280, "y": 0, "width": 1600, "height": 900}]})");
    QApplication app(argc, argv);
    TestFrame test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_frame.moc"
