// The about box: shown modally through the toolkit's seam, closed only by OK.

#include "app/about.h"

#include "toolkit/panel.h"
#include "toolkit/scripteddialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

// closedBy() and newBoxEachTime() go through showAboutBox(), which returns only when the box has
// closed, so their checks on the open box run inside a script handed to ScriptedDialogs
// beforehand. The other tests build a TfrmAbout directly and look at its public controls.
class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void closedBy_data();
    void closedBy();
    void newBoxEachTime();
    void frame();
    void texts();
    void layout();
    void addressesCanBeCopied();
};

void TestAbout::closedBy_data()
{
    // closedBy() turns the action's name into input. A name it does not know falls through to its
    // last branch and sends Escape, so a new row needs a branch of its own there.
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("closes");
    QTest::newRow("OK clicked") << QStringLiteral("click") << true;
    QTest::newRow("Enter on OK") << QStringLiteral("enter") << true;
    QTest::newRow("Enter in an address") << QStringLiteral("enter-edit") << true;
    QTest::newRow("Space on OK") << QStringLiteral("space") << true;
    QTest::newRow("Escape") << QStringLiteral("escape") << false; // there is no cancel button
}

void TestAbout::closedBy()
{
    QFETCH(QString, action);
    QFETCH(bool, closes);
    tk::ScriptedDialogs dialogs;
    // A QPointer turns null when its dialog is deleted, which lets the test see the deletion after
    // showAboutBox() returns.
    QPointer<QDialog> shown;
    // These start at the values that fail. If the script never runs, or gets a dialog that is not
    // a TfrmAbout, registered stays false and the test stops there.
    bool openAfter = true;
    bool focusOnOK = false;
    bool registered = false;
    // Set before showAboutBox(), which blocks while the box is open. The script may capture the
    // locals by reference because they outlive that call.
    dialogs.onModal([&](QDialog *dialog) {
        shown = dialog;
        auto *box = qobject_cast<TfrmAbout *>(dialog);
        if (!box)
            return;
        registered = frmAbout == box;
        // Read before any input is sent, so this is the focus the box opens with.
        focusOnOK = box->focusWidget() == box->btnOK;
        if (action == QLatin1String("click"))
            QTest::mouseClick(box->btnOK, Qt::LeftButton);
        else if (action == QLatin1String("enter"))
            QTest::keyClick(box->btnOK, Qt::Key_Return);
        else if (action == QLatin1String("enter-edit"))
            QTest::keyClick(box->Edit1, Qt::Key_Enter, Qt::KeypadModifier);
        else if (action == QLatin1String("space"))
            QTest::keyClick(box->btnOK, Qt::Key_Space);
        else
            QTest::keyClick(box->btnOK, Qt::Key_Escape);
        // Has to be read here: by the time showAboutBox() returns, the box is gone.
        openAfter = box->isVisible();
    });
    showAboutBox();

    // Comparing the whole list also shows that no second modal form came up.
    QCOMPARE(dialogs.modalForms(), QStringList{QStringLiteral("About...")});
    QVERIFY(registered);
    QVERIFY(focusOnOK);
    // For "OK clicked" closes is true, so openAfter must be false. For "Escape" closes is false,
    // and the box must still have been open when the script ended.
    QCOMPARE(openAfter, !closes);
    // Destroyed once its modal display ends, whatever ended it.
    QVERIFY(shown.isNull());
    QCOMPARE(frmAbout, nullptr);
}

// Opens the box twice and changes the first one. A box that was kept and shown again would still
// have its address selected on the second pass.
void TestAbout::newBoxEachTime()
{
    tk::ScriptedDialogs dialogs;
    QList<QPointer<QDialog>> boxes;
    for (int i = 0; i < 2; ++i) {
        // Each pass hands over one script and uses it up, which the count of pending scripts at
        // the end confirms.
        dialogs.onModal([&](QDialog *dialog) {
            boxes.append(dialog);
            auto *box = qobject_cast<TfrmAbout *>(dialog);
            // A failed check in here returns from the lambda only. The failure is recorded, but OK
            // is then not clicked by this script.
            QVERIFY(box);
            // Nothing left over from the box before.
            QVERIFY(!box->Edit1->hasSelectedText());
            box->Edit1->selectAll();
            QTest::mouseClick(box->btnOK, Qt::LeftButton);
        });
        showAboutBox();
        // Shows that the script ran exactly once in this pass, and that the list is not empty
        // before last() is called.
        QCOMPARE(boxes.size(), i + 1);
        QVERIFY(boxes.last().isNull());
    }
    QCOMPARE(dialogs.pendingModalScripts(), 0);
}

void TestAbout::frame()
{
    TfrmAbout box;
    const Qt::WindowFlags flags = box.windowFlags();
    // The window type is a value held in the low bits, not a set of separate flags, so it is
    // masked out and compared whole.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    // With this hint the title bar gets only the parts asked for by name: the title is, and the
    // buttons and system menu below must not be.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    for (Qt::WindowType hint : {Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint,
                                Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
        QVERIFY2(!flags.testFlag(hint), qPrintable(QString::number(int(hint), 16)));
    QCOMPARE(box.windowTitle(), QStringLiteral("About..."));
    QCOMPARE(box.parentWidget(), nullptr);
    // Client area 356 x 167, not sizeable.
    QCOMPARE(box.size(), QSize(356, 167));
    // Equal minimum and maximum sizes are what keep the user from resizing the box.
    QCOMPARE(box.minimumSize(), box.maximumSize());

    box.show();
    // The frame's size can be relied on only once the window is on screen, and frameGeometry()
    // below includes it.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QPoint centre = box.screen()->geometry().center();
    const QPoint offset = box.frameGeometry().center() - centre;
    // QRect::center() rounds to whole pixels, so one pixel in one direction is allowed: an offset
    // of 1,0 passes, 1,1 adds up to 2 and fails.
    QVERIFY2(offset.manhattanLength() <= 1, qPrintable(QStringLiteral("off centre by %1,%2")
                                                           .arg(offset.x())
                                                           .arg(offset.y())));
}

void TestAbout::texts()
{
    TfrmAbout box;
    QCOMPARE(box.Label1->text(), QStringLiteral("Pelmora"));
    QCOMPARE(box.Label2->text(), QStringLiteral("Pelmora"));
    QCOMPARE(box.Label9->text(), QStringLiteral("Version 1.0"));
    QVERIFY(!box.Label6->text().isEmpty());
    // The notice is spread over three labels, so it is joined with spaces and checked as one text.
    const QString notice = box.Label3->text() + QLatin1Char(' ') + box.Label4->text() + QLatin1Char(' ')
                           + box.Label5->text();
    QVERIFY2(notice.startsWith(QStringLiteral("Copyright")), qPrintable(notice));
    QVERIFY2(notice.contains(QStringLiteral("Quorvane")), qPrintable(notice));
    QCOMPARE(box.Edit1->text(), QStringLiteral("info@quorvane.example.com"));
    QCOMPARE(box.Edit2->text(), QStringLiteral("https://www.quorvane.example.com/"));
    QCOMPARE(box.btnOK->text(), QStringLiteral("OK"));

    // The web address shows on the title; the picture carries it unseen.
    QCOMPARE(box.Label2->toolTip(), box.Edit2->text());
    QCOMPARE(box.Image1->toolTip(), box.Edit2->text());
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), box.Image1->mapToGlobal(QPoint(5, 5)));
    QVERIFY(QApplication::sendEvent(box.Image1, &help)); // taken, nothing shown
    for (QLineEdit *edit : {box.Edit1, box.Edit2})
        QCOMPARE(edit->toolTip(), QStringLiteral("You can select this text and hit CTRL-C to copy it"));
}

void TestAbout::layout()
{
    TfrmAbout box;
    const auto color = [](QWidget *w) { return w->palette().color(QPalette::WindowText); };

    QCOMPARE(box.Image1->geometry(), QRect(20, 15, 32, 32));
    QCOMPARE(box.Image1->pixmap().size(), QSize(32, 32));

    // The grey shadow 1 right and 2 down, under the yellow title.
    QCOMPARE(box.Label1->pos(), QPoint(65, 16));
    QCOMPARE(box.Label2->pos(), QPoint(64, 14));
    QCOMPARE(box.Label2->height(), 22);
    QCOMPARE(color(box.Label1), QColor(128, 128, 128));
    QCOMPARE(color(box.Label2), QColor(255, 255, 0));
    const QObjectList order = box.children();
    QVERIFY(order.indexOf(box.Label2) > order.indexOf(box.Label1)); // painted later, so on top
    for (QLabel *title : {box.Label1, box.Label2}) {
        QCOMPARE(title->font().family(), QStringLiteral("Arial"));
        QCOMPARE(title->font().pixelSize(), 19);
        // The two titles overlap, so a filled background on the upper one would cover the shadow.
        QVERIFY(!title->autoFillBackground());
    }

    QCOMPARE(box.Label9->pos(), QPoint(66, 39));
    QCOMPARE(box.Label9->font().pixelSize(), 11);
    QCOMPARE(color(box.Label9), QColor(Qt::black));

    QCOMPARE(box.Panel1->geometry(), QRect(20, 72, 321, 2));
    QCOMPARE(box.Panel1->bevelOuter(), tk::bvLowered);

    QCOMPARE(box.Label6->pos(), QPoint(26, 88));
    QCOMPARE(color(box.Label6), QColor(0, 0, 128));
    QCOMPARE(box.Label6->font().family(), QStringLiteral("Arial"));

    // The notice: one row from 26, 103, each piece right of the one before,
    // all inside the box.
    QCOMPARE(box.Label3->pos(), QPoint(26, 103));
    QCOMPARE(box.Label4->y(), 103);
    QCOMPARE(box.Label5->y(), 103);
    // The labels' widths depend on the font in use, so only their order is checked. right() is the
    // last pixel inside the label, so pieces that touch still pass.
    QVERIFY(box.Label4->x() > box.Label3->geometry().right());
    QVERIFY(box.Label5->x() > box.Label4->geometry().right());
    QVERIFY(box.Label5->geometry().right() < box.width());
    QVERIFY(box.Label6->geometry().right() < box.width());

    QCOMPARE(box.Edit1->geometry(), QRect(25, 119, 191, 14));
    QCOMPARE(box.Edit2->geometry(), QRect(25, 134, 246, 14));
    for (QLineEdit *edit : {box.Edit1, box.Edit2}) {
        QVERIFY(edit->isReadOnly());
        QVERIFY(!edit->hasFrame());
        QCOMPARE(edit->palette().color(QPalette::Base), box.palette().color(QPalette::Button));
        QCOMPARE(edit->focusPolicy(), Qt::ClickFocus); // clickable, passed by Tab
    }

    QCOMPARE(box.btnOK->geometry(), QRect(290, 16, 55, 23));
    // This is what lets Enter in an address field close the box, as closedBy() expects.
    QVERIFY(box.btnOK->isDefault());
    QVERIFY(box.btnOK->font().bold());
    QCOMPARE(box.btnOK->font().family(), QStringLiteral("Arial"));
}

void TestAbout::addressesCanBeCopied()
{
    TfrmAbout box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    for (QLineEdit *edit : {box.Edit1, box.Edit2}) {
        // The fields take focus by click only, so a click has to come before the keys. On the
        // second pass focus starts on OK, where the first pass left it.
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(3, 5));
        QCOMPARE(box.focusWidget(), edit);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), edit->text());
        // Read-only: typing changes nothing.
        QTest::keyClicks(edit, QStringLiteral("x"));
        // Ctrl+A left the whole text selected, so a field that could be edited would now hold just
        // the typed x.
        QCOMPARE(edit->text(), edit == box.Edit1 ? TfrmAbout::MailAddress : TfrmAbout::WebAddress);
        // Tab leaves for the only tab stop, the OK button.
        QTest::keyClick(edit, Qt::Key_Tab);
        QCOMPARE(box.focusWidget(), box.btnOK);
    }
}

QTEST_MAIN(TestAbout)
#include "test_about.moc"
