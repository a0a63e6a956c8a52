// What screen readers get: the names of the controls, read through
// QAccessible, and the status bar announced once at the end of an export.

#include "support_mainwindow.h"

#include "app/about.h"
#include "app/custom.h"
#include "app/statusbar.h"
#include "toolkit/announcer.h"
#include "toolkit/richedit.h"
#include "toolkit/speedbutton.h"

#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <utility>
#include <vector>

namespace {

// The marker sets a control without an accessible interface apart from one whose name is empty.
QString nameOf(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<none>");
}

using Names = std::vector<std::pair<QWidget *, QString>>;

// A mismatch returns from this function only: the names after it go unchecked, while the calling
// test carries on and is still reported as failed.
void verifyNames(const Names &names)
{
    for (const auto &[widget, name] : names)
        QCOMPARE(nameOf(widget), name);
}

// Records what is announced while it lives: the control's name as a
// screen reader would read it then.
class Recorder : public tk::Announcer {
public:
    // install() hands back the announcer it replaces. It runs in the last initialiser, when names
    // and m_watched are ready for use.
    explicit Recorder(QWidget *watched) : m_watched(watched), m_previous(install(this)) {}
    // Puts back the announcer found at construction, so nested recorders must go in the reverse
    // order of their making.
    ~Recorder() override { install(m_previous); }
    void nameChanged(QWidget *control) override
    {
        // The name is read at the moment of the call, so an announcement made before the text was
        // updated would record the old text.
        if (control == m_watched)
            names << nameOf(control);
    }
    QStringList names;

private:
    QWidget *m_watched;
    Announcer *m_previous;
};

} // namespace

// The name tests compare controls with fixed texts and never show a window. statusAnnounced() runs
// one command per row and compares the full list of announcements for the status bar.
class TestAccessible : public QObject {
    Q_OBJECT
private slots:
    void mainWindow();
    void customExportDialog();
    void aboutBox();
    void statusAnnounced_data();
    void statusAnnounced();
};

void TestAccessible::mainWindow()
{
    MainWindowFixture f;
    auto w = f.create();
    verifyNames({
        {w->btnOpen, u"Open Source"_qs},       {w->btnSaveAs, u"Save Output"_qs},
        {w->btnPrint, u"Print Output"_qs},     {w->btnCut, u"Cut"_qs},
        {w->btnCopy, u"Copy"_qs},              {w->btnPaste, u"Paste"_qs},
        {w->btnAnchors, u"Export Anchors"_qs}, {w->btnImages, u"Export Images"_qs},
        {w->btnCustom, u"Custom Export"_qs},   {w->btnClear, u"Clear Output"_qs},
        {w->btnExit, u"Exit"_qs},              {w->reSource, u"Source"_qs},
        {w->reDest, u"Output"_qs},             {w->pBar, u"Export Progress Gauge"_qs},
        {w->pnlStatus, u"Ready"_qs},
    });
    QCOMPARE(QAccessible::queryAccessibleInterface(w->pnlStatus)->role(), QAccessible::StatusBar);
    QCOMPARE(QAccessible::queryAccessibleInterface(w->pBar)->role(), QAccessible::ProgressBar);

    // The name is the text at any time, announced or not.
    w->reSource->setText(u"<a href=x>1</a>"_qs);
    // The source holds one complete link, hence one exported and none failed. No Recorder is
    // installed here, so the name is checked without relying on an announcement.
    w->btnAnchors->click();
    QCOMPARE(nameOf(w->pnlStatus), u"Exported: 1   Failed: 0"_qs);
}

void TestAccessible::customExportDialog()
{
    // Declared before the dialog and so destroyed after it: PELMORA_SETTINGS points to the test's
    // own file for the dialog's whole life.
    MainWindowFixture f;
    const TfrmCustom dialog;
    verifyNames({
        {dialog.btnVesk, u"Vesk"_qs},
        {dialog.btnCancel, u"Cancel"_qs},
        {dialog.GroupBox1, u"Vesk All:"_qs},
        {dialog.chkAnchors, u"Anchors"_qs},
        {dialog.chkImages, u"Images"_qs},
        {dialog.chkCells, u"Table Cells Only"_qs},
        {dialog.chkRows, u"Table Rows Only"_qs},
        {dialog.chkLineItems, u"Line Items"_qs},
        {dialog.GroupBox2, u"Additional Options"_qs},
        {dialog.lblStart, u"Start With:"_qs},
        {dialog.txtStart, u"Start With"_qs},
        {dialog.lblClose, u"End With:"_qs},
        {dialog.txtClose, u"End With"_qs},
        {dialog.chkInclude, u"Include all text or tags that:"_qs},
    });
}

void TestAccessible::aboutBox()
{
    const TfrmAbout box;
    verifyNames({
        {box.btnOK, u"OK"_qs},
        {box.Image1, u"Pelmora icon"_qs},
        {box.Label1, u"Pelmora"_qs},
        {box.Label2, u"Pelmora"_qs},
        {box.Label9, u"Version 1.0"_qs},
        {box.Label6, TfrmAbout::Description},
        {box.Label3, box.Label3->text()},
        {box.Label4, box.Label4->text()},
        {box.Label5, box.Label5->text()},
        {box.Edit1, u"E-mail address"_qs},
        {box.Edit2, u"Web address"_qs},
    });
    // The three names above are compared with the labels' own texts, which would also match if
    // both were empty.
    for (QLabel *label : {box.Label3, box.Label4, box.Label5})
        QVERIFY(!label->text().isEmpty());
}

void TestAccessible::statusAnnounced_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("announced");
    // Two links and one image: 2 for anchors, 1 for images and 2 + 1 = 3 for a custom export of
    // both.
    const QString page = u"<a href=1>a</a><img src=x><a href=2>b</a>"_qs;
    QTest::newRow("anchors") << page << u"anchors"_qs << QStringList{u"Exported: 2   Failed: 0"_qs};
    QTest::newRow("images") << page << u"images"_qs << QStringList{u"Exported: 1   Failed: 0"_qs};
    // The second tag has no closing bracket. It counts neither as exported nor as failed, which
    // leaves 1 and 0.
    QTest::newRow("broken tag") << u"<a href=1>a</a><a href=2"_qs << u"anchors"_qs
                                << QStringList{u"Exported: 1   Failed: 0"_qs};
    // Two passes, one announcement with the counts of both.
    QTest::newRow("custom") << page << u"custom"_qs << QStringList{u"Exported: 3   Failed: 0"_qs};
    QTest::newRow("custom cancelled") << page << u"cancel"_qs << QStringList{};
    QTest::newRow("clear output") << page << u"clear"_qs << QStringList{};
}

void TestAccessible::statusAnnounced()
{
    QFETCH(QString, source);
    QFETCH(QString, command);
    QFETCH(QStringList, announced);
    MainWindowFixture f;
    // Turns on anchors and images for the custom rows, and is written before the window is
    // created.
    f.writeSettings("[Custom]\nAnchors=1\nImages=1\nResult=1\n");
    auto w = f.create();
    w->reSource->setText(source);
    // Answers the custom export dialog with Cancel or with btnVesk, depending on the row. Rows
    // that open no dialog leave the script unused.
    f.dialogs.onModal([&](QDialog *dialog) {
        if (auto *custom = qobject_cast<TfrmCustom *>(dialog))
            (command == u"cancel"_qs ? custom->btnCancel : custom->btnVesk)->click();
    });

    // Installed after the source is set, so only what the command itself announces is recorded.
    // Declared after the window, it is also removed before the window is destroyed.
    Recorder recorder(w->pnlStatus);
    if (command == u"anchors"_qs)
        w->btnAnchors->click();
    else if (command == u"images"_qs)
        w->btnImages->click();
    else if (command == u"clear"_qs)
        w->btnClear->click();
    else
        w->btnCustom->click();
    // Comparing whole lists makes a repeated announcement fail as well as a missing one; for a
    // cancelled export or a cleared output the list must be empty.
    QCOMPARE(recorder.names, announced);
}

QTEST_MAIN(TestAccessible)
#include "test_accessible.moc"
