#include "custom.h"

#include "core/custompasses.h"
#include "core/paths.h"
#include "core/settings.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/errorreport.h"
#include "toolkit/windowframe.h"

#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

TfrmCustom *frmCustom = nullptr;

namespace {

constexpr int MaxMarkerLength = 256;

// A label whose caption underlines its marked letter without being linked
// to any control: QLabel shows the ampersand unless it has a buddy, and a
// buddy would take the focus on Alt with the letter.
class AccelLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        int flags = int(alignment()) | Qt::TextShowMnemonic;
        if (!style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, this))
            flags |= Qt::TextHideMnemonic;
        style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), text(),
                              foregroundRole());
    }
};

// The letter after the first single ampersand, upper case; "&&" stands
// for an ampersand. Null when the caption marks none.
QChar markedLetter(const QString &caption)
{
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != u'&')
            continue;
        if (caption[i + 1] != u'&')
            return caption[i + 1].toUpper();
        ++i;
    }
    return {};
}

// The caption as read out: the marks gone, "&&" an ampersand.
QString withoutMarks(const QString &caption)
{
    QString plain;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        plain += caption[i];
    }
    return plain;
}

QString captionOf(const QWidget *control)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(control))
        return button->text();
    if (const auto *group = qobject_cast<const QGroupBox *>(control))
        return group->title();
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->text();
    return {};
}

QPushButton *makeButton(QWidget *parent, const QString &caption, int left, int top)
{
    auto *button = new QPushButton(caption, parent);
    button->setGeometry(left, top, 75, 25);
    button->setAutoDefault(true);
    return button;
}

QCheckBox *makeCheckBox(QWidget *parent, const QString &caption, int left, int top, int width)
{
    auto *box = new QCheckBox(caption, parent);
    box->setGeometry(left, top, width, 17);
    return box;
}

QLineEdit *makeEdit(QWidget *parent, int top)
{
    auto *edit = new QLineEdit(parent);
    edit->setGeometry(87, top, 184, 21);
    edit->setMaxLength(MaxMarkerLength);
    return edit;
}

// The label grows to its text, as a label sized for its caption does: the
// designed size is that of a smaller font than most systems give.
QLabel *makeLabel(QWidget *parent, const QString &caption, int left, int top, int width)
{
    auto *label = new AccelLabel(caption, parent);
    const QSize text = label->fontMetrics().size(Qt::TextShowMnemonic, caption);
    label->setGeometry(left, top, std::max(width, text.width()), std::max(13, text.height()));
    return label;
}

} // namespace

TfrmCustom::TfrmCustom(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint)
{
    frmCustom = this;
    setObjectName(QStringLiteral("frmCustom"));
    setWindowTitle(QStringLiteral("Custom Export"));
    setFixedSize(320, 321);
    // Set before the controls exist, so the labels are measured in it. A
    // window does not inherit its parent's font, so the main window's does
    // not reach here.
    setFont(tk::designFont(font()));
    createControls();
    tk::runGuarded([this] { FormCreate(this); });
}

TfrmCustom::~TfrmCustom()
{
    if (frmCustom == this)
        frmCustom = nullptr;
}

void TfrmCustom::createControls()
{
    btnVesk = makeButton(this, QStringLiteral("&Vesk"), 147, 285);
    btnVesk->setDefault(true);
    btnCancel = makeButton(this, QStringLiteral("&Cancel"), 227, 285);

    GroupBox1 = new QGroupBox(QStringLiteral("Vesk All:"), this);
    GroupBox1->setGeometry(14, 11, 290, 115);
    chkAnchors = makeCheckBox(GroupBox1, QStringLiteral("&Anchors"), 17, 24, 97);
    chkImages = makeCheckBox(GroupBox1, QStringLiteral("&Images"), 17, 49, 97);
    chkCells = makeCheckBox(GroupBox1, QStringLiteral("Table &Cells Only"), 142, 49, 129);
    chkRows = makeCheckBox(GroupBox1, QStringLiteral("Table &Rows Only"), 142, 24, 134);
    chkLineItems = makeCheckBox(GroupBox1, QStringLiteral("&Line Items"), 17, 74, 97);

    GroupBox2 = new QGroupBox(QStringLiteral("&A&dditional Options"), this);
    GroupBox2->setGeometry(14, 132, 290, 139);
    lblStart = makeLabel(GroupBox2, QStringLiteral("&Start With:"), 20, 66, 50);
    txtStart = makeEdit(GroupBox2, 65);
    txtClose = makeEdit(GroupBox2, 95);
    lblClose = makeLabel(GroupBox2, QStringLiteral("&End With:"), 20, 101, 47);
    chkInclude = makeCheckBox(GroupBox2, QStringLiteral("Incl&ude all text or tags that:"), 18, 31, 253);

    // Names for screen readers: the captions without their marks, and for
    // the edits the labels beside them (linked to no control, so no buddy).
    for (QWidget *control : {static_cast<QWidget *>(GroupBox2), static_cast<QWidget *>(lblStart),
                             static_cast<QWidget *>(lblClose)})
        control->setAccessibleName(withoutMarks(captionOf(control)));
    txtStart->setAccessibleName(withoutMarks(lblStart->text()).chopped(1)); // without the colon
    txtClose->setAccessibleName(withoutMarks(lblClose->text()).chopped(1));

    const QList<QWidget *> tabOrder = {btnVesk,  btnCancel,    chkAnchors, chkImages, chkCells,
                                       chkRows,  chkLineItems, txtStart,   txtClose,  chkInclude};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    btnVesk->setFocus(Qt::OtherFocusReason);

    // Alt with a letter is resolved by the form in this order, so a letter
    // that two captions mark always reaches the first of them; Qt's own
    // mnemonics would take turns between them instead.
    m_accelOrder = {btnVesk,   btnCancel,
                    GroupBox1, chkAnchors, chkImages, chkCells, chkRows,  chkLineItems,
                    GroupBox2, lblStart,   txtStart,  txtClose, lblClose, chkInclude};
    for (QWidget *control : m_accelOrder) {
        if (auto *button = qobject_cast<QAbstractButton *>(control))
            button->setShortcut(QKeySequence()); // the caption still underlines its letter
        control->installEventFilter(this);
    }

    connect(chkInclude, &QCheckBox::toggled, this, tk::guarded([this] { chkIncludeClick(chkInclude); }));
    connect(btnVesk, &QPushButton::clicked, this,
            [this] { press(&TfrmCustom::btnVeskClick, btnVesk, QDialog::Accepted); });
    connect(btnCancel, &QPushButton::clicked, this,
            [this] { press(&TfrmCustom::btnCancelClick, btnCancel, QDialog::Rejected); });
}

void TfrmCustom::FormCreate(QObject *)
{
    namespace setting = pelmora::setting;
    const pelmora::SettingsStore store;
    chkAnchors->setChecked(store.read(setting::Anchors));
    chkImages->setChecked(store.read(setting::Images));
    chkLineItems->setChecked(store.read(setting::LineItems));
    chkRows->setChecked(store.read(setting::Rows));
    chkCells->setChecked(store.read(setting::Cells));
    if (store.read(setting::Include)) {
        chkInclude->setChecked(true); // chkIncludeClick enables the pair's controls
        txtStart->setText(store.read(setting::Start));
        txtClose->setText(store.read(setting::Close));
        enablePair(true);
    } else {
        // The stored pair is not loaded: confirming this dialog stores empty markers.
        chkInclude->setChecked(false);
        enablePair(false);
    }
}

void TfrmCustom::chkIncludeClick(QObject *)
{
    enablePair(chkInclude->isChecked()); // the texts stay either way
}

void TfrmCustom::enablePair(bool enabled)
{
    txtStart->setEnabled(enabled);
    txtClose->setEnabled(enabled);
    lblStart->setEnabled(enabled);
    lblClose->setEnabled(enabled);
}

void TfrmCustom::btnVeskClick(QObject *)
{
    // Blanks count as text here; they are trimmed only when stored.
    if (chkInclude->isChecked() && (txtStart->text().isEmpty() || txtClose->text().isEmpty())) {
        tk::information(QStringLiteral("You must complete both fields or press Cancel to abort."));
        return;
    }
    namespace setting = pelmora::setting;
    {
        pelmora::SettingsStore store;
        store.write(setting::Start, pelmora::trimControl(txtStart->text()));
        store.write(setting::Close, pelmora::trimControl(txtClose->text()));
        store.write(setting::Anchors, chkAnchors->isChecked());
        store.write(setting::Images, chkImages->isChecked());
        store.write(setting::LineItems, chkLineItems->isChecked());
        store.write(setting::Rows, chkRows->isChecked());
        store.write(setting::Cells, chkCells->isChecked());
        store.write(setting::Include, chkInclude->isChecked());
        store.write(setting::Result, true);
    }
    done(QDialog::Accepted);
}

void TfrmCustom::btnCancelClick(QObject *)
{
    {
        pelmora::SettingsStore store;
        store.write(pelmora::setting::Result, false);
    }
    done(QDialog::Rejected);
}

void TfrmCustom::FormClose(QObject *, TCloseAction &Action)
{
    Action = TCloseAction::caFree;
}

void TfrmCustom::press(void (TfrmCustom::*handler)(QObject *), QObject *sender, int result)
{
    if (!tk::runGuarded([&] { (this->*handler)(sender); }))
        done(result); // the report has been dismissed: the press still ends the dialog
}

void TfrmCustom::done(int result)
{
    TCloseAction action = TCloseAction::caHide;
    if (!tk::runGuarded([&] { FormClose(this, action); }) || action == TCloseAction::caNone)
        return;
    // Shown modally, the form is freed by whoever showed it as soon as the
    // modal display returns; releasing it here as well would free it twice.
    const bool modal = windowModality() != Qt::NonModal;
    QDialog::done(result);
    if (action == TCloseAction::caFree && !modal)
        deleteLater();
}

void TfrmCustom::setVisible(bool visible)
{
    if (visible && !isVisible()) {
        const QScreen *screen = parentWidget() ? parentWidget()->screen() : this->screen();
        tk::centreOnScreen(this, screen ? screen : QGuiApplication::primaryScreen());
    }
    QDialog::setVisible(visible);
}

bool TfrmCustom::isAccelKey(const QKeyEvent *event) const
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (mods != Qt::AltModifier)
        return false;
    const int key = event->key();
    if (!((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)))
        return false;
    const QChar letter(key);
    for (const QWidget *control : m_accelOrder)
        if (markedLetter(captionOf(control)) == letter)
            return true;
    return false;
}

bool TfrmCustom::triggerAccel(const QKeyEvent *event)
{
    if (!isAccelKey(event))
        return false;
    const QChar letter(event->key());
    for (QWidget *control : m_accelOrder) {
        if (markedLetter(captionOf(control)) != letter || !control->isEnabled())
            continue;
        if (auto *button = qobject_cast<QPushButton *>(control)) {
            button->click();
            return true;
        }
        if (auto *box = qobject_cast<QCheckBox *>(control)) {
            box->setFocus(Qt::ShortcutFocusReason);
            box->click();
            return true;
        }
        if (qobject_cast<QGroupBox *>(control)) {
            // its first control in the tab order that can take the focus
            for (QWidget *child = nextInFocusChain(); child != this; child = child->nextInFocusChain()) {
                if (child->parentWidget() == control && child->isEnabled()
                    && (child->focusPolicy() & Qt::TabFocus)) {
                    child->setFocus(Qt::ShortcutFocusReason);
                    return true;
                }
            }
        }
        // a label is linked to no control: its letter does nothing
    }
    return true;
}

bool TfrmCustom::event(QEvent *event)
{
    // Claims Alt with a marked letter before any shortcut sees it.
    if (event->type() == QEvent::ShortcutOverride && isAccelKey(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QDialog::event(event);
}

bool TfrmCustom::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        if (isAccelKey(static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
        break;
    case QEvent::KeyPress:
        if (triggerAccel(static_cast<QKeyEvent *>(event)))
            return true;
        break;
    case QEvent::Shortcut:
        // group boxes keep a mnemonic of their own; the form resolves letters
        if (qobject_cast<QGroupBox *>(watched))
            return true;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmCustom::keyPressEvent(QKeyEvent *event)
{
    if (triggerAccel(event))
        return;
    if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        btnCancel->click(); // Esc presses Cancel, which stores Result = false
        return;
    }
    QDialog::keyPressEvent(event);
}
