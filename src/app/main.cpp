// The main window: its controls, menus and bindings, its start and its close.

#include "main.h"

#include "ZorlSplitr.h"

#include "core/paths.h"
#include "core/placement.h"
#include "filedrop.h"
#include "core/settings.h"
#include "icons.h"
#include "statusbar.h"
#include "toolkit/application.h"
#include "toolkit/errorreport.h"
#include "toolkit/menushortcut.h"
#include "toolkit/palettecolors.h"
#include "toolkit/panel.h"
#include "toolkit/richedit.h"
#include "toolkit/speedbutton.h"
#include "toolkit/windowframe.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>

TfrmMain *frmMain = nullptr;

namespace {

namespace setting = pelmora::setting;

// Sets frmMain before the window's base is even constructed.
QWidget *registerMainForm(TfrmMain *form, QWidget *parent)
{
    frmMain = form;
    return parent;
}

template <class T>
T *named(T *object, const char *name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

// The designed layout, for 96 dots per inch.
constexpr int DesignWidth = 600;
constexpr int DesignHeight = 400;
constexpr int ToolbarHeight = 32;
constexpr int SourceHeight = 200;
constexpr int StatusHeight = 19;

struct ButtonDesign {
    tk::SpeedButton *TfrmMain::*button;
    const char *name;
    int left;
    const char *hint;
    icons::Button picture;
    int images; // 2: a strip of normal and disabled image
};

// Groups: file, clipboard, export, Clear, Exit, with 7-pixel gaps between.
const ButtonDesign ToolbarButtons[] = {
    {&TfrmMain::btnOpen, "btnOpen", 3, "Open Source", icons::Button::Open, 1},
    {&TfrmMain::btnSaveAs, "btnSaveAs", 25, "Save Output", icons::Button::Save, 1},
    {&TfrmMain::btnPrint, "btnPrint", 47, "Print Output", icons::Button::Print, 1},
    {&TfrmMain::btnCut, "btnCut", 76, "Cut", icons::Button::Cut, 1},
    {&TfrmMain::btnCopy, "btnCopy", 98, "Copy", icons::Button::Copy, 1},
    {&TfrmMain::btnPaste, "btnPaste", 120, "Paste", icons::Button::Paste, 1},
    {&TfrmMain::btnAnchors, "btnAnchors", 149, "Export Anchors", icons::Button::Anchors, 2},
    {&TfrmMain::btnImages, "btnImages", 171, "Export Images", icons::Button::Images, 1},
    {&TfrmMain::btnCustom, "btnCustom", 193, "Custom Export", icons::Button::Custom, 2},
    {&TfrmMain::btnClear, "btnClear", 222, "Clear Output", icons::Button::Clear, 2},
    {&TfrmMain::btnExit, "btnExit", 251, "Exit", icons::Button::Exit, 2},
};
constexpr int ButtonTop = 5;

// The two file dialogs as the form declares them.
struct FileDialogDesign {
    const char *title;
    const char *filter;
    const char *fileName;
};
// "All Files" is "*": "*.*" would hide the files without a dot in their name.
const FileDialogDesign OpenDialogDesign = {
    "Source File", "HTML files|*.html;*.htm;*.shtml;*.css|Text Files|*.txt;*.text|All Files|*",
    "*.html;*.htm;*.shtml;*.css"};
const FileDialogDesign SaveDialogDesign = {"Save Output", "HyperText|*.html|Text|*.txt", ""};

tk::FileDialogRequest requestFrom(const FileDialogDesign &design)
{
    tk::FileDialogRequest request;
    request.title = QLatin1String(design.title);
    request.filters = tk::parseFilters(QLatin1String(design.filter));
    request.fileName = QLatin1String(design.fileName);
    return request;
}

} // namespace

TfrmMain::TfrmMain(const QStringList &arguments, QWidget *parent)
    : QMainWindow(registerMainForm(this, parent)), m_arguments(arguments)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Pelmora"));
    setWindowIcon(icons::windowIcon());
    setFont(tk::designFont(font()));
    resize(DesignWidth, DesignHeight);

    pnlClient = named(new tk::DockPanel(this), "pnlClient");
    setCentralWidget(pnlClient);
    createToolbar();
    createPanes();
    createMenus();
    createShortcutMenu();
    declareFileDialogs();
    bindEvents();
    followPalette();
    reSource->setFocus(); // the focus it has when the window first becomes active
#ifndef QT_NO_SESSIONMANAGER
    // The desktop ending the session asks as a close does.
    connect(qApp, &QGuiApplication::commitDataRequest, this, tk::guarded([this] {
                bool canClose = true;
                FormCloseQuery(this, canClose);
            }));
#endif

    // An error stops FormCreate where it arose; the window opens all the same.
    tk::runGuarded([this] { FormCreate(this); });
}

TfrmMain::~TfrmMain()
{
    // The children are destroyed after this; their focus changes must not
    // reach a window that is no longer a TfrmMain.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    if (frmMain == this)
        frmMain = nullptr;
}

// --- Layout -----------------------------------------------------------------

void TfrmMain::createToolbar()
{
    pnlToolbar = named(new tk::Panel(pnlClient), "pnlToolbar");
    pnlToolbar->setBevelOuter(tk::bvNone);
    tk::setBounds(pnlToolbar, 0, 0, DesignWidth, ToolbarHeight);
    tk::setAlign(pnlToolbar, tk::alTop);

    pnlLine = named(new tk::Panel(pnlToolbar), "pnlLine"); // a sunken rule under the menu bar
    pnlLine->setBevelOuter(tk::bvLowered);
    tk::setBounds(pnlLine, 0, 0, DesignWidth, 2);
    tk::setAlign(pnlLine, tk::alTop);

    for (const ButtonDesign &design : ToolbarButtons) {
        auto *button = named(new tk::SpeedButton(pnlToolbar), design.name);
        button->move(design.left, ButtonTop);
        button->setHint(QLatin1String(design.hint));
        this->*design.button = button; // its pictures follow the palette

    }

    pBar = named(new QProgressBar(pnlToolbar), "pBar");
    pBar->setRange(0, 100);
    pBar->setTextVisible(false);
    pBar->setFocusPolicy(Qt::NoFocus);
    pBar->setToolTip(QStringLiteral("Export Progress Gauge"));
    pBar->setAccessibleName(pBar->toolTip());
    tk::setBounds(pBar, 278, 7, 150, 20);
}

void TfrmMain::createPanes()
{
    reSource = named(new tk::RichEdit(pnlClient), "reSource");
    reSource->setAccessibleName(QStringLiteral("Source"));
    tk::setBounds(reSource, 0, ToolbarHeight, DesignWidth, SourceHeight);
    tk::setAlign(reSource, tk::alTop);

    reDest = named(new tk::RichEdit(pnlClient), "reDest");
    reDest->setAccessibleName(QStringLiteral("Output"));
    tk::setAlign(reDest, tk::alClient);

    // Created after the panes it links; it docks itself under reSource.
    splitMain = new TZorlSplitter(pnlClient);
    loadSplitMainSettings(splitMain, reSource, reDest);

    pnlStatus = named(new TStatusBar(pnlClient), "pnlStatus");
    tk::setBounds(pnlStatus, 0, DesignHeight - StatusHeight, DesignWidth, StatusHeight);
    tk::setAlign(pnlStatus, tk::alBottom);

    // Only the panes take the focus; Tab goes from one to the other.
    for (tk::RichEdit *pane : {reSource, reDest})
        pane->setTabChangesFocus(true);
    setTabOrder(reSource, reDest);
}

void TfrmMain::createMenus()
{
    menuMain = menuBar();
    menuMain->setObjectName(QStringLiteral("menuMain"));

    mnuFile = named(menuMain->addMenu(QStringLiteral("&File")), "mnuFile");
    fileOpen = named(mnuFile->addAction(QStringLiteral("&Open Source")), "fileOpen");
    N1 = named(mnuFile->addSeparator(), "N1");
    fileSave = named(mnuFile->addAction(QStringLiteral("&Save Output")), "fileSave");
    filePrint = named(mnuFile->addAction(QStringLiteral("&Print Output")), "filePrint");
    N2 = named(mnuFile->addSeparator(), "N2");
    fileExit = named(mnuFile->addAction(QStringLiteral("E&xit")), "fileExit");

    mnuEdit = named(menuMain->addMenu(QStringLiteral("&Edit")), "mnuEdit");
    editCut = named(mnuEdit->addAction(QStringLiteral("Cu&t")), "editCut");
    editCopy = named(mnuEdit->addAction(QStringLiteral("&Copy")), "editCopy");
    editPaste = named(mnuEdit->addAction(QStringLiteral("&Paste")), "editPaste");
    N3 = named(mnuEdit->addSeparator(), "N3");
    editSelectAll = named(mnuEdit->addAction(QStringLiteral("&Select All")), "editSelectAll");
    N6 = named(mnuEdit->addSeparator(), "N6");
    EditClear = named(mnuEdit->addAction(QStringLiteral("Clea&r Output")), "EditClear");

    mnuExport = named(menuMain->addMenu(QStringLiteral("Expor&t")), "mnuExport");
    exportAnchors = named(mnuExport->addAction(QStringLiteral("&Anchors")), "exportAnchors");
    exportImages = named(mnuExport->addAction(QStringLiteral("&Images")), "exportImages");
    N5 = named(mnuExport->addSeparator(), "N5");
    exportCustom = named(mnuExport->addAction(QStringLiteral("&Custom Export")), "exportCustom");

    mnuHelp = named(menuMain->addMenu(QStringLiteral("&Help")), "mnuHelp");
    HelpAbout = named(mnuHelp->addAction(QStringLiteral("&About Pelmora")), "HelpAbout");

    // A shortcut runs its menu's drop-down handler first and acts only if
    // the item is enabled then.
    tk::bindMenuShortcut(this, mnuFile, fileOpen, QKeySequence(Qt::CTRL | Qt::Key_O));
    tk::bindMenuShortcut(this, mnuFile, fileSave, QKeySequence(Qt::CTRL | Qt::Key_S));
    tk::bindMenuShortcut(this, mnuFile, filePrint, QKeySequence(Qt::CTRL | Qt::Key_P));
    tk::bindMenuShortcut(this, mnuEdit, EditClear, QKeySequence(Qt::CTRL | Qt::Key_R));
}

void TfrmMain::createShortcutMenu()
{
    menuPopUp = named(new QMenu(this), "menuPopUp");
    pCut = named(menuPopUp->addAction(QStringLiteral("Cu&t")), "pCut");
    pCopy = named(menuPopUp->addAction(QStringLiteral("&Copy")), "pCopy");
    pPaste = named(menuPopUp->addAction(QStringLiteral("&Paste")), "pPaste");
    N4 = named(menuPopUp->addSeparator(), "N4");
    pSelectAll = named(menuPopUp->addAction(QStringLiteral("&Select All")), "pSelectAll");
    N7 = named(menuPopUp->addSeparator(), "N7");
    pClear = named(menuPopUp->addAction(QStringLiteral("Clea&r Output")), "pClear");
    reSource->setPopupMenu(menuPopUp);
    reDest->setPopupMenu(menuPopUp);
}

void TfrmMain::declareFileDialogs()
{
    OpenDlg = requestFrom(OpenDialogDesign);
    SaveDlg = requestFrom(SaveDialogDesign);
}

// Every handler runs through the standard error report.
void TfrmMain::bindEvents()
{
    using Handler = void (TfrmMain::*)(QObject *);
    const auto onTrigger = [this](QAction *item, Handler handler) {
        connect(item, &QAction::triggered, this, tk::guarded([this, item, handler] { (this->*handler)(item); }));
    };
    const auto onClick = [this](tk::SpeedButton *button, Handler handler) {
        connect(button, &QToolButton::clicked, this,
                tk::guarded([this, button, handler] { (this->*handler)(button); }));
    };
    const auto onDropDown = [this](QMenu *menu, Handler handler) {
        connect(menu, &QMenu::aboutToShow, this, tk::guarded([this, menu, handler] { (this->*handler)(menu); }));
    };

    onTrigger(fileOpen, &TfrmMain::fileOpenClick);
    onTrigger(fileSave, &TfrmMain::fileSaveClick);
    onTrigger(filePrint, &TfrmMain::filePrintClick);
    onTrigger(fileExit, &TfrmMain::fileExitClick);
    onTrigger(editCut, &TfrmMain::editCutClick);
    onTrigger(editCopy, &TfrmMain::editCopyClick);
    onTrigger(editPaste, &TfrmMain::editPasteClick);
    onTrigger(editSelectAll, &TfrmMain::editSelectAllClick);
    onTrigger(EditClear, &TfrmMain::EditClearClick);
    onTrigger(exportAnchors, &TfrmMain::exportAnchorsClick);
    onTrigger(exportImages, &TfrmMain::exportImagesClick);
    onTrigger(exportCustom, &TfrmMain::exportCustomClick);
    onTrigger(HelpAbout, &TfrmMain::HelpAboutClick);
    onTrigger(pCut, &TfrmMain::editCutClick);
    onTrigger(pCopy, &TfrmMain::editCopyClick);
    onTrigger(pPaste, &TfrmMain::editPasteClick);
    onTrigger(pSelectAll, &TfrmMain::editSelectAllClick);
    onTrigger(pClear, &TfrmMain::EditClearClick);

    onClick(btnOpen, &TfrmMain::fileOpenClick);
    onClick(btnSaveAs, &TfrmMain::fileSaveClick);
    onClick(btnPrint, &TfrmMain::filePrintClick);
    onClick(btnCut, &TfrmMain::editCutClick);
    onClick(btnCopy, &TfrmMain::editCopyClick);
    onClick(btnPaste, &TfrmMain::editPasteClick);
    onClick(btnAnchors, &TfrmMain::exportAnchorsClick);
    onClick(btnImages, &TfrmMain::exportImagesClick);
    onClick(btnCustom, &TfrmMain::exportCustomClick);
    onClick(btnClear, &TfrmMain::EditClearClick);
    onClick(btnExit, &TfrmMain::fileExitClick);

    onDropDown(mnuFile, &TfrmMain::mnuFileClick);
    onDropDown(mnuEdit, &TfrmMain::mnuEditClick);
    onDropDown(menuPopUp, &TfrmMain::menuPopUpPopup);
    // For the enabling rules while the menus are worked from the keyboard.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (now == menuMain)
            m_focusBeforeMenuBar = old;
    });

    connect(pnlToolbar, &tk::DockPanel::resized, this, tk::guarded([this] { pnlToolbarResize(pnlToolbar); }));
    connect(reSource, &tk::RichEdit::mouseDown, this,
            tk::guarded([this](Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint &at) {
                reSourceMouseDown(reSource, button, shift, at.x(), at.y());
            }));
    connect(reDest, &tk::RichEdit::mouseDown, this,
            tk::guarded([this](Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint &at) {
                reDestMouseDown(reDest, button, shift, at.x(), at.y());
            }));
    connect(reDest, &tk::RichEdit::requestResize, this,
            tk::guarded([this](const QRect &rect) { reDestResizeRequest(reDest, rect); }));

    // A file dropped on the window or on either pane opens in the source pane.
    auto *drop = new FileDrop(this, tk::guarded([this](const QString &path) { OpenDroppedFile(path); }));
    drop->watch(this);
    drop->watch(reSource->viewport());
    drop->watch(reDest->viewport());

    pnlToolbarResize(pnlToolbar); // the gauge's place for the designed size
}

// The designed colours on a light palette; on a dark one, colours that
// stay readable there (see tk::shownTextColor).
void TfrmMain::followPalette()
{
    const QPalette &pal = palette();
    reSource->setTextColor(tk::shownTextColor(QColor(128, 128, 128), pal, QPalette::Base, QPalette::Text));
    reDest->setTextColor(tk::shownTextColor(Qt::black, pal, QPalette::Base, QPalette::Text));
    for (const ButtonDesign &design : ToolbarButtons) {
        tk::SpeedButton *button = this->*design.button;
        button->setPicture(icons::buttonPicture(design.picture, pal, design.images), design.images);
        button->setIcon(icons::buttonIcon(design.picture, pal)); // adds the 192-dpi picture
    }
}

void TfrmMain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && reDest) // not while the window is being built
        followPalette();
}

// --- Start and close -----------------------------------------------------------

void TfrmMain::FormCreate(QObject *)
{
    {
        // Named with a trailing backslash, as at close it is not: one key.
        const pelmora::SettingsStore store(pelmora::SettingsKey + u'\\');
        // Outer bounds, applied as they are read; a position no screen
        // shows (a monitor that is gone) moves onto the nearest one.
        pelmora::StoredBounds bounds;
        const QRect designed = tk::outerBounds(this);
        bounds.top = designed.top();
        bounds.width = designed.width();
        bounds.height = designed.height();
        bounds.left = store.read(setting::Left);
        tk::setOuterBounds(this, tk::placeOnScreens(bounds));
        bounds.top = store.read(setting::Top);
        tk::setOuterBounds(this, tk::placeOnScreens(bounds));
        bounds.height = store.read(setting::Height);
        tk::setOuterBounds(this, tk::placeOnScreens(bounds));
        bounds.width = store.read(setting::Width);
        tk::setOuterBounds(this, tk::placeOnScreens(bounds));
        tk::setWidth(reSource, store.read(setting::VSplit));
        tk::setHeight(reSource, store.read(setting::HSplit));
        // Shown maximised; the bounds above are the ones it is restored to.
        if (store.read(setting::Maxed))
            setWindowState(windowState() | Qt::WindowMaximized);
    }

    ResetStatus();

    // Only a regular file is loaded: a folder, a device or a pipe (which
    // could block the start for ever) is ignored like a missing file.
    const QString name = pelmora::startupFileName(m_arguments);
    if (!name.isEmpty() && QFileInfo(name).isFile())
        reSource->loadFromFile(name);
}

void TfrmMain::FormCloseQuery(QObject *, bool &CanClose)
{
    pelmora::SettingsStore store;
    if (isMaximized()) {
        store.write(setting::Maxed, true);
    } else {
        const QRect bounds = tk::outerBounds(this);
        store.write(setting::Left, bounds.left());
        store.write(setting::Top, bounds.top());
        store.write(setting::Height, bounds.height());
        store.write(setting::Width, bounds.width());
        store.write(setting::Maxed, false);
    }
    store.write(setting::VSplit, reSource->width());
    store.write(setting::HSplit, reSource->height());
    CanClose = true;
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    // Settings that cannot be written are reported, and the window closes
    // all the same: a window that can never be closed would be worse.
    tk::runGuarded([&] { FormCloseQuery(this, canClose); });
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TfrmMain::fileExitClick(QObject *)
{
    close();
    QCoreApplication::quit();
}

void TfrmMain::pnlToolbarResize(QObject *)
{
    const int left = btnExit->x() + btnExit->width() + 5;
    tk::setLeft(pBar, left);
    tk::setWidth(pBar, pnlToolbar->width() - pBar->x() - 2);
}
