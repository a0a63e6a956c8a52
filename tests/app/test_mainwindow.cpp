/*
 * Checks the main window as a whole: its layout, the focus, the window values kept from one run to
 * the next, the start-up file, the shortcuts and the reports when settings cannot be read or
 * written. Each test makes a fixture, prepares settings or files in it, has it make the window and
 * then compares the window, the scripted dialogs and the stored values. Settings and files must be
 * there before the window is made, because it reads them as it starts; it writes its own values as
 * it closes. The round trips therefore use one fixture for two windows, the second made after the
 * first is gone.
 */
#include "support_mainwindow.h"

#include "support/otheruser.h"

#include "app/ZorlSplitr.h"
#include "app/statusbar.h"
#include "toolkit/panel.h"
#include "toolkit/richedit.h"
#include "toolkit/speedbutton.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The same page as bytes on disk and as the pane gives it back: \n in the file becomes \r\n in the
// text.
const QByteArray PageBytes = "<p>one</p>\n<p>two</p>";
const QString PageText = QStringLiteral("<p>one</p>\r\n<p>two</p>");

QString describe(const QWidget *w)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(w->metaObject()->className()), w->objectName());
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void firstStart();
    void layout();
    void focusOnlyInPanes();
    void geometryRoundTrip();
    void maximisedRoundTrip();
    void startupFile_data();
    void startupFile();
    void shortcutObeysDropDown_data();
    void shortcutObeysDropDown();
    void settingsErrorAtStart_data();
    void settingsErrorAtStart();
    void settingsErrorAtClose_data();
    void settingsErrorAtClose();
};

void TestMainWindow::firstStart()
{
    MainWindowFixture f;
    auto w = f.show();
    // This global has to point to the window that is open, since it is how other code can reach
    // it.
    QCOMPARE(frmMain, w.get());
    QCOMPARE(w->windowTitle(), QStringLiteral("Pelmora"));
    // The outer bounds: the frame, where the platform has one.
    QCOMPARE(w->frameGeometry(), QRect(100, 100, 600, 400));
    QVERIFY(!w->isMaximized());
    QCOMPARE(w->reSource->height(), 200);
    QCOMPARE(w->pnlStatus->simpleText(), QStringLiteral("Ready"));
    QCOMPARE(w->pBar->value(), 0);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->reSource));
    QVERIFY(f.dialogs.messages().isEmpty());
    QVERIFY(!QFile::exists(f.settingsPath())); // defaults are not written back
}

void TestMainWindow::layout()
{
    MainWindowFixture f;
    auto w = f.show();
    const int clientWidth = w->pnlClient->width();
    QCOMPARE(clientWidth, w->width());
    // The bands follow each other without a gap: the toolbar down to 32, the source pane's 200 to
    // 232, the splitter's 4 to 236. The status bar keeps the bottom 19, and the output pane gets
    // what is left between.
    QCOMPARE(w->pnlToolbar->geometry(), QRect(0, 0, clientWidth, 32));
    QCOMPARE(w->reSource->geometry(), QRect(0, 32, clientWidth, 200));
    QCOMPARE(w->splitMain->geometry(), QRect(0, 232, clientWidth, 4));
    QCOMPARE(w->pnlStatus->geometry(),
             QRect(0, w->pnlClient->height() - 19, clientWidth, 19));
    QCOMPARE(w->reDest->geometry(), QRect(0, 236, clientWidth, w->pnlStatus->y() - 236));

    const QList<tk::SpeedButton *> buttons = {
        w->btnOpen,    w->btnSaveAs, w->btnPrint,  w->btnCut,   w->btnCopy, w->btnPaste,
        w->btnAnchors, w->btnImages, w->btnCustom, w->btnClear, w->btnExit};
    // Buttons are 22 wide and touch within a group, with 7 pixels between groups: the third ends
    // at 47 + 22 = 69 and the fourth starts at 76.
    const QList<int> lefts = {3, 25, 47, 76, 98, 120, 149, 171, 193, 222, 251};
    const QStringList hints = {"Open Source",    "Save Output",   "Print Output", "Cut",
                               "Copy",           "Paste",         "Export Anchors",
                               "Export Images",  "Custom Export", "Clear Output", "Exit"};
    // Open's picture is 16 by 15; a strip holds the normal and disabled image.
    const QList<QSize> pictures = {{16, 15}, {16, 16}, {16, 16}, {16, 16}, {16, 16}, {16, 16},
                                   {32, 16}, {16, 16}, {32, 16}, {32, 16}, {32, 16}};
    for (int i = 0; i < buttons.size(); ++i) {
        QCOMPARE(buttons[i]->geometry(), QRect(lefts[i], 5, 22, 22));
        QCOMPARE(buttons[i]->hint(), hints[i]);
        QVERIFY(!buttons[i]->icon().isNull());
        QCOMPARE(buttons[i]->picture().size(), pictures[i]);
        // Half of a 32 pixel strip is shown at a time, so the icon is 16 wide for every button;
        // only the height follows the picture.
        QCOMPARE(buttons[i]->iconSize(), QSize(16, pictures[i].height()));
    }

    // The gauge runs from 5 pixels right of Exit to 2 short of the edge.
    QCOMPARE(w->pBar->geometry(), QRect(278, 7, clientWidth - 280, 20));
    QCOMPARE(w->pBar->toolTip(), QStringLiteral("Export Progress Gauge"));
    w->resize(450, 400);
    QTRY_COMPARE(w->pnlToolbar->width(), 450);
    QCOMPARE(w->pBar->geometry(), QRect(278, 7, 450 - 280, 20));
    // 260 - 280 would be -20; the width has to stop at 0.
    w->resize(260, 400); // too narrow for any gauge
    QTRY_COMPARE(w->pnlToolbar->width(), 260);
    QCOMPARE(w->pBar->width(), 0);

    QCOMPARE(w->reSource->popupMenu(), w->menuPopUp);
    QCOMPARE(w->reDest->popupMenu(), w->menuPopUp);
    QCOMPARE(w->reSource->textColor(), QColor(128, 128, 128));
    QCOMPARE(w->reDest->textColor(), QColor(Qt::black));

    // The designed face at 8 points; the desktop's stands in where there is none.
    QCOMPARE(w->font().pointSize(), 8);
    QCOMPARE(w->reSource->font().pointSize(), 8);
#ifdef Q_OS_WIN
    QCOMPARE(w->font().family(), QStringLiteral("MS Sans Serif"));
#else
    QCOMPARE(w->font().family(), QApplication::font().family());
#endif
}

void TestMainWindow::focusOnlyInPanes()
{
    MainWindowFixture f;
    auto w = f.show();
    for (QWidget *child : w->findChildren<QWidget *>()) {
        // Child windows such as menus have a focus of their own, and a widget without a focus
        // policy cannot take it from the panes.
        if (child->isWindow() || child->focusPolicy() == Qt::NoFocus)
            continue;
        // isAncestorOf() is false for the widget itself, so the panes are compared as well as
        // their inner widgets.
        const bool inPane = child == w->reSource || child == w->reDest
                            || w->reSource->isAncestorOf(child) || w->reDest->isAncestorOf(child);
        QVERIFY2(inPane, qPrintable(describe(child)));
    }
    // Tab must move on instead of being typed into the pane. With two stops, the second Tab comes
    // back to the first pane.
    QTest::keyClick(w->reSource, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->reDest));
    QTest::keyClick(w->reDest, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->reSource));
    // A toolbar button leaves the focus where it is.
    QTest::mouseClick(w->btnCut, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->reSource));
}

void TestMainWindow::geometryRoundTrip()
{
    MainWindowFixture f;
    // vsplit is given as 300 but is not kept: closing writes the width of the source pane, which
    // always spans the client area.
    f.writeSettings("[window]\nleft=150\ntop=120\nwidth=700\nheight=500\nvsplit=300\nhsplit=150\nmaxed=0\n");
    int clientWidth = 0;
    {
        auto w = f.show();
        QCOMPARE(w->frameGeometry(), QRect(150, 120, 700, 500));
        QCOMPARE(w->reSource->height(), 150);
        // As the user drags the frame.
        const QSize frame = w->frameGeometry().size() - w->size();
        w->move(210, 160);
        w->resize(QSize(640, 420) - frame);
        QTRY_COMPARE(w->frameGeometry(), QRect(210, 160, 640, 420));
        tk::setHeight(w->reSource, 170);
        // Read now, because the window is gone by the time the stored value is compared.
        clientWidth = w->width();
        w->btnExit->click(); // the ordinary close path
        QVERIFY(!w->isVisible());
    }
    // These are the outer bounds, as set above, and not the smaller inner size.
    QCOMPARE(f.storedWindowValue("left"), QStringLiteral("210"));
    QCOMPARE(f.storedWindowValue("top"), QStringLiteral("160"));
    QCOMPARE(f.storedWindowValue("width"), QStringLiteral("640"));
    QCOMPARE(f.storedWindowValue("height"), QStringLiteral("420"));
    QCOMPARE(f.storedWindowValue("hsplit"), QStringLiteral("170"));
    QCOMPARE(f.storedWindowValue("vsplit"), QString::number(clientWidth)); // the pane spans the client
    QCOMPARE(f.storedWindowValue("maxed"), QStringLiteral("0"));

    auto w = f.show();
    QCOMPARE(w->frameGeometry(), QRect(210, 160, 640, 420));
    QCOMPARE(w->reSource->height(), 170);
    QVERIFY(f.dialogs.messages().isEmpty());
}

void TestMainWindow::maximisedRoundTrip()
{
    MainWindowFixture f;
    // Without a "maxed" value the window starts at its normal size.
    f.writeSettings("[window]\nleft=150\ntop=120\nwidth=500\nheight=350\n");
    {
        auto w = f.show();
        w->showMaximized();
        QTRY_VERIFY(w->isMaximized());
        tk::setHeight(w->reSource, 120);
        QVERIFY(w->close());
    }
    // Only the flag and the pane of the window values are written.
    QCOMPARE(f.storedWindowValue("maxed"), QStringLiteral("1"));
    QCOMPARE(f.storedWindowValue("left"), QStringLiteral("150"));
    QCOMPARE(f.storedWindowValue("width"), QStringLiteral("500"));
    QCOMPARE(f.storedWindowValue("hsplit"), QStringLiteral("120"));

    auto w = f.show();
    QTRY_VERIFY(w->isMaximized());
    QCOMPARE(w->reSource->height(), 120);
    // The normal bounds are still those from the settings. Had closing stored the maximised ones,
    // the window would come back screen-sized.
    w->showNormal();
    QTRY_VERIFY(!w->isMaximized());
    QTRY_COMPARE(w->frameGeometry(), QRect(150, 120, 500, 350));
}

void TestMainWindow::startupFile_data()
{
    QTest::addColumn<QStringList>("arguments"); // %1 stands for the test's folder
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("error"); // the error report's text, if any

    QTest::newRow("none") << QStringList() << false << QString();
    QTest::newRow("file") << QStringList{"%1/page.html"} << true << QString();
    // What is missing or is no ordinary file is passed over in silence. Only a file that is there
    // but cannot be read gets a report, as in the last row.
    QTest::newRow("missing file") << QStringList{"%1/missing.html"} << false << QString();
    QTest::newRow("folder") << QStringList{"%1/folder"} << false << QString();
#ifdef Q_OS_UNIX
    QTest::newRow("fifo") << QStringList{"%1/pipe"} << false << QString(); // reading it would wait for ever
    QTest::newRow("device") << QStringList{"/dev/zero"} << false << QString(); // reading it would never end
#else
    QTest::newRow("console") << QStringList{"CON"} << false << QString(); // reading it would wait for ever
    QTest::newRow("null device") << QStringList{"NUL"} << false << QString();
#endif
    // Blanks and tabs around the argument are dropped, so the name still matches the file.
    QTest::newRow("first argument trimmed") << QStringList{" \t%1/page.html  "} << true << QString();
    // Arguments are joined with one blank each, which puts together a name that the command line
    // split: "my" and "page.html" give "my page.html".
    QTest::newRow("blank split into two") << QStringList{"%1/my", "page.html"} << true << QString();
    // At most four arguments are joined, so the name is "a b c d", a file that exists. With "e"
    // added there would be none.
    QTest::newRow("fifth argument dropped") << QStringList{"%1/a", "b", "c", "d", "e"} << true << QString();
    // The file's name has three blanks, but joining gives "x y.html" with one, and no such file
    // exists.
    QTest::newRow("three blanks joined as one") << QStringList{"%1/x", "y.html"} << false << QString();
    QTest::newRow("unreadable") << QStringList{"%1/secret.html"} << false
                                << QStringLiteral("Cannot open file %1/secret.html.");
}

void TestMainWindow::startupFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, loaded);
    QFETCH(QString, error);
    MainWindowFixture f;
    f.writeFile("page.html", PageBytes);
    f.writeFile("my page.html", PageBytes);
    f.writeFile("a b c d", PageBytes);
    f.writeFile("x   y.html", PageBytes);
    const Unreadable secret(f.writeFile("secret.html", PageBytes));
    // Only the unreadable row expects a report, so a text in that column also tells that file
    // permissions matter.
    const bool permissions = !error.isEmpty();
    if (permissions && !testsupport::permissionsCanBeTried())
        QSKIP("permissions do not keep this user out, and there is no other user");
    QVERIFY(QDir().mkpath(f.path("folder")));
#ifdef Q_OS_UNIX
    // Nothing ever writes to this pipe, so a start-up that tried to read it would hang the test.
    QCOMPARE(::mkfifo(QFile::encodeName(f.path("pipe")).constData(), 0600), 0);
#endif
    // absolutePath() leaves out the "." at the end, so that the path in the report can be compared
    // exactly.
    const QString folder = QDir(f.path(".")).absolutePath();
    for (QString &argument : arguments)
        argument.replace("%1", folder);

    // Kept as one callable so that the same checks can run directly or under another user.
    const auto start = [&] {
        auto w = f.create(arguments);
        QCOMPARE(w->reSource->text(), loaded ? PageText : QString());
        QCOMPARE(f.dialogs.errorTexts(), error.isEmpty() ? QStringList() : QStringList{error.arg(folder)});
        // An error is also counted among the messages, so 1 means that the report was the only box
        // shown.
        QCOMPARE(f.dialogs.messages().size(), error.isEmpty() ? 0 : 1);
        QCOMPARE(w->pnlStatus->simpleText(), QStringLiteral("Ready"));
    };
    if (permissions) {
        // The other user needs the folder before the checks run in it; otherwise files there could
        // fail for the wrong reason.
        QVERIFY(testsupport::giveToOtherUser(folder));
        QVERIFY(testsupport::unprivileged(start)); // root reads through the permissions
    } else {
        start();
    }
    QVERIFY(!QFile::exists(f.settingsPath())); // LastOpen is not written
}

void TestMainWindow::shortcutObeysDropDown_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("enabled");

    const struct {
        const char *keys, *menu, *item;
    } shortcuts[] = {{"Ctrl+O", "mnuFile", "fileOpen"},
                     {"Ctrl+S", "mnuFile", "fileSave"},
                     {"Ctrl+P", "mnuFile", "filePrint"},
                     {"Ctrl+R", "mnuEdit", "EditClear"}};
    // Two rows for each shortcut: the item must run when its rule enables it and must not when the
    // rule disables it.
    for (const auto &s : shortcuts)
        for (bool enabled : {true, false})
            QTest::addRow("%s %s", s.keys, enabled ? "enabled" : "disabled")
                << QKeySequence(QString::fromLatin1(s.keys)) << QString::fromLatin1(s.menu)
                << QString::fromLatin1(s.item) << enabled;
}

void TestMainWindow::shortcutObeysDropDown()
{
    QFETCH(QKeySequence, keys);
    QFETCH(QString, menu);
    QFETCH(QString, item);
    QFETCH(bool, enabled);
    MainWindowFixture f;
    auto w = f.show();
    QMenu *dropDown = w->findChild<QMenu *>(menu);
    QAction *action = w->findChild<QAction *>(item);
    QVERIFY(dropDown && action);
    QCOMPARE(action->shortcut(), keys);

    // Stands for the menu's enabling rule: decided only as the menu opens.
    QStringList order;
    // Starts as the opposite of what the row expects, so only the handler below can bring about
    // the right result. In an enabled row the item is still disabled when the keys are pressed.
    action->setEnabled(!enabled);
    connect(dropDown, &QMenu::aboutToShow, this, [&] {
        order << "drop-down";
        action->setEnabled(enabled);
    });
    connect(action, &QAction::triggered, this, [&] { order << "item"; });
    QTest::keySequence(w.get(), keys);
    // The list also shows order and number: the drop-down's rule runs once and before the item,
    // and a disabled item does not run at all.
    const QStringList expected = enabled ? QStringList{"drop-down", "item"} : QStringList{"drop-down"};
    QCOMPARE(order, expected);
}

void TestMainWindow::settingsErrorAtStart_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QPoint>("position"); // null: not set from the settings

    // "left" is the first value read, so the failure comes before any position is set, and the
    // null point leaves that check out.
    QTest::newRow("first value") << QByteArray("[window]\nleft=dword:0000002a\n")
                                 << "Invalid data type for 'left'." << QPoint();
    // "maxed" is read after the bounds, so the position from the settings has already been applied
    // when the report comes.
    QTest::newRow("last value") << QByteArray("[window]\nleft=150\ntop=120\nmaxed=hex:01\n")
                                << "Invalid data type for 'maxed'." << QPoint(150, 120);
}

// The report ends FormCreate: no reset, no start-up file; the window opens.
void TestMainWindow::settingsErrorAtStart()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, error);
    QFETCH(QPoint, position);
    MainWindowFixture f;
    f.writeSettings(settings);
    const QString page = f.writeFile("page.html", PageBytes);
    // The page could be loaded; an empty source pane afterwards shows that start-up never got to
    // it.
    auto w = f.show({page});
    QCOMPARE(f.dialogs.errorTexts(), QStringList{error});
    QVERIFY(w->isVisible());
    QVERIFY(!w->isMaximized());
    if (!position.isNull())
        QCOMPARE(w->pos(), position);
    // Empty instead of "Ready": that text comes with the reset, which was not reached.
    QCOMPARE(w->pnlStatus->simpleText(), QString());
    QCOMPARE(w->reSource->text(), QString());
}

void TestMainWindow::settingsErrorAtClose_data()
{
    QTest::addColumn<QString>("command"); // a button or menu item; empty: the close box
    QTest::newRow("close box") << QString();
    QTest::newRow("File, Exit") << "fileExit";
    QTest::newRow("Exit button") << "btnExit";
}

// Every way of closing asks once. A failed write is reported, the window
// closes all the same and the message loop ends.
void TestMainWindow::settingsErrorAtClose()
{
    QFETCH(QString, command);
    MainWindowFixture f;
    auto w = f.show();
    // /dev/null is not a folder, so no file can be made below it, whatever rights the user has. It
    // is set only now so that the start-up is not affected.
    f.setSettingsPath("/dev/null/x/Pelmora.conf");
    // Waits until exec() below is running, since a close before that could not end a loop that had
    // not begun.
    QTimer::singleShot(0, w.get(), [&] {
        if (command.isEmpty())
            w->close();
        else if (auto *button = w->findChild<tk::SpeedButton *>(command))
            button->click();
        else
            w->findChild<QAction *>(command)->trigger();
    });
    // If closing does not end the loop, this does after 5 seconds with code 1, and the comparison
    // with 0 fails instead of hanging.
    QTimer neverEnds; // a loop that goes on
    neverEnds.setSingleShot(true);
    connect(&neverEnds, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    neverEnds.start(5000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!w->isVisible());
    // The first write fails; the close goes on without the rest.
    QCOMPARE(f.dialogs.errorTexts(), QStringList{"Failed to set data for 'left'."});
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
