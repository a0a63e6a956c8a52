/*
 * Drags the bar between reSource and reDest in the main window built by MainWindowFixture. One
 * test pushes it far past both ends and checks the band during the drag, then the docked panes
 * after the release. The other closes the window after a drag and expects a second window from the
 * same fixture to restore the height.
 */
#include "support_mainwindow.h"

#include "app/ZorlSplitr.h"
#include "app/statusbar.h"
#include "toolkit/richedit.h"
#include "toolkit/screenband.h"

#include <QtTest>

// The bar between the panes, dragged with the mouse in the real window.
class TestSplitMain : public QObject {
    Q_OBJECT
private slots:
    void dragStopsAtLimits_data();
    void dragStopsAtLimits();
    void heightSurvivesRestart();
};

void TestSplitMain::dragStopsAtLimits_data()
{
    QTest::addColumn<int>("travel");
    QTest::addColumn<bool>("upward");
    QTest::newRow("far up") << -1000 << true;
    QTest::newRow("far down") << 1000 << false;
}

void TestSplitMain::dragStopsAtLimits()
{
    QFETCH(int, travel);
    QFETCH(bool, upward);
    MainWindowFixture f;
    auto w = f.show();
    TZorlSplitter *bar = w->splitMain;
    QCOMPARE(bar->LeftTopControl(), static_cast<QWidget *>(w->reSource));
    QCOMPARE(bar->RightBottomControl(), static_cast<QWidget *>(w->reDest));
    const int lowest = w->pnlStatus->y() - 104; // 4 for the bar, 100 left to reDest
    const int sourceHeight = w->reSource->height();

    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(20, 2));
    QTest::mouseMove(bar, QPoint(20, 2 + travel));
    // Upward the limit is 132: reSource starts at 32 and keeps at least 100.
    QCOMPARE(bar->BandTop(), upward ? 132 : lowest);
    QCOMPARE(w->reSource->height(), sourceHeight); // nothing moves during the drag
    // The bar has not moved yet, so the release point uses the same bar coordinates as the press.
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(20, 2 + travel));

    QVERIFY(!bar->Splitting());
    QCOMPARE(tk::ScreenBand::stripCount(w.get()), 0);
    QCOMPARE(bar->y(), upward ? 132 : lowest);
    QCOMPARE(w->reSource->height(), upward ? 100 : lowest - 32);
    QCOMPARE(w->reDest->y(), bar->y() + 4);
    if (!upward)
        QCOMPARE(w->reDest->height(), 100);
}

void TestSplitMain::heightSurvivesRestart()
{
    MainWindowFixture f;
    {
        auto w = f.show();
        QTest::mousePress(w->splitMain, Qt::LeftButton, {}, QPoint(20, 2));
        // From 2 to -38 is 40 pixels up, and 160 stays clear of the 100 minimum.
        QTest::mouseMove(w->splitMain, QPoint(20, -38));
        QTest::mouseRelease(w->splitMain, Qt::LeftButton, {}, QPoint(20, -38));
        QCOMPARE(w->reSource->height(), 160);
        w->close();
    }
    QCOMPARE(f.storedWindowValue(QStringLiteral("hsplit")), QStringLiteral("160"));
    auto again = f.show();
    QCOMPARE(again->reSource->height(), 160);
    QCOMPARE(again->splitMain->y(), 32 + 160);
}

QTEST_MAIN(TestSplitMain)
#include "test_splitmain.moc"
