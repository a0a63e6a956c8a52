#pragma once

#include "toolkit/dialogs.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>

class QAction;
class QCloseEvent;
class QEvent;
class QMenu;
class QMenuBar;
class QProgressBar;

namespace tk {
class DockPanel;
class Panel;
class RichEdit;
class SpeedButton;
} // namespace tk

class TStatusBar;
class TZorlSplitter;

// Snippets copied to the output pane, and snippets found but too long to
// copy, since the last ResetStatus. Only ExtractTags advances them.
extern std::int32_t ExportedCount;
extern std::int32_t FailedCount;

class TfrmMain;
// The main window; set as soon as its construction starts, so FormCreate
// and everything it calls may use it.
extern TfrmMain *frmMain;

// The main window: the toolbar, the source pane above the output pane, the
// status bar, the menus, and the handlers of its commands.
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // `arguments` is the command line, argument 0 being the program.
    explicit TfrmMain(const QStringList &arguments = QCoreApplication::arguments(),
                      QWidget *parent = nullptr);
    ~TfrmMain() override;

    // --- Controls ---------------------------------------------------------
    tk::DockPanel *pnlClient = nullptr; // the client area the children dock in
    tk::Panel *pnlToolbar = nullptr;
    tk::Panel *pnlLine = nullptr;
    tk::SpeedButton *btnOpen = nullptr;
    tk::SpeedButton *btnSaveAs = nullptr;
    tk::SpeedButton *btnPrint = nullptr;
    tk::SpeedButton *btnCut = nullptr;
    tk::SpeedButton *btnCopy = nullptr;
    tk::SpeedButton *btnPaste = nullptr;
    tk::SpeedButton *btnAnchors = nullptr;
    tk::SpeedButton *btnImages = nullptr;
    tk::SpeedButton *btnCustom = nullptr;
    tk::SpeedButton *btnClear = nullptr;
    tk::SpeedButton *btnExit = nullptr;
    QProgressBar *pBar = nullptr;
    tk::RichEdit *reSource = nullptr;
    TZorlSplitter *splitMain = nullptr;
    tk::RichEdit *reDest = nullptr;
    TStatusBar *pnlStatus = nullptr;

    // --- Menus --------------------------------------------------------------
    QMenuBar *menuMain = nullptr;
    QMenu *mnuFile = nullptr;
    QAction *fileOpen = nullptr;
    QAction *N1 = nullptr;
    QAction *fileSave = nullptr;
    QAction *filePrint = nullptr;
    QAction *N2 = nullptr;
    QAction *fileExit = nullptr;
    QMenu *mnuEdit = nullptr;
    QAction *editCut = nullptr;
    QAction *editCopy = nullptr;
    QAction *editPaste = nullptr;
    QAction *N3 = nullptr;
    QAction *editSelectAll = nullptr;
    QAction *N6 = nullptr;
    QAction *EditClear = nullptr;
    QMenu *mnuExport = nullptr;
    QAction *exportAnchors = nullptr;
    QAction *exportImages = nullptr;
    QAction *N5 = nullptr;
    QAction *exportCustom = nullptr;
    QMenu *mnuHelp = nullptr;
    QAction *HelpAbout = nullptr;

    QMenu *menuPopUp = nullptr; // shortcut menu of both panes
    QAction *pCut = nullptr;
    QAction *pCopy = nullptr;
    QAction *pPaste = nullptr;
    QAction *N4 = nullptr;
    QAction *pSelectAll = nullptr;
    QAction *N7 = nullptr;
    QAction *pClear = nullptr;

    // --- File dialogs (initial folders are set when they are shown) --------
    tk::FileDialogRequest OpenDlg;
    tk::FileDialogRequest SaveDlg;

    // --- Handlers -----------------------------------------------------------
    void FormCreate(QObject *Sender);
    void FormCloseQuery(QObject *Sender, bool &CanClose);
    void fileExitClick(QObject *Sender);
    void pnlToolbarResize(QObject *Sender);

    void fileOpenClick(QObject *Sender);
    void fileSaveClick(QObject *Sender);
    void filePrintClick(QObject *Sender);
    void editCutClick(QObject *Sender);
    void editCopyClick(QObject *Sender);
    void editPasteClick(QObject *Sender);
    void editSelectAllClick(QObject *Sender);
    void EditClearClick(QObject *Sender);
    void mnuFileClick(QObject *Sender);
    void mnuEditClick(QObject *Sender);
    void menuPopUpPopup(QObject *Sender);
    void reSourceMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                           int X, int Y);
    void reDestMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                         int X, int Y);
    void reDestResizeRequest(QObject *Sender, QRect Rect);

    void exportAnchorsClick(QObject *Sender);
    void exportImagesClick(QObject *Sender);
    void exportCustomClick(QObject *Sender);
    void HelpAboutClick(QObject *Sender);

protected:
    // Every close goes through FormCloseQuery, and none is refused.
    void closeEvent(QCloseEvent *event) override;
    // A new palette (the desktop's colour scheme changed) recolours the panes
    // and the toolbar pictures.
    void changeEvent(QEvent *event) override;

private:
    QStringList m_arguments;
    // Worked from the keyboard, the menu bar holds the focus while its menus
    // are open; this is the control it took the focus from.
    QPointer<QWidget> m_focusBeforeMenuBar;

    bool paneHasFocus() const;

    void ResetStatus();
    void ExtractTags(QString StartMarker, QString EndMarker);
    void OpenSourceFile();
    void OpenDroppedFile(const QString &path);
    void SaveOutputFile();

    void followPalette();
    void createToolbar();
    void createPanes();
    void createMenus();
    void createShortcutMenu();
    void declareFileDialogs();
    void bindEvents();
};
