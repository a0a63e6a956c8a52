#include "ZorlSplitr.h"

#include "toolkit/cursors.h"
#include "toolkit/screenband.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <climits>

namespace {

// Margins may be anything a form stores; keep the sums inside 32 bits.
int saturated(long long value)
{
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace

TZorlSplitter::TZorlSplitter(QWidget *parent) : tk::Panel(parent)
{
    // The panel's height of 41, then the bar's own thickness.
    setGeometry(0, 0, 4, 41);
    setBevelInner(tk::bvNone);
    setBevelOuter(tk::bvNone);
    tk::setCursor(this, tk::crHSplit);
    setOrientation(soVertical);
    setCaption(QString());
    // A move without any button down tells of a release that never came.
    setMouseTracking(true);
}

TZorlSplitter::~TZorlSplitter()
{
    m_destroying = true;
    eraseBand();
    m_splitting = false;
    if (m_leftTop)
        unwatch(m_leftTop, m_leftTopWatch);
    if (m_rightBottom)
        unwatch(m_rightBottom, m_rightBottomWatch);
}

void TZorlSplitter::setOrientation(TOrientation orientation)
{
    if (orientation == m_orientation)
        return;
    // A band drawn for the old orientation could not be erased by the new one.
    cancelSplit();
    m_orientation = orientation;
    tk::setCursor(this, orientation == soVertical ? tk::crHSplit : tk::crVSplit);
}

void TZorlSplitter::setLeftTopControl(QWidget *control)
{
    setLink(m_leftTop, m_leftTopWatch, control);
}

void TZorlSplitter::setRightBottomControl(QWidget *control)
{
    setLink(m_rightBottom, m_rightBottomWatch, control);
}

void TZorlSplitter::setLink(QWidget *&link, QMetaObject::Connection &connection, QWidget *control)
{
    if (control == m_leftTop || control == m_rightBottom || control == this)
        return;
    cancelSplit();
    if (link) {
        tk::setAlign(link, tk::alNone);
        unwatch(link, connection);
    }
    link = control;
    if (control)
        watch(control, connection);
}

void TZorlSplitter::watch(QWidget *control, QMetaObject::Connection &connection)
{
    connection = connect(control, &QObject::destroyed, this,
                         [this](QObject *gone) { Notification(gone, opRemove); });
    // Leaving the bar's parent counts as a removal too.
    control->installEventFilter(this);
}

void TZorlSplitter::unwatch(QWidget *control, QMetaObject::Connection &connection)
{
    disconnect(connection);
    connection = {};
    control->removeEventFilter(this);
}

void TZorlSplitter::Loaded()
{
    setCaption(QString());
    tk::setAlign(this, m_orientation == soVertical ? tk::alLeft : tk::alTop);
}

void TZorlSplitter::Notification(QObject *component, TOperation operation)
{
    if (operation != opRemove || m_destroying || !component)
        return;
    if (component != m_leftTop && component != m_rightBottom)
        return;
    // The release would have nothing to resize or to clamp against.
    cancelSplit();
    if (component == m_leftTop)
        emptyLink(m_leftTop, m_leftTopWatch, m_rightBottom);
    if (component == m_rightBottom)
        emptyLink(m_rightBottom, m_rightBottomWatch, m_leftTop);
}

void TZorlSplitter::emptyLink(QWidget *&link, QMetaObject::Connection &connection, QWidget *other)
{
    QWidget *gone = link;
    link = nullptr;
    unwatch(gone, connection);
    if (!other)
        return;
    // Both undocked in one go: docking in between would move the bar into
    // the room the other control leaves.
    auto *dock = qobject_cast<tk::DockPanel *>(parentWidget());
    if (dock)
        dock->disableAlign();
    tk::setAlign(other, tk::alNone);
    tk::setAlign(this, tk::alNone);
    if (dock)
        dock->enableAlign();
}

void TZorlSplitter::MeasureFreeArea()
{
    m_freeArea = {};
    if (QWidget *parent = parentWidget()) {
        m_freeArea = {0, 0, parent->width(), parent->height()};
        for (QObject *child : parent->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (!w || w->isWindow() || w == this || w == m_leftTop || w == m_rightBottom)
                continue;
            const QRect r = w->geometry();
            switch (tk::align(w)) {
            case tk::alTop:
                if (r.y() + r.height() > m_freeArea.Top)
                    m_freeArea.Top = r.y() + r.height();
                break;
            case tk::alBottom:
                // One pixel before the sibling, unlike the near edges.
                if (r.y() < m_freeArea.Bottom)
                    m_freeArea.Bottom = r.y() - 1;
                break;
            case tk::alLeft:
                if (r.x() + r.width() > m_freeArea.Left)
                    m_freeArea.Left = r.x() + r.width();
                break;
            case tk::alRight:
                if (r.x() < m_freeArea.Right)
                    m_freeArea.Right = r.x() - 1;
                break;
            case tk::alNone:
            case tk::alClient:
                break;
            }
        }
    }
    m_freeWidth = m_freeArea.Right - m_freeArea.Left;
    m_freeHeight = m_freeArea.Bottom - m_freeArea.Top;
}

int TZorlSplitter::ClampSplitPos(int P) const
{
    // The lower limit first: with too little room the upper one wins past it.
    if (m_orientation == soVertical) {
        const int low = saturated((long long)m_freeArea.Left + m_leftTopMargin);
        if (P <= low)
            return low;
        if (!m_rightBottom)
            return P;
        const int high = saturated((long long)m_rightBottom->x() + m_rightBottom->width()
                                   - width() - m_rightBottomMargin);
        return P <= high ? P : high;
    }
    const int low = saturated((long long)m_freeArea.Top + m_leftTopMargin);
    if (P < low)
        return low;
    if (!m_rightBottom)
        return P;
    const int high = saturated((long long)m_rightBottom->y() + m_rightBottom->height()
                               - height() - m_rightBottomMargin);
    return P <= high ? P : high;
}

QRect TZorlSplitter::verticalBand(int X) const
{
    // The bar's thickness, its length less 2 pixels at each end.
    const QPoint o = mapToGlobal(QPoint(0, 0));
    return QRect(o.x() + (X - x()), o.y() + 2, width(), height() - 4);
}

QRect TZorlSplitter::horizontalBand(int Y) const
{
    const QPoint o = mapToGlobal(QPoint(0, 0));
    return QRect(o.x() + 2, o.y() + (Y - y()), width() - 4, height());
}

void TZorlSplitter::InvertVerticalBand(int X)
{
    tk::ScreenBand::invertStrip(this, verticalBand(X));
}

void TZorlSplitter::InvertHorizontalBand(int Y)
{
    tk::ScreenBand::invertStrip(this, horizontalBand(Y));
}

void TZorlSplitter::drawBand(int pos)
{
    if (m_orientation == soVertical) {
        m_band = verticalBand(pos);
        m_bandLeft = pos;
    } else {
        m_band = horizontalBand(pos);
        m_bandTop = pos;
    }
    tk::ScreenBand::invertStrip(this, m_band);
    m_bandShown = true;
}

void TZorlSplitter::eraseBand()
{
    if (!m_bandShown)
        return;
    m_bandShown = false;
    tk::ScreenBand::invertStrip(this, m_band);
}

int TZorlSplitter::splitPos(const QPoint &point) const
{
    // The bar stays put during a split, so this is its place moved by the
    // pointer's travel since the press.
    return m_orientation == soVertical ? x() - m_pressX + point.x() : y() - m_pressY + point.y();
}

void TZorlSplitter::fire(const TNotifyEvent &handler)
{
    if (handler)
        handler(this);
}

void TZorlSplitter::finishSplit()
{
    QPointer<TZorlSplitter> self(this);
    // Idle afterwards even when the handler throws or takes the bar away.
    struct Idle {
        QPointer<TZorlSplitter> &bar;
        ~Idle()
        {
            if (bar) {
                bar->m_ending = false;
                bar->m_splitting = false;
            }
        }
    } idle{self};
    // A box shown by the handler deactivates the window: that split is ending already.
    m_ending = true;
    fire(m_onEndSplit);
}

void TZorlSplitter::cancelSplit()
{
    if (!m_splitting || m_ending)
        return;
    eraseBand();
    finishSplit();
}

void TZorlSplitter::mousePressEvent(QMouseEvent *event)
{
    tk::Panel::mousePressEvent(event);
    event->accept();
    // A second button during a split changes nothing; a split needs both links.
    if (m_splitting || !m_leftTop || !m_rightBottom)
        return;
    QPointer<TZorlSplitter> self(this);
    const int interruptions = m_interruptions;
    fire(m_onBeginSplit);
    if (!self)
        return;
    // The handler may have shown a box, hidden the bar or dropped a link: the
    // release this press waits for is then lost, so no split starts.
    if (interruptions != m_interruptions || !isVisible() || !m_leftTop || !m_rightBottom) {
        fire(m_onEndSplit);
        return;
    }
    MeasureFreeArea();
    m_splitting = true;
    const QPoint p = event->position().toPoint();
    if (m_orientation == soVertical) {
        m_pressX = p.x();
        drawBand(x());
    } else {
        m_pressY = p.y();
        drawBand(y());
    }
}

void TZorlSplitter::mouseMoveEvent(QMouseEvent *event)
{
    tk::Panel::mouseMoveEvent(event);
    if (!m_splitting || m_ending)
        return;
    event->accept();
    if (event->buttons() == Qt::NoButton) {
        cancelSplit();
        return;
    }
    const int p = ClampSplitPos(splitPos(event->position().toPoint()));
    eraseBand();
    drawBand(p);
}

void TZorlSplitter::mouseReleaseEvent(QMouseEvent *event)
{
    tk::Panel::mouseReleaseEvent(event);
    if (!m_splitting || m_ending)
        return;
    event->accept();
    eraseBand();
    const int p = ClampSplitPos(splitPos(event->position().toPoint()));
    // Only LeftTopControl is sized; docking puts the bar and the other pane.
    if (m_orientation == soVertical)
        tk::setWidth(m_leftTop, p - m_leftTop->x());
    else
        tk::setHeight(m_leftTop, p - m_leftTop->y());
    finishSplit();
}

bool TZorlSplitter::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        // The release may go elsewhere now.
        ++m_interruptions;
        cancelSplit();
        break;
    default:
        break;
    }
    return tk::Panel::event(event);
}

bool TZorlSplitter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ParentChange && (watched == m_leftTop || watched == m_rightBottom)
        && static_cast<QWidget *>(watched)->parentWidget() != parentWidget())
        Notification(watched, opRemove);
    return tk::Panel::eventFilter(watched, event);
}

void loadSplitMainSettings(TZorlSplitter *splitMain, QWidget *reSource, QWidget *reDest)
{
    splitMain->setObjectName(QStringLiteral("splitMain"));
    tk::setBounds(splitMain, 0, 184, 548, 4);
    splitMain->setOrientation(soHorizontal);
    tk::setCursor(splitMain, tk::crVSplit);
    splitMain->setLeftTopControl(reSource);
    splitMain->setRightBottomControl(reDest);
    splitMain->setLeftTopMargin(100);
    splitMain->setRightBottomMargin(100);
    splitMain->setBevelOuter(tk::bvNone);
    splitMain->Loaded();
}
