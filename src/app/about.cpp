#include "about.h"

#include "icons.h"

#include "toolkit/dialogs.h"
#include "toolkit/errorreport.h"
#include "toolkit/palettecolors.h"
#include "toolkit/panel.h"
#include "toolkit/windowframe.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <memory>

TfrmAbout *frmAbout = nullptr;

const QString TfrmAbout::Description = QStringLiteral("Pulls pieces of HTML out of a page");
const QString TfrmAbout::MailAddress = QStringLiteral("info@quorvane.example.com");
const QString TfrmAbout::WebAddress = QStringLiteral("https://www.quorvane.example.com/");
const QString TfrmAbout::CopyHint = QStringLiteral("You can select this text and hit CTRL-C to copy it");

namespace {

// A picture that carries a hint but never shows it.
class HintlessLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ToolTip)
            return true;
        return QLabel::event(event);
    }
};

QFont pixelFont(const QString &family, int pixels, bool bold = false)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

void setTextColor(QWidget *w, const QColor &color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::ButtonText, color);
    w->setPalette(pal);
}

// The designed colours, for a light palette.
const QColor Grey(128, 128, 128);
const QColor Yellow(255, 255, 0);
const QColor Navy(0, 0, 128);

// A label at its designed place, wide enough for its text.
QLabel *makeLabel(QWidget *parent, const QString &text, int left, int top, int width, int height,
                  const QFont &font)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setGeometry(left, top, std::max(width, label->sizeHint().width()), height);
    return label;
}

// Looks like a label, yet its text can be selected and copied.
QLineEdit *makeCopyableText(QWidget *parent, const QString &text, const QRect &bounds, const QFont &font)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setFont(font);
    edit->setReadOnly(true);
    edit->setFrame(false);
    edit->setTextMargins(0, 0, 0, 0);
    edit->setContentsMargins(0, 0, 0, 0);
    edit->setFocusPolicy(Qt::ClickFocus); // Tab passes it by
    edit->setToolTip(TfrmAbout::CopyHint);
    edit->setGeometry(bounds);
    edit->setCursorPosition(0);
    return edit;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget *parent)
    // A small caption bar and no boxes at all.
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::MSWindowsFixedSizeDialogHint)
{
    frmAbout = this;
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About..."));
    setFixedSize(356, 167);
    const QFont formFont = pixelFont(QStringLiteral("MS Sans Serif"), 11);
    setFont(formFont);

    // The first focusable control, so it has the focus when the box opens.
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(290, 16, 55, 23);
    btnOK->setFont(pixelFont(QStringLiteral("Arial"), 11, true));
    btnOK->setDefault(true);

    Image1 = new HintlessLabel(this);
    Image1->setPixmap(icons::windowPicture(32));
    Image1->setGeometry(20, 15, 32, 32);
    Image1->setToolTip(WebAddress);

    const QFont titleFont = pixelFont(QStringLiteral("Arial"), 19);
    // The shadow first, so the title is painted over it.
    Label1 = makeLabel(this, QStringLiteral("Pelmora"), 65, 16, 82, 22, titleFont);
    Label2 = makeLabel(this, QStringLiteral("Pelmora"), 64, 14, 82, 22, titleFont);
    Label2->setToolTip(WebAddress);

    const QFont smallArial = pixelFont(QStringLiteral("Arial"), 11);
    Label9 = makeLabel(this, QStringLiteral("Version 1.0"), 66, 39, 56, 14, smallArial);

    Panel1 = new tk::Panel(this);
    Panel1->setBevelOuter(tk::bvLowered);
    tk::setBounds(Panel1, 20, 72, 321, 2);

    Label6 = makeLabel(this, Description, 26, 88, 135, 14, smallArial);

    // One line of notice in three pieces, each right after the one before.
    Label3 = makeLabel(this, QStringLiteral("Copyright \u00A9"), 26, 103, 0, 13, formFont);
    const int gap = QFontMetrics(formFont).horizontalAdvance(QLatin1Char(' '));
    Label4 = makeLabel(this, QStringLiteral("2026"), Label3->geometry().right() + 1 + gap, 103, 0, 13,
                       formFont);
    Label5 = makeLabel(this, QStringLiteral("Quorvane. All rights reserved."),
                       Label4->geometry().right() + 1 + gap, 103, 0, 13, formFont);

    Edit1 = makeCopyableText(this, MailAddress, QRect(25, 119, 191, 14), formFont);
    Edit2 = makeCopyableText(this, WebAddress, QRect(25, 134, 246, 14), formFont);

    // Names for screen readers where no caption gives one.
    Image1->setAccessibleName(QStringLiteral("Pelmora icon"));
    Edit1->setAccessibleName(QStringLiteral("E-mail address"));
    Edit2->setAccessibleName(QStringLiteral("Web address"));

    followPalette();
    btnOK->setFocus(Qt::OtherFocusReason);
    connect(btnOK, &QPushButton::clicked, this, tk::guarded([this] { btnOKClick(btnOK); }));
}

TfrmAbout::~TfrmAbout()
{
    if (frmAbout == this)
        frmAbout = nullptr;
}

// The designed colours on a light palette; on a dark one, colours that
// stay readable there. The grey shadow becomes the palette's shadow.
void TfrmAbout::followPalette()
{
    const QPalette &pal = palette();
    const auto onWindow = [&pal](QWidget *label, const QColor &designed) {
        setTextColor(label, tk::shownTextColor(designed, pal, QPalette::Window, QPalette::WindowText));
    };
    setTextColor(Label1, tk::isDarkPalette(pal) ? pal.color(QPalette::Shadow) : Grey);
    onWindow(Label2, Yellow);
    onWindow(Label9, Qt::black);
    onWindow(Label6, Navy);
    for (QLabel *label : {Label3, Label4, Label5})
        onWindow(label, Qt::black);
    setTextColor(btnOK, tk::shownTextColor(Qt::black, pal, QPalette::Button, QPalette::ButtonText));
    // The addresses look like labels: the box's button face behind them.
    for (QLineEdit *edit : {Edit1, Edit2}) {
        QPalette editPalette = edit->palette();
        editPalette.setColor(QPalette::Base, pal.color(QPalette::Button));
        edit->setPalette(editPalette);
    }
}

void TfrmAbout::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && Edit2) // made last: not while the box is being built
        followPalette();
}

void TfrmAbout::btnOKClick(QObject *)
{
    close();
}

void TfrmAbout::setVisible(bool visible)
{
    if (visible && !isVisible())
        tk::centreOnScreen(this, screen() ? screen() : QGuiApplication::primaryScreen());
    QDialog::setVisible(visible);
}

void TfrmAbout::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void showAboutBox()
{
    // Owned by the application, not the main window: the box is modal for
    // the whole program and centred on the screen.
    const std::unique_ptr<TfrmAbout> box(new TfrmAbout);
    tk::execModal(box.get());
}
