// Where the platform cannot tell a frame (offscreen without frame margins,
// like X11 without a window manager), the outer bounds are the window's own.

#include "support_mainwindow.h"
#include "support_offscreen.h"

#include "app/about.h"
#include "toolkit/speedbutton.h"
#include "toolkit/windowframe.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>

class TestFrameUnframed : public QObject {
    Q_OBJECT
private slots:
    void firstStart();
    void roundTrip();
    void aboutBoxCentred();
};

void TestFrameUnframed::firstStart()
{
    MainWindowFixture f;
    auto w = f.show();
    // With no frame to take off, the client area itself has the full 600 by 400; a frame of 2
    // pixels would leave 596 by 396.
    QCOMPARE(w->geometry(), QRect(100, 100, 600, 400));
    QCOMPARE(tk::outerBounds(w.get()), w->geometry());
}

void TestFrameUnframed::roundTrip()
{
    MainWindowFixture f;
    f.writeSettings("[window]\nleft=137\ntop=91\nwidth=613\nheight=417\n");
    // The second run reads what the first one wrote. Taking off or adding a frame that is not
    // there would change the size between them.
    for (int run = 1; run <= 2; ++run) {
        auto w = f.show();
        QCOMPARE(w->geometry(), QRect(137, 91, 613, 417));
        w->btnExit->click();
        QCOMPARE(f.storedWindowValue("width"), QStringLiteral("613"));
        QCOMPARE(f.storedWindowValue("height"), QStringLiteral("417"));
    }
}

void TestFrameUnframed::aboutBoxCentred()
{
    TfrmAbout box;
    box.show();
    // Compared by the inner geometry, which is also the outer one here, so no frame can shift the
    // centre.
    QCOMPARE(box.geometry().center(), box.screen()->geometry().center());
}

int main(int argc, char **argv)
{
    // Set up ahead of the application object, which reads its platform as it is constructed. One
    // screen is enough here.
    const OffscreenPlatform platform(R"({"windowFrameMargins": false,
        "screens": [{"name": "only", "x": 0, "y": 0, "width": 1600, "height": 1000}]})");
    QApplication app(argc, argv);
    TestFrameUnframed test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_frame_unframed.moc"
