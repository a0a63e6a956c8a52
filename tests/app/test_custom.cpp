/*
 * Runs the Custom Export dialog under scripts of clicks and key presses and compares its controls,
 * its messages and the [Custom] section it stores. Apart from the layout test, the tests go
 * through runDialog, which creates the form, shows it modally, runs the script on it and then
 * deletes it. Settings have to be written before runDialog, because the form reads them while it
 * is being made, and stored values are mostly checked after it returns. Before every test and data
 * row, init() points the settings at a file that does not exist yet, so whatever is found there
 * was put there by the test or the dialog.
 */
#include "app/custom.h"
#include "core/settings.h"
#include "toolkit/errorreport.h"
#include "toolkit/scripteddialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <functional>

namespace {

// Default for reads; unlike an empty string, it shows that no value was stored at all.
const QString Missing = QStringLiteral("<missing>");
// The values FormCreate reads, in its order (Start and Close only when
// Include reads true).
const QStringList ReadOrder = {u"Anchors"_qs, u"Images"_qs, u"LineItems"_qs, u"Rows"_qs,
                               u"Cells"_qs,   u"Include"_qs, u"Start"_qs,   u"Close"_qs};
const QString ValidationText = QStringLiteral("You must complete both fields or press Cancel to abort.");

// Reads one value of [Custom] through a store made for this call, so the result is what stands
// there after the dialog has finished.
QString stored(const QString &name)
{
    return pelmora::SettingsStore().readString(QStringLiteral("Custom"), name, Missing);
}

// An absent file gives empty bytes, so customLines() then finds no names and a dialog that stored
// nothing passes as such.
QByteArray settingsBytes()
{
    QFile file(pelmora::SettingsStore::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file, so a second call in the same test leaves no value from the first. The
// file is closed on return, before the dialog that follows reads it.
void writeSettings(const QByteArray &bytes)
{
    QFile file(pelmora::SettingsStore::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The value names of [Custom] in the order of their lines in the file.
QStringList customLines()
{
    // Switched on by the [Custom] header and off by any other one. For "[Custom]", "Start=<b",
    // "Result=1" the list becomes Start, Result; lines ahead of the first header are passed over.
    QStringList names;
    bool inCustom = false;
    for (const QByteArray &line : settingsBytes().split('\n')) {
        if (line.startsWith('['))
            inCustom = line.startsWith("[Custom]");
        else if (inCustom && line.contains('='))
            names.append(QString::fromUtf8(line.left(line.indexOf('='))).trimmed());
    }
    return names;
}

// Reads the controls through frmCustom, so with a widget it may be called only while a dialog
// exists, in practice from inside a script. A null widget is answered before that. A widget not in
// the table gives its class name, which makes an unexpected focus readable in a failure.
QString nameOf(const QWidget *widget)
{
    if (!widget)
        return QStringLiteral("<none>");
    const auto *form = frmCustom;
    const QList<QPair<const QWidget *, const char *>> names = {
        {form->btnVesk, "btnVesk"},       {form->btnCancel, "btnCancel"}, {form->chkAnchors, "chkAnchors"},
        {form->chkImages, "chkImages"},   {form->chkCells, "chkCells"},   {form->chkRows, "chkRows"},
        {form->chkLineItems, "chkLineItems"}, {form->txtStart, "txtStart"}, {form->txtClose, "txtClose"},
        {form->chkInclude, "chkInclude"}, {form, "frmCustom"}};
    for (const auto &[w, name] : names)
        if (w == widget)
            return QString::fromLatin1(name);
    return widget->metaObject()->className();
}

// The caption by Qt's own property: a group box's title, any other control's text.
QString captionOf(const QWidget *control)
{
    // property() returns an invalid value for a name the class does not have; that sends
    // everything but the group boxes on to "text".
    const QVariant title = control->property("title");
    return (title.isValid() ? title : control->property("text")).toString();
}

// What runDialog found out. If the window never becomes active the script does not run and closed
// stays false.
struct Run {
    bool closed = false; // the dialog closed itself, before the script ended
    bool aliveAfterEvents = false;
};

// Creates the dialog, shows it modally through the test seam and runs
// `script` on it, then frees it as the command does.
Run runDialog(tk::ScriptedDialogs &dialogs, const std::function<void(TfrmCustom *)> &script)
{
    Run run;
    auto *form = new TfrmCustom;
    // Becomes null if the form is deleted by someone else. It answers whether the form survived,
    // and it makes the delete at the end harmless when the form is already gone.
    QPointer<TfrmCustom> guard(form);
    // Has to be registered before execModal, which runs it while the form is shown.
    dialogs.onModal([&](QDialog *) {
        // Active, so that Qt's own window shortcuts would be live too.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        // An empty script is allowed: formCreateReadOrder needs only the opening.
        if (script)
            script(form);
        // Read as the last step of the script, because after execModal the form is closed in any
        // case.
        run.closed = !form->isVisible();
    });
    tk::execModal(form);
    // Closing asked for the form to be freed; that must not happen behind
    // the back of whoever showed it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    run.aliveAfterEvents = !guard.isNull();
    delete guard;
    return run;
}

// Checks what a FormCreate that stopped early must not have touched; skip names the one box that
// it did set. chkAnchors is left to the caller. The edits and labels are enabled by design, while
// a complete opening with Include clear disables them, so finding them enabled shows that this
// step was not reached.
void checkDesigned(const TfrmCustom *form, const QString &skip)
{
    for (const QCheckBox *box : {form->chkImages, form->chkLineItems, form->chkRows, form->chkCells, form->chkInclude})
        if (nameOf(box) != skip)
            QVERIFY2(!box->isChecked(), qPrintable(nameOf(box)));
    QVERIFY(form->txtStart->isEnabled());
    QVERIFY(form->txtClose->isEnabled());
    QVERIFY(form->lblStart->isEnabled());
    QVERIFY(form->lblClose->isEnabled());
}

} // namespace

// init() runs before each test function and again before each data row, so rows do not see each
// other's settings.
class TestCustom : public QObject {
    Q_OBJECT

private slots:
    void init();

    void firstOpening();
    void layout();
    void storedChoicesShown();
    void includeKeepsTexts();
    void editsTakeAtMost256();
    void validation_data();
    void validation();
    void confirmThenCloseBox();
    void cancelStoresOnlyResult();
    void keyboard_data();
    void keyboard();
    void tabOrder();
    void formCreateError_data();
    void formCreateError();
    void formCreateReadOrder_data();
    void formCreateReadOrder();
    void buttonError_data();
    void buttonError();

private:
    // One folder for the whole run, deleted with the object. The folder that buttonError makes in
    // it stays until then, which does no harm as init() uses another name.
    QTemporaryDir m_dir;
};

void TestCustom::init()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("Pelmora.conf"));
    // The result is not checked, since for the first test there is no file to remove.
    QFile::remove(path);
    // Set every time and not just once, because buttonError points the variable at a folder.
    qputenv("PELMORA_SETTINGS", QFile::encodeName(path));
}

void TestCustom::firstOpening()
{
    tk::ScriptedDialogs dialogs;
    const Run run = runDialog(dialogs, [](TfrmCustom *form) {
        QCOMPARE(form->windowTitle(), u"Custom Export"_qs);
        QCOMPARE(form->size(), QSize(320, 321));
        QVERIFY(form->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        // With nothing stored, Anchors and Images start checked and the other four boxes clear.
        // Because Include is clear, both edits and their labels are disabled.
        QVERIFY(form->chkAnchors->isChecked());
        QVERIFY(form->chkImages->isChecked());
        for (const QCheckBox *box : {form->chkLineItems, form->chkRows, form->chkCells, form->chkInclude})
            QVERIFY2(!box->isChecked(), qPrintable(nameOf(box)));
        QVERIFY(form->txtStart->text().isEmpty());
        QVERIFY(form->txtClose->text().isEmpty());
        for (const QWidget *w : std::initializer_list<const QWidget *>{form->txtStart, form->txtClose,
                                                                        form->lblStart, form->lblClose})
            QVERIFY(!w->isEnabled());
        QCOMPARE(nameOf(form->focusWidget()), u"btnVesk"_qs);
        // Centred on the screen.
        const QPoint screenCentre = form->screen()->geometry().center();
        // Allows two pixels in all, as halving odd sizes rounds.
        QVERIFY((form->frameGeometry().center() - screenCentre).manhattanLength() <= 2);
    });
    QCOMPARE(dialogs.modalForms(), QStringList{u"Custom Export"_qs});
    QVERIFY(dialogs.messages().isEmpty());
    // Left open by the script, the seam closes it as the close box would: nothing stored.
    QVERIFY(run.aliveAfterEvents);
    // The pointer is cleared when the form is deleted, so nothing can reach the old form through
    // it.
    QVERIFY(!frmCustom);
    QVERIFY(customLines().isEmpty());
}

// Every control at its designed place and size, with its caption. Labels
// only grow, to fit their text in the desktop's font.
void TestCustom::layout()
{
    // Made directly and never shown: the geometry and captions are already set once the form has
    // been constructed.
    const TfrmCustom form;
    // The bounds are relative to the parent, so the parent is checked as well; the same numbers in
    // another parent would be another place.
    struct Designed {
        const QWidget *control;
        const QWidget *parent;
        QRect bounds;
        QString caption;
    };
    const QWidget *box1 = form.GroupBox1;
    const QWidget *box2 = form.GroupBox2;
    const Designed table[] = {
        {form.btnVesk, &form, {147, 285, 75, 25}, u"&Vesk"_qs},
        {form.btnCancel, &form, {227, 285, 75, 25}, u"&Cancel"_qs},
        {form.GroupBox1, &form, {14, 11, 290, 115}, u"Vesk All:"_qs},
        {form.chkAnchors, box1, {17, 24, 97, 17}, u"&Anchors"_qs},
        {form.chkImages, box1, {17, 49, 97, 17}, u"&Images"_qs},
        {form.chkCells, box1, {142, 49, 129, 17}, u"Table &Cells Only"_qs},
        {form.chkRows, box1, {142, 24, 134, 17}, u"Table &Rows Only"_qs},
        {form.chkLineItems, box1, {17, 74, 97, 17}, u"&Line Items"_qs},
        {form.GroupBox2, &form, {14, 132, 290, 139}, u"&A&dditional Options"_qs},
        {form.lblStart, box2, {20, 66, 50, 13}, u"&Start With:"_qs},
        {form.txtStart, box2, {87, 65, 184, 21}, QString()},
        {form.txtClose, box2, {87, 95, 184, 21}, QString()},
        {form.lblClose, box2, {20, 101, 47, 13}, u"&End With:"_qs},
        {form.chkInclude, box2, {18, 31, 253, 17}, u"Incl&ude all text or tags that:"_qs},
    };
    for (const Designed &d : table) {
        // The class and caption together identify the control in a failure, as several controls
        // share a class.
        const QByteArray name = d.control->metaObject()->className() + QByteArray(" ") + d.caption.toUtf8();
        QVERIFY2(d.control->parentWidget() == d.parent, name);
        QCOMPARE(captionOf(d.control), d.caption);
        if (qobject_cast<const QLabel *>(d.control)) {
            // A label must start exactly at its place, but its width and height are only lower
            // limits.
            QCOMPARE(d.control->pos(), d.bounds.topLeft());
            QVERIFY2(d.control->width() >= d.bounds.width() && d.control->height() >= d.bounds.height(), name);
        } else {
            QCOMPARE(d.control->geometry(), d.bounds);
        }
    }
    // The designed face at 8 points; the desktop's stands in where there is none.
    for (const QWidget *control : std::initializer_list<const QWidget *>{&form, form.chkInclude, form.lblStart})
        QCOMPARE(control->font().pointSize(), 8);
#ifdef Q_OS_WIN
    QCOMPARE(form.font().family(), u"MS Sans Serif"_qs);
#else
    QCOMPARE(form.font().family(), QApplication::font().family());
#endif
    QVERIFY(form.btnVesk->isDefault());
    QCOMPARE(form.txtStart->maxLength(), 256);
    QCOMPARE(form.txtClose->maxLength(), 256);
}

void TestCustom::storedChoicesShown()
{
    // Each box gets the opposite of its default, so a state that matches can only have come from
    // the file. The quotes around Close keep its trailing blank, and they are not part of the text
    // shown.
    writeSettings("[Custom]\nAnchors=0\nImages=0\nLineItems=1\nRows=1\nCells=1\nInclude=1\n"
                  "Start=<b\nClose=\"</b> \"\n");
    tk::ScriptedDialogs dialogs;
    runDialog(dialogs, [](TfrmCustom *form) {
        QVERIFY(!form->chkAnchors->isChecked());
        QVERIFY(!form->chkImages->isChecked());
        QVERIFY(form->chkLineItems->isChecked());
        QVERIFY(form->chkRows->isChecked());
        QVERIFY(form->chkCells->isChecked());
        QVERIFY(form->chkInclude->isChecked());
        QCOMPARE(form->txtStart->text(), u"<b"_qs);
        QCOMPARE(form->txtClose->text(), u"</b> "_qs);
        QVERIFY(form->txtStart->isEnabled() && form->lblClose->isEnabled());
    });

    // With Include clear the stored pair is not loaded.
    writeSettings("[Custom]\nInclude=0\nStart=<b\nClose=</b>\n");
    // Start and Close are in the file, but the edits stay empty and disabled. Pressing Vesk then
    // stores the edits as they are.
    runDialog(dialogs, [](TfrmCustom *form) {
        QVERIFY(form->txtStart->text().isEmpty());
        QVERIFY(form->txtClose->text().isEmpty());
        QVERIFY(!form->txtStart->isEnabled());
        QTest::mouseClick(form->btnVesk, Qt::LeftButton);
    });
    // ... so confirming that dialog drops the earlier pair.
    QCOMPARE(stored(u"Start"_qs), QString());
    // Absent values would read as Missing, so this shows that empty ones were written over the
    // earlier pair. A null and an empty QString compare equal.
    QCOMPARE(stored(u"Close"_qs), QString());
}

void TestCustom::includeKeepsTexts()
{
    writeSettings("[Custom]\nInclude=1\nStart=<p\nClose=</p>\n");
    tk::ScriptedDialogs dialogs;
    runDialog(dialogs, [](TfrmCustom *form) {
        // A real click, while the check further down is set by the program; both must enable or
        // disable the edits and leave their texts alone.
        QTest::mouseClick(form->chkInclude, Qt::LeftButton);
        QVERIFY(!form->chkInclude->isChecked());
        for (const QWidget *w : std::initializer_list<const QWidget *>{form->txtStart, form->txtClose,
                                                                        form->lblStart, form->lblClose})
            QVERIFY(!w->isEnabled());
        QCOMPARE(form->txtStart->text(), u"<p"_qs);
        form->chkInclude->setChecked(true); // by the program: the same handler runs
        QVERIFY(form->txtClose->isEnabled() && form->lblStart->isEnabled());
        QCOMPARE(form->txtClose->text(), u"</p>"_qs);
    });
}

void TestCustom::editsTakeAtMost256()
{
    tk::ScriptedDialogs dialogs;
    runDialog(dialogs, [](TfrmCustom *form) {
        form->chkInclude->setChecked(true);
        form->txtStart->setFocus();
        // Of the 300 typed characters the last 44 are refused.
        QTest::keyClicks(form->txtStart, QString(300, u'a'));
        QCOMPARE(form->txtStart->text(), QString(256, u'a'));
        // 400 characters are pasted, and the edit keeps the first 256: all 200 of "b" and 56 of
        // "c". The paste is cut short and not rejected.
        QGuiApplication::clipboard()->setText(QString(200, u'b') + QString(200, u'c'));
        form->txtClose->setFocus();
        QTest::keyClick(form->txtClose, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(form->txtClose->text(), QString(200, u'b') + QString(56, u'c'));
        // Include is checked and both fields are filled, so the press is accepted and the full 256
        // characters go to the store.
        QTest::mouseClick(form->btnVesk, Qt::LeftButton);
    });
    QCOMPARE(stored(u"Start"_qs), QString(256, u'a'));
}

void TestCustom::validation_data()
{
    QTest::addColumn<bool>("include");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("close");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("storedStart");
    QTest::addColumn<QString>("storedClose");

    // The three refused rows expect Missing for both texts, since a refused press writes nothing.
    QTest::newRow("start empty") << true << QString() << u"</b>"_qs << false << Missing << Missing;
    QTest::newRow("close empty") << true << u"<b"_qs << QString() << false << Missing << Missing;
    QTest::newRow("both empty") << true << QString() << QString() << false << Missing << Missing;
    // The test is on the texts as they stand; blanks are removed only when stored.
    QTest::newRow("only blanks") << true << u"  "_qs << u" \t "_qs << true << QString() << QString();
    // Blanks and tabs go from both ends, while the two blanks inside "<b  class" stay.
    QTest::newRow("trimmed, inner blanks kept") << true << u" \t<b  class\t"_qs << u"</b> "_qs << true
                                                << u"<b  class"_qs << u"</b>"_qs;
    // With Include clear an empty Start is no obstacle, and " x " is still stored, trimmed to "x".
    QTest::newRow("not included: no check, still stored") << false << QString() << u" x "_qs << true
                                                          << QString() << u"x"_qs;
}

void TestCustom::validation()
{
    QFETCH(bool, include);
    QFETCH(QString, start);
    QFETCH(QString, close);
    QFETCH(bool, accepted);
    QFETCH(QString, storedStart);
    QFETCH(QString, storedClose);

    tk::ScriptedDialogs dialogs;
    const Run run = runDialog(dialogs, [&](TfrmCustom *form) {
        form->chkInclude->setChecked(true);
        form->txtStart->setText(start);
        form->txtClose->setText(close);
        // The row's own value comes last, after the texts were entered with the edits enabled.
        // Clearing Include leaves the texts in place, so the press sees them.
        form->chkInclude->setChecked(include);
        // A change from the default, used twice: it must survive a refused press and be stored as
        // 1 by an accepted one.
        form->chkRows->setChecked(true);
        QTest::mouseClick(form->btnVesk, Qt::LeftButton);
        // An accepted press has closed the dialog, and its results are checked after runDialog.
        if (accepted)
            return;
        QVERIFY(form->isVisible());
        QCOMPARE(dialogs.messages().size(), 1);
        QCOMPARE(dialogs.messages()[0].kind, tk::MessageKind::Information);
        QCOMPARE(dialogs.messages()[0].title, u"Information"_qs);
        QCOMPARE(dialogs.messages()[0].text, ValidationText);
        // Not even Result may be written by a refused press.
        QVERIFY(customLines().isEmpty());
        // Every entry stays as the user left it; a Cancel then stores only Result.
        QCOMPARE(form->txtStart->text(), start);
        QCOMPARE(form->txtClose->text(), close);
        QVERIFY(form->chkRows->isChecked());
        // Ends the dialog in the refused rows too, so that closed is true in all of them.
        QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    });
    QVERIFY(run.closed);
    // The dialog hid itself but must not have been freed; the code that showed it deletes it.
    QVERIFY(run.aliveAfterEvents);
    if (!accepted) {
        QCOMPARE(customLines(), QStringList{u"Result"_qs});
        QCOMPARE(stored(u"Result"_qs), u"0"_qs);
        // The refused rows end here, since the checks below expect a confirmed dialog.
        return;
    }
    QVERIFY(dialogs.messages().isEmpty());
    // Nothing was stored before: the lines stand in the order of the writes.
    QCOMPARE(customLines(), (QStringList{u"Start"_qs, u"Close"_qs, u"Anchors"_qs, u"Images"_qs, u"LineItems"_qs,
                                         u"Rows"_qs, u"Cells"_qs, u"Include"_qs, u"Result"_qs}));
    QCOMPARE(stored(u"Start"_qs), storedStart);
    QCOMPARE(stored(u"Close"_qs), storedClose);
    QCOMPARE(stored(u"Include"_qs), include ? u"1"_qs : u"0"_qs);
    // Never touched by the script, so it stores its default, as does Cells with 0.
    QCOMPARE(stored(u"Anchors"_qs), u"1"_qs);
    QCOMPARE(stored(u"Rows"_qs), u"1"_qs);
    QCOMPARE(stored(u"Cells"_qs), u"0"_qs);
    QCOMPARE(stored(u"Result"_qs), u"1"_qs);
}

void TestCustom::confirmThenCloseBox()
{
    tk::ScriptedDialogs dialogs;
    runDialog(dialogs, [](TfrmCustom *form) {
        form->chkAnchors->setChecked(false);
        form->chkCells->setChecked(true);
        QTest::mouseClick(form->btnVesk, Qt::LeftButton);
    });
    // The file as the confirm left it, including Result=1.
    const QByteArray confirmed = settingsBytes();
    QCOMPARE(stored(u"Result"_qs), u"1"_qs);

    const Run run = runDialog(dialogs, [](TfrmCustom *form) {
        QVERIFY(!form->chkAnchors->isChecked()); // the last confirm's choices
        QVERIFY(form->chkCells->isChecked());
        form->chkImages->setChecked(false);
        // Unlike Cancel, the close box writes nothing: the cleared Images box is dropped and
        // Result keeps the 1 of the earlier confirm, so the bytes are identical.
        form->close(); // the close box
    });
    QVERIFY(run.closed);
    QCOMPARE(settingsBytes(), confirmed);
}

void TestCustom::cancelStoresOnlyResult()
{
    // The lines stand in the order in which a confirm writes them, Result last, so the file can be
    // compared whole after the Cancel.
    writeSettings("[Custom]\nStart=<b\nClose=</b>\nAnchors=0\nImages=1\nLineItems=0\nRows=0\nCells=0\n"
                  "Include=1\nResult=1\n");
    tk::ScriptedDialogs dialogs;
    runDialog(dialogs, [](TfrmCustom *form) {
        form->chkAnchors->setChecked(true);
        form->chkInclude->setChecked(false);
        form->txtStart->setText(u"<i"_qs);
        QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    });
    // Only the last digit differs from the file written above: Result goes from 1 to 0 in its
    // place and the changed boxes and text leave no trace.
    QCOMPARE(settingsBytes(), QByteArray("[Custom]\nStart=<b\nClose=</b>\nAnchors=0\nImages=1\nLineItems=0\n"
                                         "Rows=0\nCells=0\nInclude=1\nResult=0\n"));
    // A second opening shows the stored choices and not the ones abandoned by the Cancel.
    runDialog(dialogs, [](TfrmCustom *form) {
        QVERIFY(!form->chkAnchors->isChecked());
        QVERIFY(form->chkInclude->isChecked());
        QCOMPARE(form->txtStart->text(), u"<b"_qs);
    });
}

// Keys as "Alt+C", "Tab", "Return", ...; each outcome names what the keys
// did: the stored Result ("" = none), whether the dialog closed, the check
// boxes whose state changed, and the focus afterwards (when still open).
void TestCustom::keyboard_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("changed");
    QTest::addColumn<QString>("focus");

    using L = QStringList;
    QTest::newRow("Alt+C presses Cancel") << L{u"Alt+C"_qs} << u"0"_qs << L{} << QString();
    QTest::newRow("Alt+Shift+C") << L{u"Alt+Shift+C"_qs} << u"0"_qs << L{} << QString();
    QTest::newRow("Alt+V presses Vesk") << L{u"Alt+V"_qs} << u"1"_qs << L{} << QString();
    // Two captions mark A: every press reaches chkAnchors, never the group box.
    QTest::newRow("Alt+A toggles anchors") << L{u"Alt+A"_qs} << QString() << L{u"chkAnchors"_qs}
                                           << u"chkAnchors"_qs;
    // The second press undoes the first, so no box counts as changed, but the focus shows that
    // both went to chkAnchors.
    QTest::newRow("Alt+A twice") << L{u"Alt+A"_qs, u"Alt+A"_qs} << QString() << L{} << u"chkAnchors"_qs;
    QTest::newRow("Alt+I") << L{u"Alt+I"_qs} << QString() << L{u"chkImages"_qs} << u"chkImages"_qs;
    QTest::newRow("Alt+R") << L{u"Alt+R"_qs} << QString() << L{u"chkRows"_qs} << u"chkRows"_qs;
    QTest::newRow("Alt+L") << L{u"Alt+L"_qs} << QString() << L{u"chkLineItems"_qs} << u"chkLineItems"_qs;
    QTest::newRow("Alt+U") << L{u"Alt+U"_qs} << QString() << L{u"chkInclude"_qs} << u"chkInclude"_qs;
    // The labels are linked to nothing; D is the group box's second ampersand.
    QTest::newRow("Alt+S, Alt+E, Alt+D do nothing")
        << L{u"Alt+U"_qs, u"Alt+S"_qs, u"Alt+E"_qs, u"Alt+D"_qs} << QString() << L{u"chkInclude"_qs}
        << u"chkInclude"_qs;
    // No Tab is needed, because the dialog opens with the focus on btnVesk.
    QTest::newRow("Enter on Vesk") << L{u"Return"_qs} << u"1"_qs << L{} << QString();
    // One Tab moves to btnCancel. Enter then presses the focused button and not the default one,
    // so Result is 0.
    QTest::newRow("Enter on Cancel") << L{u"Tab"_qs, u"Return"_qs} << u"0"_qs << L{} << QString();
    // Qt calls the keypad key Enter and the main one Return; both must behave alike.
    QTest::newRow("keypad Enter on Cancel") << L{u"Tab"_qs, u"Enter"_qs} << u"0"_qs << L{} << QString();
    // Once Cancel has lost the focus, Enter is Vesk's again.
    QTest::newRow("Enter past Cancel") << L{u"Tab"_qs, u"Tab"_qs, u"Return"_qs} << u"1"_qs << L{} << QString();
    QTest::newRow("Enter on a check box") << L{u"Alt+R"_qs, u"Return"_qs} << u"1"_qs << L{u"chkRows"_qs}
                                          << QString();
    // Alt+U checks Include and takes the focus there, which also enables the edits. Going
    // backwards, the first Shift+Tab reaches txtClose, which gets "x", and the second txtStart,
    // which gets "y". Return then confirms.
    QTest::newRow("Enter in an edit") << L{u"Alt+U"_qs, u"Shift+Tab"_qs, u"x"_qs, u"Shift+Tab"_qs, u"y"_qs,
                                           u"Return"_qs}
                                      << u"1"_qs << L{u"chkInclude"_qs} << QString();
    // The toggled box still counts as changed, because its state is read from the form after it
    // has closed.
    QTest::newRow("Esc presses Cancel") << L{u"Alt+A"_qs, u"Escape"_qs} << u"0"_qs << L{u"chkAnchors"_qs}
                                        << QString();
    QTest::newRow("Esc in an edit") << L{u"Alt+U"_qs, u"Shift+Tab"_qs, u"Escape"_qs} << u"0"_qs
                                    << L{u"chkInclude"_qs} << QString();
    // Alt+A toggles the box and Space toggles it back, so the net change is none.
    QTest::newRow("Space on a focused box") << L{u"Alt+A"_qs, u"Space"_qs} << QString() << L{}
                                            << u"chkAnchors"_qs;
}

void TestCustom::keyboard()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, result);
    QFETCH(QStringList, changed);
    QFETCH(QString, focus);

    tk::ScriptedDialogs dialogs;
    // Filled inside the script and compared after it, as the form no longer exists once runDialog
    // returns.
    QStringList changedBoxes;
    QString focusAfter;
    const Run run = runDialog(dialogs, [&](TfrmCustom *form) {
        const QList<QCheckBox *> boxes = {form->chkAnchors, form->chkImages,    form->chkCells,
                                          form->chkRows,    form->chkLineItems, form->chkInclude};
        QList<bool> before;
        for (const QCheckBox *box : boxes)
            before.append(box->isChecked());
        for (const QString &key : keys) {
            // Looked up again for each key, since the key before may have moved the focus. The
            // form itself takes the key if no control has the focus.
            QWidget *target = form->focusWidget() ? form->focusWidget() : form;
            // A single character is typed as text; longer entries such as "Alt+C" or "Tab" are
            // parsed as key names.
            if (key.size() == 1) {
                QTest::keyClicks(target, key);
                continue;
            }
            const QKeySequence sequence(key);
            // Exactly one key combination per entry. An unknown name or a list of several is
            // caught here before sequence[0] is used.
            QVERIFY2(sequence.count() == 1, qPrintable(key));
            const QKeyCombination combination = sequence[0];
            QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
            // Later keys would have no open dialog to go to.
            if (!form->isVisible())
                break;
        }
        // Compares the final states with those at the start, so only net changes count, listed in
        // the order of boxes.
        for (qsizetype i = 0; i < boxes.size(); ++i)
            if (boxes[i]->isChecked() != before[i])
                changedBoxes.append(nameOf(boxes[i]));
        // Left empty when the dialog has closed, which is what those rows expect.
        if (form->isVisible())
            focusAfter = nameOf(form->focusWidget());
        // Closed by the keys, the dialog stored what its button stores.
        if (!form->isVisible() && result == u"1"_qs && keys.contains(u"x"_qs)) {
            QCOMPARE(stored(u"Start"_qs), u"y"_qs);
            QCOMPARE(stored(u"Close"_qs), u"x"_qs);
        }
    });
    QVERIFY(dialogs.messages().isEmpty());
    QCOMPARE(stored(u"Result"_qs), result.isEmpty() ? Missing : result);
    // The dialog must have closed exactly when a Result was stored; an empty result in the row
    // stands for a dialog still open.
    QCOMPARE(run.closed, !result.isEmpty());
    QCOMPARE(changedBoxes, changed);
    QCOMPARE(focusAfter, focus);
}

void TestCustom::tabOrder()
{
    // Include has to be set, or the two edits would be disabled and missing from the circle.
    writeSettings("[Custom]\nInclude=1\n");
    tk::ScriptedDialogs dialogs;
    runDialog(dialogs, [](TfrmCustom *form) {
        QStringList order{nameOf(form->focusWidget())};
        // There are ten stops, so ten Tabs lead back to the first one and the list holds eleven
        // names, btnVesk at both ends.
        for (int i = 0; i < 10; ++i) {
            QTest::keyClick(form->focusWidget(), Qt::Key_Tab);
            order.append(nameOf(form->focusWidget()));
        }
        QCOMPARE(order, (QStringList{u"btnVesk"_qs, u"btnCancel"_qs, u"chkAnchors"_qs, u"chkImages"_qs,
                                     u"chkCells"_qs, u"chkRows"_qs, u"chkLineItems"_qs, u"txtStart"_qs,
                                     u"txtClose"_qs, u"chkInclude"_qs, u"btnVesk"_qs}));
        // Disabled edits are skipped.
        form->chkInclude->setChecked(false);
        QTest::keyClick(form->focusWidget(), Qt::Key_Backtab);
        QCOMPARE(nameOf(form->focusWidget()), u"chkInclude"_qs);
        // From chkInclude the step back passes both disabled edits and lands on chkLineItems.
        QTest::keyClick(form->focusWidget(), Qt::Key_Backtab);
        QCOMPARE(nameOf(form->focusWidget()), u"chkLineItems"_qs);
    });
}

// A value that cannot be read stops FormCreate there; the dialog still
// opens, and what was not yet set keeps its designed state.
void TestCustom::formCreateError_data()
{
    QTest::addColumn<QByteArray>("custom");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("checked"); // the one check box set before the error
    QTest::addColumn<QString>("start");

    // The dword form is a type that cannot be read as one of these values. Anchors comes before it
    // and is set; Rows and Include are read later, so their 1 must have no effect.
    QTest::newRow("Images") << QByteArray("Anchors=1\nImages=dword:00000001\nRows=1\nInclude=1\n")
                            << u"Invalid data type for 'Images'."_qs << u"chkAnchors"_qs << QString();
    // Close is the last value read, so Include is already checked and Start shown when the error
    // comes; only txtClose stays empty.
    QTest::newRow("Close") << QByteArray("Anchors=0\nImages=0\nInclude=1\nStart=<b\nClose=hex:41,42\n")
                           << u"Invalid data type for 'Close'."_qs << u"chkInclude"_qs << u"<b"_qs;
    // Start and Close are read only when Include reads true.
    QTest::newRow("Start not read") << QByteArray("Anchors=0\nImages=0\nInclude=0\nStart=dword:1\n")
                                    << QString() << QString() << QString();
}

void TestCustom::formCreateError()
{
    QFETCH(QByteArray, custom);
    QFETCH(QString, report);
    QFETCH(QString, checked);
    QFETCH(QString, start);

    writeSettings("[Custom]\n" + custom);
    tk::ScriptedDialogs dialogs;
    runDialog(dialogs, [&](TfrmCustom *form) {
        // The error belongs to the making of the form, so it is already recorded when the script
        // starts. In the row without an error the list must be empty and nothing else is checked.
        QCOMPARE(dialogs.errorTexts(), report.isEmpty() ? QStringList{} : QStringList{report});
        if (report.isEmpty())
            return;
        QCOMPARE(dialogs.messages()[0].title, tk::applicationTitle());
        // Checked apart from checkDesigned, which does not look at this box.
        if (checked == u"chkAnchors"_qs)
            QVERIFY(form->chkAnchors->isChecked());
        else
            QVERIFY(!form->chkAnchors->isChecked());
        checkDesigned(form, checked);
        QCOMPARE(form->txtStart->text(), start);
        QVERIFY(form->txtClose->text().isEmpty());
        QCOMPARE(nameOf(form->focusWidget()), u"btnVesk"_qs);
        // The dialog can still be used after the error; Cancel ends it like any other.
        QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    });
    QCOMPARE(dialogs.modalForms(), QStringList{u"Custom Export"_qs});
}

// Each value from `first` on cannot be read, so the error names the first
// one FormCreate reads of them: the reads happen in their fixed order.
void TestCustom::formCreateReadOrder_data()
{
    // One row per name in ReadOrder, eight in all, with the row's index as the first unreadable
    // value.
    QTest::addColumn<int>("first");
    for (int i = 0; i < ReadOrder.size(); ++i)
        QTest::newRow(qPrintable(ReadOrder[i])) << i;
}

void TestCustom::formCreateReadOrder()
{
    QFETCH(int, first);
    QByteArray custom = "[Custom]\n";
    // For first = 2, Anchors and Images are readable and everything from LineItems on is not, so
    // the error must name LineItems. In the last two rows Include still reads 1, without which
    // Start and Close would not be read.
    for (int i = 0; i < ReadOrder.size(); ++i)
        custom += ReadOrder[i].toLatin1() + (i >= first ? "=dword:00000001\n" : "=1\n");
    writeSettings(custom);
    tk::ScriptedDialogs dialogs;
    runDialog(dialogs, {});
    // Exactly one report, although several values are unreadable: the reading ends at the first.
    QCOMPARE(dialogs.errorTexts(), QStringList{u"Invalid data type for '%1'."_qs.arg(ReadOrder[first])});
}

// The store cannot be written: the press reports the error and still ends
// the dialog.
void TestCustom::buttonError_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("report");
    // A confirm writes Start before anything else, so that is the name reported; Cancel writes
    // Result alone.
    QTest::newRow("Vesk") << true << u"Failed to set data for 'Start'."_qs;
    QTest::newRow("Cancel") << false << u"Failed to set data for 'Result'."_qs;
}

void TestCustom::buttonError()
{
    QFETCH(bool, confirm);
    QFETCH(QString, report);

    // A folder where the file should be reads as empty and refuses writes.
    const QString folder = m_dir.filePath(QStringLiteral("folder.conf"));
    QVERIFY(QDir().mkpath(folder));
    // Takes the place of the path that init() has set for this row, and has to be done before the
    // form is made.
    qputenv("PELMORA_SETTINGS", QFile::encodeName(folder));

    tk::ScriptedDialogs dialogs;
    const Run run = runDialog(dialogs, [&](TfrmCustom *form) {
        QVERIFY(form->chkAnchors->isChecked()); // read as defaults
        QTest::mouseClick(confirm ? form->btnVesk : form->btnCancel, Qt::LeftButton);
    });
    QVERIFY(run.closed);
    // One report per press, although a confirm would have had nine values to write.
    QCOMPARE(dialogs.errorTexts(), QStringList{report});
}

// Supplies main() with a QApplication, which the widgets need, and runs every slot; the moc output
// follows because the class is defined in this source.
QTEST_MAIN(TestCustom)
#include "test_custom.moc"
