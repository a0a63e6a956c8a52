// The splitter bar, driven by real mouse events in a client area laid out as
// the main window's: toolbar, source pane, bar, output pane, status bar.

#include "app/ZorlSplitr.h"

#include "toolkit/cursors.h"
#include "toolkit/dock.h"
#include "toolkit/panel.h"
#include "toolkit/richedit.h"
#include "toolkit/screenband.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <memory>

namespace {

// Either the main window's client area (horizontal bar) or its sideways
// mirror (vertical bar between two side panels).
struct Area {
    std::unique_ptr<tk::DockPanel> form;
    QWidget *nearSide = nullptr; // pnlToolbar, or a left side panel
    QWidget *farSide = nullptr;  // pnlStatus, or a right side panel
    QWidget *leftTop = nullptr;  // reSource
    QWidget *rightBottom = nullptr; // reDest
    TZorlSplitter *bar = nullptr;

    // Horizontal: `w` x `h` with reSource `paneSize` high (152 as designed).
    static std::unique_ptr<Area> mainWindow(int w = 548, int h = 400, int paneSize = 152)
    {
        auto a = std::make_unique<Area>();
        a->form = std::make_unique<tk::DockPanel>();
        a->form->resize(w, h);
        a->nearSide = dock(new tk::Panel(a->form.get()), QRect(0, 0, w, 32), tk::alTop);
        a->leftTop = dock(new tk::RichEdit(a->form.get()), QRect(0, 32, w, paneSize), tk::alTop);
        a->rightBottom = dock(new tk::RichEdit(a->form.get()), QRect(0, 200, w, 100), tk::alClient);
        a->bar = new TZorlSplitter(a->form.get());
        loadSplitMainSettings(a->bar, a->leftTop, a->rightBottom);
        a->farSide = dock(new tk::Panel(a->form.get()), QRect(0, h - 19, w, 19), tk::alBottom);
        a->show();
        return a;
    }

    // Vertical: a 30-wide left panel, the pane `paneSize` wide, the bar, the
    // other pane, a 20-wide right panel; and one undocked panel that must
    // not count.
    static std::unique_ptr<Area> sideways(int w = 548, int h = 300, int paneSize = 100)
    {
        auto a = std::make_unique<Area>();
        a->form = std::make_unique<tk::DockPanel>();
        a->form->resize(w, h);
        a->nearSide = dock(new tk::Panel(a->form.get()), QRect(0, 0, 30, h), tk::alLeft);
        a->leftTop = dock(new tk::Panel(a->form.get()), QRect(30, 0, paneSize, h), tk::alLeft);
        a->rightBottom = dock(new tk::Panel(a->form.get()), QRect(200, 0, 100, h), tk::alClient);
        a->bar = new TZorlSplitter(a->form.get());
        tk::setBounds(a->bar, 30 + paneSize, 0, 4, h);
        a->bar->setLeftTopControl(a->leftTop);
        a->bar->setRightBottomControl(a->rightBottom);
        a->bar->setLeftTopMargin(100);
        a->bar->setRightBottomMargin(100);
        a->bar->Loaded();
        a->farSide = dock(new tk::Panel(a->form.get()), QRect(w - 20, 0, 20, h), tk::alRight);
        dock(new tk::Panel(a->form.get()), QRect(200, 100, 50, 50), tk::alNone);
        a->show();
        return a;
    }

    static std::unique_ptr<Area> make(TOrientation o, int w, int h, int paneSize)
    {
        return o == soHorizontal ? mainWindow(w, h, paneSize) : sideways(w, h, paneSize);
    }

    static QWidget *dock(QWidget *w, const QRect &bounds, tk::Align a)
    {
        tk::setBounds(w, bounds);
        tk::setAlign(w, a);
        return w;
    }

    void show()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->realign();
    }

    bool vertical() const { return bar->Orientation() == soVertical; }
    // The size the drag sets: reSource's height, or the left pane's width.
    int paneSize() const { return vertical() ? leftTop->width() : leftTop->height(); }
    int barPos() const { return vertical() ? bar->x() : bar->y(); }
    // A point on the bar `travel` pixels along the drag from `from`.
    QPoint along(const QPoint &from, int travel) const
    {
        return vertical() ? from + QPoint(travel, 0) : from + QPoint(0, travel);
    }

    // The bands showing, in the form's coordinates.
    QList<QRect> bands() const
    {
        QList<QRect> list;
        const QPoint origin = form->mapToGlobal(QPoint(0, 0));
        for (const QRect &r : tk::ScreenBand::strips(form.get()))
            list.append(r.translated(-origin));
        return list;
    }
    // The one band a bar at `pos` shows: its thickness, its length less 2
    // pixels at each end.
    QRect bandAt(int pos) const
    {
        return vertical() ? QRect(pos, bar->y() + 2, bar->width(), bar->height() - 4)
                          : QRect(bar->x() + 2, pos, bar->width() - 4, bar->height());
    }
};

// What the two events saw.
struct EventLog {
    QStringList entries;
    void attach(Area &a)
    {
        a.bar->setOnBeginSplit([this, &a](QObject *sender) {
            entries << QStringLiteral("begin sender=%1 bands=%2 splitting=%3")
                           .arg(sender == a.bar)
                           .arg(a.bands().size())
                           .arg(a.bar->Splitting());
        });
        a.bar->setOnEndSplit([this, &a](QObject *sender) {
            entries << QStringLiteral("end sender=%1 bands=%2 size=%3")
                           .arg(sender == a.bar)
                           .arg(a.bands().size())
                           .arg(a.paneSize());
        });
    }
};

void sendMove(QWidget *w, const QPoint &pos, Qt::MouseButtons buttons)
{
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

} // namespace

Q_DECLARE_METATYPE(TOrientation)

class TestZorlSplitr : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { tk::ScreenBand::clear(); }

    void construction();
    void storedSettings();
    void measureFreeArea();
    void clampSplitPos_data();
    void clampSplitPos();
    void drag_data();
    void drag();
    void dragThroughTheWindow_data();
    void dragThroughTheWindow();
    void clickWithoutMoving_data();
    void clickWithoutMoving();
    void eventOrder();
    void doubleClickIsTwoSplits();
    void pressDuringSplit();
    void interruptedSplit_data();
    void interruptedSplit();
    void beginSplitHandlerTakesTheRelease();
    void endSplitHandlerShowsABox_data();
    void endSplitHandlerShowsABox();
    void emptyLinkLeavesSplitOut();
    void refusedLinkWrites_data();
    void refusedLinkWrites();
    void acceptedLinkWrites();
    void removedControl_data();
    void removedControl();
    void orientationAfterLoading();
    void destroyedWhileSplitting();
};

void TestZorlSplitr::construction()
{
    tk::DockPanel parent;
    TZorlSplitter bar(&parent);
    QCOMPARE(bar.size(), QSize(4, 41));
    QCOMPARE(bar.cursor().shape(), Qt::SplitHCursor);
    QCOMPARE(bar.Orientation(), soVertical);
    QCOMPARE(bar.LeftTopControl(), nullptr);
    QCOMPARE(bar.RightBottomControl(), nullptr);
    QCOMPARE(bar.LeftTopMargin(), 20);
    QCOMPARE(bar.RightBottomMargin(), 20);
    QCOMPARE(bar.bevelInner(), tk::bvNone);
    QCOMPARE(bar.bevelOuter(), tk::bvNone);
    QCOMPARE(bar.borderStyle(), tk::bsNone);
    QCOMPARE(bar.color(), bar.palette().color(QPalette::Button));
    QVERIFY(bar.caption().isEmpty());
    QVERIFY(!bar.Splitting());
    QVERIFY(!bar.OnBeginSplit());
    QVERIFY(!bar.OnEndSplit());
    QCOMPARE(tk::align(&bar), tk::alNone); // docks only once loaded
    QCOMPARE(bar.FreeArea(), TZorlSplitter::TRect());

    // Loading empties a stored caption and docks the bar, links or not.
    bar.setCaption(QStringLiteral("splitMain"));
    bar.Loaded();
    QVERIFY(bar.caption().isEmpty());
    QCOMPARE(tk::align(&bar), tk::alLeft);
}

void TestZorlSplitr::storedSettings()
{
    auto a = Area::mainWindow();
    TZorlSplitter *bar = a->bar;
    QCOMPARE(bar->objectName(), QStringLiteral("splitMain"));
    QCOMPARE(bar->Orientation(), soHorizontal);
    QCOMPARE(bar->cursor().shape(), Qt::SplitVCursor);
    QCOMPARE(bar->LeftTopControl(), a->leftTop);
    QCOMPARE(bar->RightBottomControl(), a->rightBottom);
    QCOMPARE(bar->LeftTopMargin(), 100);
    QCOMPARE(bar->RightBottomMargin(), 100);
    QCOMPARE(bar->bevelOuter(), tk::bvNone);
    QCOMPARE(tk::align(bar), tk::alTop);
    // Docked directly under reSource, which keeps its height; reDest the rest.
    QCOMPARE(bar->geometry(), QRect(0, 184, 548, 4));
    QCOMPARE(a->leftTop->geometry(), QRect(0, 32, 548, 152));
    QCOMPARE(a->rightBottom->geometry(), QRect(0, 188, 548, 381 - 188));
}

void TestZorlSplitr::measureFreeArea()
{
    auto a = Area::mainWindow();
    a->bar->MeasureFreeArea();
    // Below the toolbar, one pixel above the status bar.
    QCOMPARE(a->bar->FreeArea(), (TZorlSplitter::TRect{0, 32, 548, 380}));
    QCOMPARE(a->bar->FreeWidth(), 548);
    QCOMPARE(a->bar->FreeHeight(), 348);

    auto v = Area::sideways();
    v->bar->MeasureFreeArea();
    QCOMPARE(v->bar->FreeArea(), (TZorlSplitter::TRect{30, 0, 527, 300}));
    QCOMPARE(v->bar->FreeWidth(), 497);
    QCOMPARE(v->bar->FreeHeight(), 300);
}

void TestZorlSplitr::clampSplitPos_data()
{
    QTest::addColumn<TOrientation>("orientation");
    QTest::addColumn<int>("formWidth");
    QTest::addColumn<int>("formHeight");
    QTest::addColumn<int>("paneSize");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("expected");

    // Main window, 548 x 400: Low 132, High 381 - 104 = 277.
    QTest::newRow("horizontal far below Low") << soHorizontal << 548 << 400 << 152 << -50 << 132;
    QTest::newRow("horizontal just below Low") << soHorizontal << 548 << 400 << 152 << 131 << 132;
    QTest::newRow("horizontal at Low") << soHorizontal << 548 << 400 << 152 << 132 << 132;
    QTest::newRow("horizontal inside") << soHorizontal << 548 << 400 << 152 << 133 << 133;
    QTest::newRow("horizontal at High") << soHorizontal << 548 << 400 << 152 << 277 << 277;
    QTest::newRow("horizontal past High") << soHorizontal << 548 << 400 << 152 << 278 << 277;
    // 548 x 200, reSource 100: reDest 136..181, High 77 below Low 132.
    QTest::newRow("horizontal no room, before Low") << soHorizontal << 548 << 200 << 100 << 131 << 132;
    QTest::newRow("horizontal no room, at Low gives High") << soHorizontal << 548 << 200 << 100 << 132 << 77;
    QTest::newRow("horizontal no room, past Low") << soHorizontal << 548 << 200 << 100 << 150 << 77;

    // Sideways, 548 wide: Low 30 + 100, High 134 + 394 - 104 = 424.
    QTest::newRow("vertical below Low") << soVertical << 548 << 300 << 100 << 129 << 130;
    QTest::newRow("vertical at Low") << soVertical << 548 << 300 << 100 << 130 << 130;
    QTest::newRow("vertical inside") << soVertical << 548 << 300 << 100 << 131 << 131;
    QTest::newRow("vertical at High") << soVertical << 548 << 300 << 100 << 424 << 424;
    QTest::newRow("vertical past High") << soVertical << 548 << 300 << 100 << 425 << 424;
    // 250 wide: the right pane 134..230, High 126 below Low 130.
    QTest::newRow("vertical no room, before Low") << soVertical << 250 << 300 << 100 << 0 << 130;
    QTest::newRow("vertical no room, at Low gives Low") << soVertical << 250 << 300 << 100 << 130 << 130;
    QTest::newRow("vertical no room, past Low") << soVertical << 250 << 300 << 100 << 131 << 126;
}

void TestZorlSplitr::clampSplitPos()
{
    QFETCH(TOrientation, orientation);
    QFETCH(int, formWidth);
    QFETCH(int, formHeight);
    QFETCH(int, paneSize);
    QFETCH(int, pos);
    QFETCH(int, expected);
    auto a = Area::make(orientation, formWidth, formHeight, paneSize);
    a->bar->MeasureFreeArea();
    QCOMPARE(a->bar->ClampSplitPos(pos), expected);
}

void TestZorlSplitr::drag_data()
{
    QTest::addColumn<TOrientation>("orientation");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("travel");
    QTest::addColumn<int>("bandPos");
    QTest::addColumn<int>("paneSize");

    // The bar starts at 184 (horizontal) or 130 (vertical).
    for (auto [name, button] : {std::pair{"left", Qt::LeftButton}, std::pair{"right", Qt::RightButton},
                                std::pair{"middle", Qt::MiddleButton}}) {
        // Up past Low: reSource 100 high; down past High: 100 of reDest left.
        QTest::addRow("up past the limit, %s", name) << soHorizontal << button << -300 << 132 << 100;
        QTest::addRow("down past the limit, %s", name) << soHorizontal << button << 300 << 277 << 245;
    }
    QTest::newRow("within the limits") << soHorizontal << Qt::LeftButton << -30 << 154 << 122;
    QTest::newRow("sideways, left past the limit") << soVertical << Qt::LeftButton << -300 << 130 << 100;
    QTest::newRow("sideways, right past the limit") << soVertical << Qt::LeftButton << 400 << 424 << 394;
    QTest::newRow("sideways, within") << soVertical << Qt::RightButton << 50 << 180 << 150;
}

void TestZorlSplitr::drag()
{
    QFETCH(TOrientation, orientation);
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, travel);
    QFETCH(int, bandPos);
    QFETCH(int, paneSize);

    auto a = orientation == soHorizontal ? Area::mainWindow() : Area::sideways();
    TZorlSplitter *bar = a->bar;
    const QRect barBefore = bar->geometry();
    const int sizeBefore = a->paneSize();
    const QRect otherBefore = a->rightBottom->geometry();
    const int start = a->barPos();

    const QPoint press(2, 2);
    QTest::mousePress(bar, button, {}, press);
    QVERIFY(bar->Splitting());
    QCOMPARE(a->bands(), QList<QRect>{a->bandAt(start)}); // first over the bar itself

    // Halfway, then the whole way (far outside the bar), then once more in
    // place: each time exactly one band, and nothing resized.
    for (int step : {travel / 2, travel, travel}) {
        QTest::mouseMove(bar, a->along(press, step));
        a->bar->MeasureFreeArea();
        const int expected = bar->ClampSplitPos(start + step);
        QCOMPARE(a->bands(), QList<QRect>{a->bandAt(expected)});
        QCOMPARE(a->vertical() ? bar->BandLeft() : bar->BandTop(), expected);
        QCOMPARE(bar->geometry(), barBefore);
        QCOMPARE(a->paneSize(), sizeBefore);
        QCOMPARE(a->rightBottom->geometry(), otherBefore);
    }
    QCOMPARE(a->bands().value(0), a->bandAt(bandPos));

    QTest::mouseRelease(bar, button, {}, a->along(press, travel));
    QVERIFY(!bar->Splitting());
    QVERIFY(a->bands().isEmpty());
    QCOMPARE(a->paneSize(), paneSize);
    // Docking put the bar right behind the pane and gave the other pane the rest.
    QCOMPARE(a->barPos(), bandPos);
    if (a->vertical()) {
        QCOMPARE(a->rightBottom->x(), bandPos + 4);
        QCOMPARE(a->rightBottom->geometry().right() + 1, a->farSide->x());
    } else {
        QCOMPARE(a->rightBottom->y(), bandPos + 4);
        QCOMPARE(a->rightBottom->geometry().bottom() + 1, a->farSide->y());
    }
}

void TestZorlSplitr::dragThroughTheWindow_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

// Events as the window system delivers them: after a press on the bar, moves
// and the release over the panes, whatever the button, still reach the bar.
void TestZorlSplitr::dragThroughTheWindow()
{
    QFETCH(Qt::MouseButton, button);
    auto a = Area::mainWindow();
    QWindow *window = a->form->windowHandle();
    QVERIFY(window);
    QTest::mousePress(window, button, {}, QPoint(50, 185));
    QVERIFY(a->bar->Splitting());
    QTest::mouseMove(window, QPoint(60, 250)); // over reDest
    QCOMPARE(a->bands(), QList<QRect>{a->bandAt(249)});
    QTest::mouseMove(window, QPoint(60, 370)); // over the status bar
    QCOMPARE(a->bands(), QList<QRect>{a->bandAt(277)});
    QTest::mouseRelease(window, button, {}, QPoint(60, 370));
    QVERIFY(!a->bar->Splitting());
    QVERIFY(a->bands().isEmpty());
    QCOMPARE(a->leftTop->height(), 245);
    QCOMPARE(a->rightBottom->height(), 100);
}

void TestZorlSplitr::clickWithoutMoving_data()
{
    QTest::addColumn<int>("setHeight"); // reSource's height given by code
    QTest::addColumn<int>("barTop");    // where that puts the bar
    QTest::addColumn<int>("expected");  // reSource after the click

    QTest::newRow("within the limits") << 152 << 184 << 152;
    // A restored height the margins forbid is not clamped until a split.
    QTest::newRow("above the upper limit") << 40 << 72 << 100;
    QTest::newRow("below the lower limit") << 300 << 332 << 245;
}

void TestZorlSplitr::clickWithoutMoving()
{
    QFETCH(int, setHeight);
    QFETCH(int, barTop);
    QFETCH(int, expected);
    auto a = Area::mainWindow();
    EventLog log;
    log.attach(*a);
    tk::setHeight(a->leftTop, setHeight);
    QCOMPARE(a->bar->y(), barTop);

    QTest::mousePress(a->bar, Qt::LeftButton, {}, QPoint(10, 1));
    QCOMPARE(a->bands(), QList<QRect>{a->bandAt(barTop)});
    QTest::mouseRelease(a->bar, Qt::LeftButton, {}, QPoint(10, 1));
    QVERIFY(a->bands().isEmpty());
    QCOMPARE(a->leftTop->height(), expected);
    QCOMPARE(a->bar->y(), 32 + expected);
    QCOMPARE(log.entries.size(), 2);
}

void TestZorlSplitr::eventOrder()
{
    auto a = Area::mainWindow();
    EventLog log;
    log.attach(*a);
    QTest::mousePress(a->bar, Qt::LeftButton, {}, QPoint(5, 2));
    QTest::mouseMove(a->bar, QPoint(5, 12));
    QTest::mouseMove(a->bar, QPoint(5, 22));
    QCOMPARE(log.entries.size(), 1); // moves raise nothing
    QTest::mouseRelease(a->bar, Qt::LeftButton, {}, QPoint(5, 22));
    // Begin before anything is drawn; end once the band is gone and the new
    // size is set, while the bar still counts as splitting.
    QCOMPARE(log.entries, (QStringList{QStringLiteral("begin sender=1 bands=0 splitting=0"),
                                       QStringLiteral("end sender=1 bands=0 size=172")}));
    QVERIFY(!a->bar->Splitting());

    bool splittingInEnd = false;
    a->bar->setOnEndSplit([&](QObject *) { splittingInEnd = a->bar->Splitting(); });
    QTest::mouseClick(a->bar, Qt::LeftButton, {}, QPoint(5, 2));
    QVERIFY(splittingInEnd);
    QVERIFY(!a->bar->Splitting());
}

void TestZorlSplitr::doubleClickIsTwoSplits()
{
    auto a = Area::mainWindow();
    EventLog log;
    log.attach(*a);
    QTest::mousePress(a->bar, Qt::LeftButton, {}, QPoint(5, 2));
    QTest::mouseRelease(a->bar, Qt::LeftButton, {}, QPoint(5, 2));
    QTest::mouseDClick(a->bar, Qt::LeftButton, {}, QPoint(5, 2));
    QCOMPARE(a->bands().size(), 1);
    QTest::mouseRelease(a->bar, Qt::LeftButton, {}, QPoint(5, 2));
    QCOMPARE(log.entries.size(), 4);
    QVERIFY(log.entries[2].startsWith(QStringLiteral("begin")));
    QVERIFY(log.entries[3].startsWith(QStringLiteral("end")));
    QVERIFY(a->bands().isEmpty());
    QCOMPARE(a->leftTop->height(), 152);
}

void TestZorlSplitr::pressDuringSplit()
{
    auto a = Area::mainWindow();
    EventLog log;
    log.attach(*a);
    QTest::mousePress(a->bar, Qt::LeftButton, {}, QPoint(5, 2));
    QTest::mouseMove(a->bar, QPoint(5, 32));
    // A second button changes nothing: no new event, press point or band.
    QTest::mousePress(a->bar, Qt::RightButton, {}, QPoint(5, 32));
    QCOMPARE(log.entries.size(), 1);
    QCOMPARE(a->bands(), QList<QRect>{a->bandAt(214)});
    QTest::mouseMove(a->bar, QPoint(5, 42));
    QCOMPARE(a->bands(), QList<QRect>{a->bandAt(224)});
    // The first release, of either button, ends the split.
    QTest::mouseRelease(a->bar, Qt::RightButton, {}, QPoint(5, 42));
    QVERIFY(!a->bar->Splitting());
    QVERIFY(a->bands().isEmpty());
    QCOMPARE(a->leftTop->height(), 192);
    QTest::mouseMove(a->bar, QPoint(5, 82));
    QTest::mouseRelease(a->bar, Qt::LeftButton, {}, QPoint(5, 82));
    QCOMPARE(log.entries.size(), 2);
    QCOMPARE(a->leftTop->height(), 192);
}

void TestZorlSplitr::interruptedSplit_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("window hidden") << QStringLiteral("hide");
    QTest::newRow("bar hidden") << QStringLiteral("hide-bar");
    QTest::newRow("window deactivated") << QStringLiteral("deactivate");
    QTest::newRow("move with no button down") << QStringLiteral("move");
    QTest::newRow("orientation written") << QStringLiteral("orientation");
    QTest::newRow("reDest destroyed") << QStringLiteral("destroy");
}

// A split whose release can no longer come is cancelled: no band stays,
// Splitting ends, nothing is resized, and OnEndSplit pairs OnBeginSplit.
void TestZorlSplitr::interruptedSplit()
{
    QFETCH(QString, how);
    auto a = Area::mainWindow();
    EventLog log;
    log.attach(*a);
    QTest::mousePress(a->bar, Qt::RightButton, {}, QPoint(5, 2));
    QTest::mouseMove(a->bar, QPoint(5, 52));
    QCOMPARE(a->bands().size(), 1);

    if (how == QLatin1String("hide")) {
        a->form->hide();
    } else if (how == QLatin1String("hide-bar")) {
        a->bar->hide();
    } else if (how == QLatin1String("deactivate")) {
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(a->form.get(), &deactivate);
    } else if (how == QLatin1String("move")) {
        sendMove(a->bar, QPoint(5, 80), Qt::NoButton);
    } else if (how == QLatin1String("orientation")) {
        a->bar->setOrientation(soVertical);
    } else {
        delete a->rightBottom;
    }

    QVERIFY(!a->bar->Splitting());
    QVERIFY(a->bands().isEmpty());
    QCOMPARE(a->leftTop->height(), 152);
    QCOMPARE(log.entries.size(), 2);
    QVERIFY(log.entries[1].startsWith(QStringLiteral("end sender=1 bands=0 size=152")));
    // The late release finds nothing to end.
    QTest::mouseRelease(a->bar, Qt::RightButton, {}, QPoint(5, 80));
    QCOMPARE(log.entries.size(), 2);
    QCOMPARE(a->leftTop->height(), 152);
}

// A handler that shows a box takes the release with it: no split starts.
void TestZorlSplitr::beginSplitHandlerTakesTheRelease()
{
    auto a = Area::mainWindow();
    int ends = 0;
    a->bar->setOnBeginSplit([&](QObject *) {
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(a->form.get(), &deactivate);
    });
    a->bar->setOnEndSplit([&](QObject *) { ++ends; });
    QTest::mousePress(a->bar, Qt::LeftButton, {}, QPoint(5, 2));
    QVERIFY(!a->bar->Splitting());
    QVERIFY(a->bands().isEmpty());
    QCOMPARE(ends, 1);
    QTest::mouseRelease(a->bar, Qt::LeftButton, {}, QPoint(5, 40));
    QCOMPARE(ends, 1);
    QCOMPARE(a->leftTop->height(), 152);
}

void TestZorlSplitr::endSplitHandlerShowsABox_data()
{
    QTest::addColumn<bool>("released"); // ended by a release, or cancelled by a hide
    QTest::newRow("release") << true;
    QTest::newRow("bar hidden") << false;
}

// A box shown from OnEndSplit deactivates the window while the split is still
// ending: that must not end it a second time.
void TestZorlSplitr::endSplitHandlerShowsABox()
{
    QFETCH(bool, released);
    auto a = Area::mainWindow();
    int ends = 0;
    a->bar->setOnEndSplit([&](QObject *) {
        ++ends;
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(a->form.get(), &deactivate);
    });
    QTest::mousePress(a->bar, Qt::LeftButton, {}, QPoint(5, 2));
    QTest::mouseMove(a->bar, QPoint(5, 22));
    if (released)
        QTest::mouseRelease(a->bar, Qt::LeftButton, {}, QPoint(5, 22));
    else
        a->bar->hide();
    QCOMPARE(ends, 1);
    QVERIFY(!a->bar->Splitting());
    QVERIFY(a->bands().isEmpty());
    QCOMPARE(a->leftTop->height(), released ? 172 : 152);
}

void TestZorlSplitr::emptyLinkLeavesSplitOut()
{
    auto a = Area::mainWindow();
    EventLog log;
    log.attach(*a);
    a->bar->setRightBottomControl(nullptr); // accepted: the other link is set
    QCOMPARE(a->bar->RightBottomControl(), nullptr);
    QTest::mousePress(a->bar, Qt::LeftButton, {}, QPoint(5, 2));
    QVERIFY(!a->bar->Splitting());
    QVERIFY(a->bands().isEmpty());
    QTest::mouseMove(a->bar, QPoint(5, 40));
    QTest::mouseRelease(a->bar, Qt::LeftButton, {}, QPoint(5, 40));
    QVERIFY(log.entries.isEmpty());
    QCOMPARE(a->leftTop->height(), 152);
}

void TestZorlSplitr::refusedLinkWrites_data()
{
    QTest::addColumn<bool>("leftTopLink");
    QTest::addColumn<QString>("value");
    QTest::newRow("LeftTopControl := RightBottomControl") << true << QStringLiteral("other");
    QTest::newRow("LeftTopControl := the bar") << true << QStringLiteral("bar");
    QTest::newRow("LeftTopControl := itself") << true << QStringLiteral("same");
    QTest::newRow("RightBottomControl := LeftTopControl") << false << QStringLiteral("other");
    QTest::newRow("RightBottomControl := the bar") << false << QStringLiteral("bar");
    QTest::newRow("RightBottomControl := itself") << false << QStringLiteral("same");
}

// Refused silently: both links and every docking stay as they were (an
// accepted write would have undocked the control linked before).
void TestZorlSplitr::refusedLinkWrites()
{
    QFETCH(bool, leftTopLink);
    QFETCH(QString, value);
    auto a = Area::mainWindow();
    QWidget *mine = leftTopLink ? a->leftTop : a->rightBottom;
    QWidget *other = leftTopLink ? a->rightBottom : a->leftTop;
    QWidget *control = value == QLatin1String("bar") ? a->bar : value == QLatin1String("same") ? mine : other;
    if (leftTopLink)
        a->bar->setLeftTopControl(control);
    else
        a->bar->setRightBottomControl(control);
    QCOMPARE(a->bar->LeftTopControl(), a->leftTop);
    QCOMPARE(a->bar->RightBottomControl(), a->rightBottom);
    QCOMPARE(tk::align(a->leftTop), tk::alTop);
    QCOMPARE(tk::align(a->rightBottom), tk::alClient);
    QCOMPARE(tk::align(a->bar), tk::alTop);
}

void TestZorlSplitr::acceptedLinkWrites()
{
    // An empty value is refused while the other link is empty too.
    tk::DockPanel parent;
    auto *pane = new tk::Panel(&parent);
    TZorlSplitter bar(&parent);
    bar.setLeftTopControl(pane);
    bar.setLeftTopControl(nullptr);
    QCOMPARE(bar.LeftTopControl(), pane);

    // Replacing a link undocks the control linked before, at its bounds.
    auto a = Area::mainWindow();
    auto *replacement = new tk::Panel(a->form.get());
    a->bar->setLeftTopControl(replacement);
    QCOMPARE(a->bar->LeftTopControl(), replacement);
    QCOMPARE(tk::align(a->leftTop), tk::alNone);
    QCOMPARE(a->leftTop->geometry(), QRect(0, 32, 548, 152));
    a->bar->setRightBottomControl(nullptr);
    QCOMPARE(a->bar->RightBottomControl(), nullptr);
    QCOMPARE(tk::align(a->rightBottom), tk::alNone);
    // The replaced control is no longer watched.
    delete a->leftTop;
    QCOMPARE(a->bar->LeftTopControl(), replacement);
    QCOMPARE(tk::align(a->bar), tk::alTop);
}

void TestZorlSplitr::removedControl_data()
{
    QTest::addColumn<bool>("removeLeftTop");
    QTest::addColumn<bool>("reparent");
    QTest::newRow("reDest destroyed") << false << false;
    QTest::newRow("reSource destroyed") << true << false;
    QTest::newRow("reDest moved to another parent") << false << true;
}

void TestZorlSplitr::removedControl()
{
    QFETCH(bool, removeLeftTop);
    QFETCH(bool, reparent);
    auto a = Area::mainWindow();
    EventLog log;
    log.attach(*a);
    QWidget *gone = removeLeftTop ? a->leftTop : a->rightBottom;
    QWidget *kept = removeLeftTop ? a->rightBottom : a->leftTop;
    const QRect keptBounds = kept->geometry();
    const QRect barBounds = a->bar->geometry();

    QWidget elsewhere;
    if (reparent)
        gone->setParent(&elsewhere);
    else
        delete gone;

    QCOMPARE(removeLeftTop ? a->bar->LeftTopControl() : a->bar->RightBottomControl(), nullptr);
    QCOMPARE(removeLeftTop ? a->bar->RightBottomControl() : a->bar->LeftTopControl(), kept);
    QCOMPARE(tk::align(kept), tk::alNone);
    QCOMPARE(tk::align(a->bar), tk::alNone);
    // Undocked: a larger window leaves them where they are.
    a->form->resize(700, 500);
    QCOMPARE(kept->geometry(), keptBounds);
    QCOMPARE(a->bar->geometry(), barBounds);
    // With a link empty the bar no longer splits.
    QTest::mouseClick(a->bar, Qt::LeftButton, {}, QPoint(5, 2));
    QVERIFY(log.entries.isEmpty());
    QVERIFY(a->bands().isEmpty());
}

void TestZorlSplitr::orientationAfterLoading()
{
    auto a = Area::mainWindow();
    const QRect bounds = a->bar->geometry();
    a->bar->setOrientation(soVertical);
    QCOMPARE(a->bar->cursor().shape(), Qt::SplitHCursor);
    QCOMPARE(tk::align(a->bar), tk::alTop);
    QCOMPARE(a->bar->geometry(), bounds);
    a->bar->setOrientation(soHorizontal);
    QCOMPARE(a->bar->cursor().shape(), Qt::SplitVCursor);
    // A cursor set otherwise lasts until the orientation really changes.
    tk::setCursor(a->bar, tk::crHourGlass);
    a->bar->setOrientation(soHorizontal);
    QCOMPARE(a->bar->cursor().shape(), Qt::WaitCursor);
    QCOMPARE(a->bar->geometry(), bounds);
}

void TestZorlSplitr::destroyedWhileSplitting()
{
    auto a = Area::mainWindow();
    int events = 0;
    a->bar->setOnEndSplit([&](QObject *) { ++events; });
    QTest::mousePress(a->bar, Qt::LeftButton, {}, QPoint(5, 2));
    QTest::mouseMove(a->bar, QPoint(5, 30));
    QCOMPARE(a->bands().size(), 1);
    delete a->bar;
    QVERIFY(a->bands().isEmpty());
    QCOMPARE(events, 0); // a bar being destroyed raises nothing
    QTest::mouseRelease(a->form.get(), Qt::LeftButton, {}, QPoint(5, 200));
    // Destroying the panes afterwards must not reach the dead bar.
    delete a->rightBottom;
    delete a->leftTop;
}

QTEST_MAIN(TestZorlSplitr)
#include "test_zorlsplitr.moc"
