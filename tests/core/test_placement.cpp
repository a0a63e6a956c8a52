/*
 * Checks where a window with stored bounds is put, on a fixed desk of two screens and on none.
 * Each row gives the stored bounds and the exact rectangle expected, and one slot compares them
 * all. As the screens are passed in as plain rectangles, no real display or application object is
 * needed.
 */
#include "core/placement.h"

#include <QtTest>

#include <climits>

using namespace pelmora;

// Lets a test column hold StoredBounds; it must stand outside any namespace and before the first
// use of the type in addColumn().
Q_DECLARE_METATYPE(pelmora::StoredBounds)

class TestPlacement : public QObject {
    Q_OBJECT

private slots:
    void placeOnScreens_data();
    void placeOnScreens();
    void noScreens();
};

namespace {

// Two monitors side by side, the right one shorter, with a panel along the
// bottom of the left one.
const QList<ScreenArea> Desk = {
    {QRect(0, 0, 1280, 1024), QRect(0, 0, 1280, 994)},
    {QRect(1280, 0, 1600, 900), QRect(1280, 0, 1600, 900)},
};

} // namespace

void TestPlacement::placeOnScreens_data()
{
    QTest::addColumn<StoredBounds>("stored");
    QTest::addColumn<QRect>("placed");

    // Kept exactly while a 50 by 20 part of the top edge is on a screen.
    QTest::newRow("inside") << StoredBounds{100, 100, 600, 400} << QRect(100, 100, 600, 400);
    QTest::newRow("across both screens") << StoredBounds{1000, 50, 600, 400} << QRect(1000, 50, 600, 400);
    QTest::newRow("50 visible at the left") << StoredBounds{-550, 10, 600, 400} << QRect(-550, 10, 600, 400);
    // The right screen ends at 1280 + 1600 = 2880, which leaves 2880 - 2830 = 50 visible.
    QTest::newRow("50 visible at the right") << StoredBounds{2830, 10, 600, 400} << QRect(2830, 10, 600, 400);
    QTest::newRow("20 visible at the bottom") << StoredBounds{100, 1004, 600, 400} << QRect(100, 1004, 600, 400);
    // y = 1000 is below the available area, which ends at 994, but within the full screen's 1024:
    // the full area decides whether a window stays.
    QTest::newRow("under the panel") << StoredBounds{100, 1000, 600, 400} << QRect(100, 1000, 600, 400);
    // A window smaller than 50 by 20 needs no more than its own size visible, here and in the next
    // row.
    QTest::newRow("height below any minimum") << StoredBounds{42, 42, 600, 7} << QRect(42, 42, 600, 7);
    QTest::newRow("narrow window wholly visible") << StoredBounds{1240, 5, 30, 300} << QRect(1240, 5, 30, 300);
    QTest::newRow("bottom half off") << StoredBounds{300, 800, 600, 400} << QRect(300, 800, 600, 400);

    // Otherwise onto the nearest screen's available area, moved no further
    // than it takes.
    QTest::newRow("49 visible at the left") << StoredBounds{-551, 10, 600, 400} << QRect(0, 10, 600, 400);
    QTest::newRow("title bar above the top") << StoredBounds{100, -1, 600, 400} << QRect(100, 0, 600, 400);
    // The right edge goes to 2880, so x = 2880 - 700 = 2180; y already fits and stays.
    QTest::newRow("gone monitor to the right") << StoredBounds{4000, 100, 700, 500}
                                               << QRect(2180, 100, 700, 500);
    // Here the available area counts: 994 - 400 = 594, clear of the panel.
    QTest::newRow("below both") << StoredBounds{100, 2000, 600, 400} << QRect(100, 594, 600, 400);
    QTest::newRow("below the short screen") << StoredBounds{1400, 950, 600, 400} << QRect(1400, 500, 600, 400);
    // A window that has to move is also shrunk to the available area; the "huge size" row stays in
    // place and so is not.
    QTest::newRow("too large for the screen") << StoredBounds{5000, 0, 2000, 1200}
                                              << QRect(1280, 0, 1600, 900);
    // The extreme positions here and in the next row would overflow an int if a size or distance
    // were worked out carelessly.
    QTest::newRow("far up and left") << StoredBounds{INT_MIN, INT_MIN, 600, 400} << QRect(0, 0, 600, 400);
    QTest::newRow("far down and right") << StoredBounds{INT_MAX, INT_MAX, 600, 400}
                                        << QRect(2280, 500, 600, 400);

    // Sizes no window can have.
    QTest::newRow("negative size") << StoredBounds{100, 100, -5, -9} << QRect(100, 100, 0, 0);
    QTest::newRow("huge size") << StoredBounds{100, 100, INT_MAX, INT_MAX}
                               << QRect(100, 100, MaxWindowExtent, MaxWindowExtent);
}

void TestPlacement::placeOnScreens()
{
    QFETCH(StoredBounds, stored);
    QFETCH(QRect, placed);
    QCOMPARE(pelmora::placeOnScreens(stored, Desk), placed);
}

// With no screens the position is kept, however far off, except that x is lowered until x plus
// width fits an int.
void TestPlacement::noScreens()
{
    QCOMPARE(pelmora::placeOnScreens({5000, -3000, 600, 400}, {}), QRect(5000, -3000, 600, 400));
    // Still a rectangle whose right edge is a number.
    QCOMPARE(pelmora::placeOnScreens({INT_MAX, 0, 600, 400}, {}), QRect(INT_MAX - 600, 0, 600, 400));
}

QTEST_APPLESS_MAIN(TestPlacement)
#include "test_placement.moc"
