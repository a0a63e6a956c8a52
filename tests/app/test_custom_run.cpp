/*
 * Runs the Custom Export command against real main windows and checks which snippets reach the
 * output pane, in what order, and what the status line and the global counters say afterwards. A
 * test usually fills the source pane, queues a script for the dialog, and then fires the command,
 * which returns only once the dialog has closed and any passes have run. Stored choices come from
 * a settings file that each test starts without, so a test that needs some writes them before it
 * builds its window.
 */
#include "app/custom.h"
#include "app/main.h"
#include "app/statusbar.h"
#include "core/settings.h"
#include "core/textfile.h"
#include "toolkit/richedit.h"
#include "toolkit/scripteddialogs.h"
#include "toolkit/speedbutton.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString BrokenTag = QStringLiteral("An error occurred, possibly due to a broken tag");

// Anchors in two spellings, an image, list items (and a link tag in the
// head that the list-items marker also finds), rows with and without
// attributes, cells with and without.
const QString Page = QStringLiteral(
    "<html><head><link rel=\"x\" href=\"s.css\"></head><body>\r\n"
    "<a href=\"1\">one</a><img src=\"a.png\"><ul><li>item</li><li class=\"c\">two</li></ul>\r\n"
    "<table><tr><td>c1</td><td class=\"k\">c2</td></tr><tr class=\"r\"><td>c3</td></tr></table>\r\n"
    "<A HREF=\"2\">two</A>\r\n"
    "</body></html>");

const QStringList PageAnchors = {u"<a href=\"1\">one</a>"_qs, u"<A HREF=\"2\">two</A>"_qs};
const QStringList PageImages = {u"<img src=\"a.png\">"_qs};
// The first item starts at "<link" because "<li" is a prefix of it, and runs to the first "</li>",
// swallowing the head's end, an anchor and the image. The search then goes on behind that close,
// so the "<li>" inside is not found again.
const QStringList PageItems = {
    u"<link rel=\"x\" href=\"s.css\"></head><body>\r\n<a href=\"1\">one</a><img src=\"a.png\"><ul><li>item</li>"_qs,
    u"<li class=\"c\">two</li>"_qs};
// The row with a class attribute is expected to be left out, although cells with attributes are
// found.
const QStringList PageRows = {u"<tr><td>c1</td><td class=\"k\">c2</td></tr>"_qs};
const QStringList PageCells = {u"<td>c1</td>"_qs, u"<td class=\"k\">c2</td>"_qs, u"<td>c3</td>"_qs};
const QStringList PageList = {u"<ul><li>item</li><li class=\"c\">two</li></ul>"_qs};

const QString Kept = QStringLiteral("kept");

QString counts(int exported, int failed)
{
    return QStringLiteral("Exported: %1   Failed: %2").arg(exported).arg(failed);
}

// What the output pane holds after `lines` were appended to "kept".
QString keptThen(const QStringList &lines)
{
    // Breaks go before each line, so the text ends without one. A pane that starts empty is
    // expected to end with a break instead, as realModalLoop() shows.
    QString text = Kept;
    for (const QString &line : lines)
        text += u"\r\n"_qs + line;
    return text;
}

// Replaces the whole settings file. The file is closed when the function returns, so the bytes are
// on disk before a window built afterwards can read them. A failed QVERIFY leaves this helper
// only, not the calling test.
void writeSettings(const QByteArray &bytes)
{
    QFile file(pelmora::SettingsStore::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Owns one main form for the length of a test. The arrow reaches the form's own members, the dot
// the shortcuts for reading its panes.
struct Window {
    std::unique_ptr<TfrmMain> form;
    Window() : form(std::make_unique<TfrmMain>(QStringList{u"pelmora"_qs})) {}
    TfrmMain *operator->() const { return form.get(); }
    QString status() const { return form->pnlStatus->simpleText(); }
    QString output() const { return form->reDest->text(); }
};

// Runs Custom Export with `script` working the dialog; the seam closes a
// dialog the script leaves open as its close box would.
void runCustom(tk::ScriptedDialogs &dialogs, Window &window,
               const std::function<void(TfrmCustom *)> &script = {})
{
    // The script has to be queued before the command, since the call below blocks until the dialog
    // is done. The lambda refers to the caller's script, which is fine because it is used up
    // before this function returns.
    dialogs.onModal([&](QDialog *dialog) {
        QCOMPARE(dialog, static_cast<QDialog *>(frmCustom));
        if (script)
            script(frmCustom);
    });
    window->exportCustomClick(window->exportCustom);
    // No script left over proves that the dialog did open; the null global proves that the command
    // cleared it again.
    QCOMPARE(dialogs.pendingModalScripts(), 0);
    QVERIFY(!frmCustom);
}

void closeBox(TfrmCustom *form)
{
    // Neither button is pressed, so nothing ticked or typed in the dialog is confirmed.
    form->close();
}

} // namespace

class TestCustomRun : public QObject {
    Q_OBJECT

private slots:
    void init();

    void storedChoices_data();
    void storedChoices();
    void cancelResets();
    void defaultsAreTheTwoFixedExports();
    void confirmThenCloseBoxRunsAgain();
    void brokenTagEndsOnlyItsPass();
    void commandsShowTheDialog();
    void realModalLoop();
    void japaneseMarkersOnAShiftJisPage();

private:
    // Lives as long as the test object and is shared by its tests, so leftovers must be removed by
    // name, as init() does for the settings.
    QTemporaryDir m_dir;
};

// Qt calls this before each test function and each data row, so choices stored by one run cannot
// leak into the next.
void TestCustomRun::init()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("Pelmora.conf"));
    QFile::remove(path);
    qputenv("PELMORA_SETTINGS", QFile::encodeName(path));
}

// The dialog is closed by its close box, so the run takes the choices as
// they were stored before.
void TestCustomRun::storedChoices_data()
{
    QTest::addColumn<QByteArray>("custom");
    QTest::addColumn<QStringList>("snippets");
    QTest::addColumn<QString>("status");

    // Empty bytes mean that storedChoices() writes no file at all.
    QTest::newRow("first use ever") << QByteArray() << QStringList{} << u"Ready"_qs;
    QTest::newRow("cancelled last time") << QByteArray("Result=0\nAnchors=1\n") << QStringList{} << u"Ready"_qs;
    // Both keys must be switched off by name, because anchors and images count as chosen when
    // their keys are missing; the next row relies on that.
    QTest::newRow("confirmed, nothing chosen") << QByteArray("Result=1\nAnchors=0\nImages=0\n") << QStringList{}
                                               << u"Ready"_qs;
    // The keys stand in another order than the passes, so the output order cannot come from the
    // file. The total is 2 anchors + 1 image + 2 items + 1 row + 3 cells + 1 list = 10, and "<UL"
    // has to match "<ul" regardless of case.
    QTest::newRow("every pass, in the fixed order")
        << QByteArray("Include=1\nStart=<UL\nClose=</ul>\nCells=1\nRows=1\nLineItems=1\nResult=1\n")
        << PageAnchors + PageImages + PageItems + PageRows + PageCells + PageList << counts(10, 0);
    // Overlapping passes are not merged: the two anchors are exported by the fixed pass and again
    // by the user pair, giving 4.
    QTest::newRow("user pair equal to anchors")
        << QByteArray("Result=1\nImages=0\nInclude=1\nStart=<a href\nClose=</a>\n") << PageAnchors + PageAnchors
        << counts(4, 0);
    // The pass runs with empty markers and finds nothing.
    QTest::newRow("user pair empty") << QByteArray("Result=1\nAnchors=0\nImages=0\nInclude=1\n") << QStringList{}
                                     << counts(0, 0);
}

void TestCustomRun::storedChoices()
{
    QFETCH(QByteArray, custom);
    QFETCH(QStringList, snippets);
    QFETCH(QString, status);

    if (!custom.isEmpty())
        writeSettings("[Custom]\n" + custom);
    Window window;
    window->reSource->setText(Page);
    window->reDest->setText(Kept);
    tk::ScriptedDialogs dialogs;
    runCustom(dialogs, window, closeBox);

    QCOMPARE(window.output(), keptThen(snippets));
    QCOMPARE(window.status(), status);
    QCOMPARE(ExportedCount, int(snippets.size()));
    QCOMPARE(FailedCount, 0);
    QVERIFY(dialogs.messages().isEmpty());
    if (status == u"Ready"_qs)
        QCOMPARE(window->pBar->value(), 0); // no pass ran
}

void TestCustomRun::cancelResets()
{
    writeSettings("[Custom]\nResult=1\n"); // confirmed before: Cancel must still stop the run
    Window window;
    window->reSource->setText(Page);
    // Leaves a count of 2 and some output behind, so the checks below can tell a reset of the
    // counters and progress bar from values that were zero all along, and can see that the output
    // stays.
    window->exportAnchorsClick(window->exportAnchors);
    QCOMPARE(window.status(), counts(2, 0));
    const QString before = window.output();

    tk::ScriptedDialogs dialogs;
    runCustom(dialogs, window, [](TfrmCustom *form) { QTest::mouseClick(form->btnCancel, Qt::LeftButton); });
    QCOMPARE(window.status(), u"Ready"_qs);
    QCOMPARE(ExportedCount, 0);
    QCOMPARE(FailedCount, 0);
    QCOMPARE(window->pBar->value(), 0);
    QCOMPARE(window.output(), before);
}

// Confirming the choices of a first opening gives Export Anchors followed
// by Export Images, with one status line for both.
void TestCustomRun::defaultsAreTheTwoFixedExports()
{
    // The anchor comes to 15 + 4091 + 4 = 4110 characters and is expected to count as failed
    // rather than be exported, while the pass goes on to the anchor after it.
    const QString tooLong = u"<a href=\"long\">"_qs + QString(4091, u'x') + u"</a>"_qs;
    // Also covers an unquoted attribute value and an image tag with a line break after its name.
    const QString source = u"<img src=\"1\"><a href=\"a\">A</a>\r\n"_qs + tooLong + u"<img\r\nsrc=\"2\"><a href=b>B</a>"_qs;

    Window fixed;
    fixed->reSource->setText(source);
    fixed->exportAnchorsClick(fixed->exportAnchors);
    QCOMPARE(fixed.status(), counts(2, 1));
    // The separate command starts its counts anew, so the failure from the anchors is gone here,
    // whereas the custom run below adds up 2 + 2 exported and 1 failed.
    fixed->exportImagesClick(fixed->exportImages);
    QCOMPARE(fixed.status(), counts(2, 0));

    Window custom;
    custom->reSource->setText(source);
    tk::ScriptedDialogs dialogs;
    runCustom(dialogs, custom, [](TfrmCustom *form) {
        QVERIFY(form->chkAnchors->isChecked() && form->chkImages->isChecked());
        QTest::mouseClick(form->btnVesk, Qt::LeftButton);
    });
    QCOMPARE(custom.output(), fixed.output());
    QCOMPARE(custom.status(), counts(4, 1));
    QCOMPARE(ExportedCount, 4);
    QCOMPARE(FailedCount, 1);
    QCOMPARE(custom->pBar->value(), custom->pBar->maximum());
}

void TestCustomRun::confirmThenCloseBoxRunsAgain()
{
    Window window;
    window->reSource->setText(Page);
    window->reDest->setText(Kept);
    tk::ScriptedDialogs dialogs;
    runCustom(dialogs, window, [](TfrmCustom *form) {
        form->chkImages->setChecked(false);
        form->chkRows->setChecked(true);
        form->chkInclude->setChecked(true);
        // The page has no space before "<ul" and no tab after "</ul>", so the pair matches only if
        // the surrounding blanks are dropped from what was typed.
        form->txtStart->setText(u" <ul"_qs);
        form->txtClose->setText(u"</ul>\t"_qs);
        QTest::mouseClick(form->btnVesk, Qt::LeftButton);
    });
    const QStringList once = PageAnchors + PageRows + PageList;
    QCOMPARE(window.output(), keptThen(once));
    QCOMPARE(window.status(), counts(4, 0));

    // Nothing is set this time; the same snippets come out again because the choices confirmed
    // above were kept.
    runCustom(dialogs, window, closeBox);
    QCOMPARE(window.output(), keptThen(once + once));
    QCOMPARE(window.status(), counts(4, 0)); // counted afresh
    QCOMPARE(dialogs.modalForms().size(), 2);
}

void TestCustomRun::brokenTagEndsOnlyItsPass()
{
    Window window;
    // The second anchor has no closing tag. The anchor pass exports one snippet and stops with a
    // message, then the image pass still finds all three images, so 1 + 3 = 4; the broken anchor
    // is not counted as failed.
    window->reSource->setText(u"<img src=\"1\"><a href=\"x\">ok</a>\r\n<img src=\"2\"><a href=\"y\">broken\r\n<img src=\"3\">"_qs);
    tk::ScriptedDialogs dialogs;
    runCustom(dialogs, window, [](TfrmCustom *form) {
        form->chkCells->setChecked(true);
        QTest::mouseClick(form->btnVesk, Qt::LeftButton);
    });
    QCOMPARE(dialogs.messageTexts(), QStringList{BrokenTag});
    QCOMPARE(window.output(), u"<a href=\"x\">ok</a>\r\n<img src=\"1\">\r\n<img src=\"2\">\r\n<img src=\"3\">\r\n"_qs);
    QCOMPARE(window.status(), counts(4, 0)); // the cells pass after them ran too, finding none
}

void TestCustomRun::commandsShowTheDialog()
{
    Window window;
    tk::ScriptedDialogs dialogs;
    // Carries the check out of the lambda, where a failing QVERIFY would return from the lambda
    // alone.
    bool shown = false;
    dialogs.onModal([&](QDialog *dialog) {
        shown = dialog == frmCustom && dialog->windowTitle() == u"Custom Export"_qs;
        QTest::mouseClick(frmCustom->btnVesk, Qt::LeftButton);
    });
    window->exportCustom->trigger();
    QVERIFY(shown);
    QVERIFY(!frmCustom);
    QCOMPARE(window.status(), counts(0, 0)); // confirmed: the two passes ran over the empty source

    dialogs.onModal([](QDialog *) { QTest::mouseClick(frmCustom->btnCancel, Qt::LeftButton); });
    QTest::mouseClick(window->btnCustom, Qt::LeftButton);
    QCOMPARE(dialogs.modalForms().size(), 2);
    QCOMPARE(window.status(), u"Ready"_qs);
}

// Through QDialog::exec() itself: closing asks for the form to be freed,
// yet it is freed once, by the command (AddressSanitizer sees a second free).
void TestCustomRun::realModalLoop()
{
    Window window;
    window->reSource->setText(Page);
    QPointer<QDialog> seen;
    // Queued before the blocking call, so it fires once the dialog's own event loop is running.
    // With the form as context object, neither timer can fire after the form is gone.
    QTimer::singleShot(0, window.form.get(), [&] {
        seen = frmCustom;
        if (frmCustom)
            frmCustom->btnVesk->click();
    });
    QTimer::singleShot(10000, window.form.get(), [&] { // never hang the run
        if (frmCustom)
            frmCustom->reject();
    });
    window->exportCustomClick(window->exportCustom);
    QVERIFY(!seen); // freed by the command
    QVERIFY(!frmCustom);
    QCOMPARE(window.output(), (PageAnchors + PageImages).join(u"\r\n"_qs) + u"\r\n"_qs);
    // Deferred deletes are not handled by a plain processEvents() at this level, so they are
    // flushed by type; a delete still pending for the dialog would strike here, inside the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A Shift_JIS page shows in its characters, a typed Japanese pair finds
// them (not the ASCII trail bytes inside them), and Save Output writes the
// page's own bytes.
void TestCustomRun::japaneseMarkersOnAShiftJisPage()
{
    const QByteArray first = "<b>\x93\x8C\x8B\x9E\x83\x5C</b>";  // 東京ソ: its last trail byte is '\\'
    // Upper-case tags and an inner line break: the pair must match without regard to case and span
    // lines, with the break kept as it is.
    const QByteArray second = "<B>\x93\x8C\x8B\x9E\r\n\x82\x61</B>"; // 東京, a break, Ｂ
    // The paragraph and the "<b>" holding only the second character are decoys; neither begins
    // with the full start marker, so two snippets are expected.
    const QByteArray page = "<html><head><meta charset=\"Shift_JIS\"></head><body>\n<p>\x93\x8C\x8B\x9E\x82\xC5</p>"
                            + first + "<b>\x8B\x9E</b>" + second + "</body></html>\n";
    const QString pagePath = m_dir.filePath(QStringLiteral("page.html"));
    const QString outPath = m_dir.filePath(QStringLiteral("out.html"));
    {
        // The inner block closes the file before the application opens it.
        QFile f(pagePath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(page);
    }
    writeSettings(QStringLiteral("[Custom]\nResult=1\nAnchors=0\nImages=0\nInclude=1\nStart=<b>\u6771\u4EAC\nClose=</b>\n")
                      .toUtf8());
    Window window;
    tk::ScriptedDialogs dialogs;
    dialogs.answerFile(pagePath);
    window->btnOpen->click();
    QCOMPARE(window->reSource->encoding(), pelmora::TextEncoding::ShiftJis);
    QVERIFY(window->reSource->text().contains(u"<p>\u6771\u4EAC\u3067</p>"_qs));
    runCustom(dialogs, window, closeBox);
    QCOMPARE(window.status(), counts(2, 0));
    QCOMPARE(window.output(), u"<b>\u6771\u4EAC\u30BD</b>\r\n<B>\u6771\u4EAC\r\n\uFF22</B>\r\n"_qs);
    dialogs.answerFile(outPath);
    window->btnSaveAs->click();
    QVERIFY(dialogs.messages().isEmpty());
    QFile saved(outPath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Compared as raw bytes, so a save in another encoding, or one that altered the break inside
    // the second snippet, would fail.
    QCOMPARE(saved.readAll(), first + "\r\n" + second + "\r\n");
}

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included after the definition.
QTEST_MAIN(TestCustomRun)
#include "test_custom_run.moc"
