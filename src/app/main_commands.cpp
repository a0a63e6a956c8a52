// The document and editing commands of the main window: open and save, the
// clipboard commands, the menus' enabling rules and the output text limit.

#include "main.h"

#include "core/paths.h"
#include "core/settings.h"
#include "core/textfile.h"
#include "toolkit/cursors.h"
#include "toolkit/dialogs.h"
#include "toolkit/richedit.h"

#include <QAction>
#include <QMenuBar>

#include <climits>

namespace {

// The file commands name the key with a trailing backslash; it is the same key.
QString fileCommandsKey()
{
    return pelmora::SettingsKey + u'\\';
}

constexpr int LimitStep = 30000;

// The main window shows the hourglass while it lives, also when a load fails.
class HourGlass {
public:
    explicit HourGlass(QWidget *window) : m_window(window) { tk::setCursor(m_window, tk::crHourGlass); }
    ~HourGlass() { tk::setCursor(m_window, tk::crDefault); }
    HourGlass(const HourGlass &) = delete;
    HourGlass &operator=(const HourGlass &) = delete;

private:
    QWidget *m_window;
};

// The load of Open Source: the hourglass while the file is read, and the
// pane painted at once.
void loadSource(TfrmMain &form, const QString &path)
{
    const HourGlass busy(&form);
    form.reSource->loadFromFile(path);
    form.reSource->repaintNow();
}

// Cut, Copy, Paste and Select All act on the source pane only while it has
// the focus; otherwise the output pane takes the focus and is the target.
tk::RichEdit *targetPane(TfrmMain &form)
{
    if (form.reSource->hasFocus())
        return form.reSource;
    form.reDest->setFocus();
    return form.reDest;
}

} // namespace

// --- File ---------------------------------------------------------------------

void TfrmMain::fileOpenClick(QObject *)
{
    OpenSourceFile();
}

void TfrmMain::fileSaveClick(QObject *)
{
    SaveOutputFile();
}

void TfrmMain::filePrintClick(QObject *)
{
    tk::information(QStringLiteral("Under Construction"));
}

// The store is closed before the dialog shows and opened again only after a
// successful load, so a cancel or a failed load writes nothing.
void TfrmMain::OpenSourceFile()
{
    {
        const pelmora::SettingsStore store(fileCommandsKey());
        OpenDlg.initialFolder = store.read(pelmora::setting::LastOpen);
    }
    const QString path = tk::openFileDialog(OpenDlg);
    if (path.isEmpty())
        return;
    OpenDlg.fileName = path; // offered again at the next Open of this run

    loadSource(*this, path);

    pelmora::SettingsStore store(fileCommandsKey());
    store.write(pelmora::setting::LastOpen, pelmora::folderPart(path));
}

// Loaded as Open Source loads, with its errors; like the command-line
// file it leaves LastOpen alone.
void TfrmMain::OpenDroppedFile(const QString &path)
{
    loadSource(*this, path);
}

void TfrmMain::SaveOutputFile()
{
    {
        const pelmora::SettingsStore store(fileCommandsKey());
        SaveDlg.initialFolder = store.read(pelmora::setting::LastSave);
    }
    const QString path = tk::saveFileDialog(SaveDlg);
    if (path.isEmpty())
        return;
    SaveDlg.fileName = path;

    // Written whole or not at all, in the source's own bytes where they can
    // hold the output.
    reDest->saveToFile(path, pelmora::encodingForSaving(reDest->text(), reSource->encoding()));

    pelmora::SettingsStore store(fileCommandsKey());
    store.write(pelmora::setting::LastSave, pelmora::folderPart(path));
}

// --- Edit ---------------------------------------------------------------------

void TfrmMain::editCutClick(QObject *)
{
    targetPane(*this)->cut();
}

void TfrmMain::editCopyClick(QObject *)
{
    targetPane(*this)->copy();
}

void TfrmMain::editPasteClick(QObject *)
{
    targetPane(*this)->paste();
}

void TfrmMain::editSelectAllClick(QObject *)
{
    targetPane(*this)->selectAll();
}

// Always the output pane, whichever pane had the focus.
void TfrmMain::EditClearClick(QObject *)
{
    reDest->setFocus();
    reDest->clear();
}

// --- Enabling rules (when a menu opens or one of its shortcuts is pressed) --

// While the menus are worked from the keyboard the menu bar holds the focus,
// and gives it back to the pane it took it from when they close.
bool TfrmMain::paneHasFocus() const
{
    if (reSource->hasFocus() || reDest->hasFocus())
        return true;
    const QWidget *before = m_focusBeforeMenuBar;
    return menuMain->hasFocus() && (before == reSource || before == reDest);
}

void TfrmMain::mnuFileClick(QObject *)
{
    // A line break counts two, so one break alone is enough.
    fileSave->setEnabled(reDest->textLength() >= 2);
}

void TfrmMain::mnuEditClick(QObject *)
{
    const bool enabled = paneHasFocus();
    for (QAction *item : {editCut, editCopy, editPaste, EditClear})
        item->setEnabled(enabled);
}

void TfrmMain::menuPopUpPopup(QObject *)
{
    const bool enabled = paneHasFocus();
    for (QAction *item : {pCut, pCopy, pPaste, pClear})
        item->setEnabled(enabled);
}

// --- Panes ----------------------------------------------------------------------

// Any button: the shortcut menu opens after the press, on the pane clicked.
void TfrmMain::reSourceMouseDown(QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    reSource->setFocus();
}

void TfrmMain::reDestMouseDown(QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    reDest->setFocus();
}

// Grows at every request and never shrinks; it stops at INT_MAX.
void TfrmMain::reDestResizeRequest(QObject *, QRect)
{
    const int limit = reDest->maxLength();
    reDest->setMaxLength(limit > INT_MAX - LimitStep ? INT_MAX : limit + LimitStep);
}
