/*
 * Builds small DockPanel trees and compares the exact bounds the docking gives each child. Most
 * cases start from MainLayout, a panel with one child per band; the others build their own panel
 * through child(). A case then changes one thing (a height, a top, visibility, alignment or the
 * panel's own size) and reads the siblings' geometry straight afterwards, so docking has to be
 * finished when the changing call returns. QtTest runs the private slots in the order declared.
 */
#include "toolkit/dock.h"
#include "toolkit/panel.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace tk;

namespace {

// The bounds go in before the alignment, because docking reads them: a top-docked child keeps its
// height and is ordered by its Top, while its width is replaced by the panel's.
QWidget *child(QWidget *parent, Align a, const QRect &bounds)
{
    auto *w = new QWidget(parent);
    w->setGeometry(bounds);
    setAlign(w, a);
    return w;
}

// The main window's client area: toolbar, source pane, bar, output pane,
// status bar.
struct MainLayout {
    // Owns the whole tree: the raw pointers below are Qt children of this panel and die with it.
    std::unique_ptr<DockPanel> panel = std::make_unique<DockPanel>();
    QWidget *toolbar, *source, *bar, *output, *status;

    MainLayout()
    {
        panel->resize(548, 400);
        toolbar = child(panel.get(), alTop, QRect(0, 0, 548, 32));
        source = child(panel.get(), alTop, QRect(0, 32, 548, 200));
        output = child(panel.get(), alClient, QRect(0, 0, 10, 10));
        status = child(panel.get(), alBottom, QRect(0, 381, 548, 19));
        // Top 184 lies inside the source pane (32 to 232) but is greater than the pane's own Top
        // of 32, so the bar sorts after it and lands at 232.
        bar = child(panel.get(), alTop, QRect(0, 184, 548, 4)); // created last, docks by its Top
    }
};

} // namespace

class TestDock : public QObject {
    Q_OBJECT
private slots:
    void mainWindowLayout();
    // QtTest pairs this with the slot of the same name without _data and runs that slot once per
    // row.
    void heightByCodeMovesSiblings_data();
    void heightByCodeMovesSiblings();
    void panelResize();
    void stackingFollowsTop();
    void sides();
    void noneAndHiddenKeepBounds();
    void removalAndUndock();
    void handlerChangingSiblingEnds();
    void panelDocksInsideBevels();
};

// From the top, 32 + 200 = 232 for the bar and 232 + 4 = 236 for the output pane, which gets 400 -
// 236 - 19 = 145 of height.
void TestDock::mainWindowLayout()
{
    MainLayout m;
    QCOMPARE(m.toolbar->geometry(), QRect(0, 0, 548, 32));
    QCOMPARE(m.source->geometry(), QRect(0, 32, 548, 200));
    QCOMPARE(m.bar->geometry(), QRect(0, 232, 548, 4));
    QCOMPARE(m.output->geometry(), QRect(0, 236, 548, 400 - 236 - 19));
    QCOMPARE(m.status->geometry(), QRect(0, 381, 548, 19));
}

// Whether shown or not, a new height moves the docked siblings at once.
void TestDock::heightByCodeMovesSiblings_data()
{
    QTest::addColumn<bool>("shown");
    QTest::newRow("hidden") << false;
    QTest::newRow("shown") << true;
}

void TestDock::heightByCodeMovesSiblings()
{
    QFETCH(bool, shown);
    MainLayout m;
    if (shown) {
        m.panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m.panel.get()));
    }
    // The bar follows to 32 + 150 = 182. In the hidden row Qt holds back resize events until the
    // widget is shown, so setHeight cannot depend on one arriving.
    setHeight(m.source, 150);
    QCOMPARE(m.source->geometry(), QRect(0, 32, 548, 150));
    QCOMPARE(m.bar->geometry(), QRect(0, 182, 548, 4));
    QCOMPARE(m.output->geometry(), QRect(0, 186, 548, 400 - 186 - 19));
    if (shown) {
        m.source->resize(548, 100); // Qt's own resize works while shown
        QCOMPARE(m.bar->y(), 132);
    }
    // Taller than the room: the client gets no height, never a negative one.
    setHeight(m.source, 500);
    QCOMPARE(m.bar->y(), 532);
    QCOMPARE(m.output->height(), 0);
}

void TestDock::panelResize()
{
    MainLayout m;
    // At least one signal is asked for, not exactly one, since showing the panel may bring a
    // resize of its own.
    QSignalSpy resized(m.panel.get(), &DockPanel::resized);
    m.panel->show();
    m.panel->resize(700, 500);
    QVERIFY(resized.count() >= 1);
    QCOMPARE(m.toolbar->width(), 700);
    QCOMPARE(m.status->geometry(), QRect(0, 481, 700, 19));
    // The fixed bands keep their heights, so the 100 extra pixels all go to the client: 145
    // becomes 245.
    QCOMPARE(m.output->geometry(), QRect(0, 236, 700, 500 - 236 - 19));
}

void TestDock::stackingFollowsTop()
{
    DockPanel panel;
    panel.resize(100, 300);
    // While alignment is off the children keep the bounds they were created with, which the check
    // on c proves; enableAlign then docks all three in one go by Top: 0, 50, 100.
    panel.disableAlign(); // as a form being loaded
    QWidget *c = child(&panel, alTop, QRect(0, 100, 10, 10));
    QWidget *a = child(&panel, alTop, QRect(0, 0, 10, 20));
    QWidget *b = child(&panel, alTop, QRect(0, 50, 10, 30));
    QCOMPARE(c->geometry(), QRect(0, 100, 10, 10));
    panel.enableAlign();
    QCOMPARE(a->geometry(), QRect(0, 0, 100, 20));
    QCOMPARE(b->geometry(), QRect(0, 20, 100, 30));
    QCOMPARE(c->geometry(), QRect(0, 50, 100, 10));
    // Moving one above the others puts it first.
    setTop(c, 0);
    QCOMPARE(c->geometry(), QRect(0, 0, 100, 10));
    QCOMPARE(a->y(), 10);
    QCOMPARE(b->y(), 30);
    // Bottom-docked ones stack up from the bottom edge, lowest first.
    QWidget *low = child(&panel, alBottom, QRect(0, 290, 10, 10));
    // The lower one ends at the panel's edge, 300, and starts at 290, so this one starts at 290 -
    // 15 = 275 whatever its own Top was.
    QWidget *high = child(&panel, alBottom, QRect(0, 200, 10, 15));
    QCOMPARE(low->geometry(), QRect(0, 290, 100, 10));
    QCOMPARE(high->geometry(), QRect(0, 275, 100, 15));
}

// Top and bottom take the full width even though bottom is created last. Left and right share the
// height between them, 100 - 10 - 20 = 70, and the client gets the width left over, 200 - 30 - 40
// = 130.
void TestDock::sides()
{
    DockPanel panel;
    panel.resize(200, 100);
    QWidget *top = child(&panel, alTop, QRect(0, 0, 1, 10));
    QWidget *left = child(&panel, alLeft, QRect(0, 0, 30, 1));
    QWidget *right = child(&panel, alRight, QRect(0, 0, 40, 1));
    QWidget *client = child(&panel, alClient, QRect());
    QWidget *bottom = child(&panel, alBottom, QRect(0, 0, 1, 20));
    QCOMPARE(top->geometry(), QRect(0, 0, 200, 10));
    QCOMPARE(bottom->geometry(), QRect(0, 80, 200, 20));
    QCOMPARE(left->geometry(), QRect(0, 10, 30, 70));
    QCOMPARE(right->geometry(), QRect(160, 10, 40, 70));
    QCOMPARE(client->geometry(), QRect(30, 10, 130, 70));
    setWidth(left, 50);
    QCOMPARE(client->geometry(), QRect(50, 10, 110, 70));
}

void TestDock::noneAndHiddenKeepBounds()
{
    MainLayout m;
    QWidget *free = child(m.panel.get(), alNone, QRect(5, 6, 7, 8));
    m.panel->show();
    setHeight(m.source, 120);
    m.panel->resize(300, 300);
    QCOMPARE(free->geometry(), QRect(5, 6, 7, 8));

    m.toolbar->hide();
    QCOMPARE(m.source->y(), 0); // a hidden child takes no room
    // By now the source pane is at 0 as well, so the toolbar has to come back above it, not below.
    m.toolbar->show();
    QCOMPARE(m.source->y(), 32);
}

void TestDock::removalAndUndock()
{
    MainLayout m;
    // Deleting a child takes it out of its parent's list, so the panel will not delete it again.
    // The pointer in m dangles from here on.
    delete m.status;
    QCOMPARE(m.output->geometry(), QRect(0, 236, 548, 400 - 236));
    // Undocked children keep where they are; the others close up.
    setAlign(m.source, alNone);
    QCOMPARE(m.source->geometry(), QRect(0, 32, 548, 200));
    QCOMPARE(m.bar->y(), 32);
}

// A resize handler that changes a docked sibling while docking runs.
void TestDock::handlerChangingSiblingEnds()
{
    DockPanel panel;
    panel.resize(100, 100);
    auto *first = new Panel(&panel);
    first->setGeometry(0, 0, 100, 10);
    setAlign(first, alTop);
    QWidget *second = child(&panel, alTop, QRect(0, 10, 100, 10));
    QWidget *client = child(&panel, alClient, QRect());
    // Widening the panel to 200 makes this handler ask for a height of 200 / 4 = 50 in the middle
    // of docking. That height must survive the running pass, and the nested change must not set
    // off an endless round; the client then starts at 10 + 50 = 60.
    connect(first, &DockPanel::resized, &panel, [&] { setHeight(second, first->width() / 4); });
    panel.show();
    panel.resize(200, 100);
    QCOMPARE(second->geometry(), QRect(0, 10, 200, 50));
    QCOMPARE(client->geometry(), QRect(0, 60, 200, 40));
}

void TestDock::panelDocksInsideBevels()
{
    Panel panel;
    panel.resize(100, 50);
    panel.setBorderStyle(bsSingle);
    panel.setBevelOuter(bvRaised);
    panel.setBevelInner(bvLowered);
    QWidget *client = child(&panel, alClient, QRect());
    // Border and both bevels together take 3 pixels from each side: 100 - 6 = 94 and 50 - 6 = 44.
    // Each setter has to dock the client again, as nothing resizes the panel in between.
    QCOMPARE(client->geometry(), QRect(3, 3, 94, 44));
    panel.setBevelOuter(bvNone);
    panel.setBevelInner(bvNone);
    panel.setBorderStyle(bsNone);
    QCOMPARE(client->geometry(), QRect(0, 0, 100, 50));
}

QTEST_MAIN(TestDock)
#include "test_dock.moc"
