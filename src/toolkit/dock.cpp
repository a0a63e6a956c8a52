/*
 * Docks the children of a DockPanel against its edges. A widget's docking is a dynamic property on
 * it, read by align(); setAlign(), the bounds setters, the panel's event filter and its own events
 * lead to realign(). That runs doAlign(), which cuts a strip from the free rectangle for each
 * docked child, or just notes a request while docking runs or is disabled. m_requested carries
 * that note to the running loop or to enableAlign(), and m_aligning keeps the filter from
 * answering moves that docking makes itself.
 */
#include "dock.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QVariant>

#include <algorithm>
#include <vector>

namespace tk {

namespace {

const char *const AlignProperty = "tkAlign";

DockPanel *dockParent(QWidget *w)
{
    return w ? qobject_cast<DockPanel *>(w->parentWidget()) : nullptr;
}

void redockAfterChange(QWidget *w)
{
    if (DockPanel *panel = dockParent(w); panel && align(w) != alNone)
        panel->realign(w);
}

// Whether `a` goes before `b` on its edge (nearest the edge first).
bool dockedBefore(const QWidget *a, const QWidget *b, Align edge)
{
    const QRect ra = a->geometry(), rb = b->geometry();
    // The comparisons are strict, so children at the same place keep the order in which doAlign()
    // inserts them. On alBottom a child ending at 100 goes before one ending at 70.
    switch (edge) {
    case alTop: return ra.y() < rb.y();
    case alBottom: return ra.y() + ra.height() > rb.y() + rb.height();
    case alLeft: return ra.x() < rb.x();
    case alRight: return ra.x() + ra.width() > rb.x() + rb.width();
    default: return false;
    }
}

} // namespace

void setAlign(QWidget *w, Align a)
{
    if (!w)
        return;
    // Read before the property is overwritten. A change to alNone docks too, so that the siblings
    // fill the room given up.
    const Align old = align(w);
    w->setProperty(AlignProperty, int(a));
    if (old != a)
        if (DockPanel *panel = dockParent(w))
            panel->realign(w);
}

Align align(const QWidget *w)
{
    if (!w)
        return alNone;
    const QVariant v = w->property(AlignProperty);
    return v.isValid() ? Align(v.toInt()) : alNone;
}

void setBounds(QWidget *w, int left, int top, int width, int height)
{
    if (!w)
        return;
    const QRect bounds(left, top, std::max(0, width), std::max(0, height));
    if (w->geometry() == bounds)
        return;
    w->setGeometry(bounds);
    redockAfterChange(w);
}

void setBounds(QWidget *w, const QRect &bounds)
{
    setBounds(w, bounds.x(), bounds.y(), bounds.width(), bounds.height());
}

void setLeft(QWidget *w, int left)
{
    if (w)
        setBounds(w, left, w->y(), w->width(), w->height());
}

// For a docked child the value only decides its order: of two alTop children 20 high at 0 and 20,
// moving the first to 50 puts it second, and docking then sets it to 20.
void setTop(QWidget *w, int top)
{
    if (w)
        setBounds(w, w->x(), top, w->width(), w->height());
}

void setWidth(QWidget *w, int width)
{
    if (w)
        setBounds(w, w->x(), w->y(), width, w->height());
}

void setHeight(QWidget *w, int height)
{
    if (w)
        setBounds(w, w->x(), w->y(), w->width(), height);
}

DockPanel::DockPanel(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
}

DockPanel::~DockPanel() = default;

void DockPanel::disableAlign()
{
    ++m_disabled;
}

void DockPanel::enableAlign()
{
    // An unmatched call changes nothing, as the count is tested before it is lowered.
    if (m_disabled > 0 && --m_disabled == 0 && m_requested)
        realign();
}

void DockPanel::realign(QWidget *changed)
{
    if (m_aligning || m_disabled) {
        // Done when the running one ends (or when enabled again).
        m_requested = true;
        return;
    }
    ++m_aligning;
    // A child's resize handler may change a docked sibling; go round again,
    // but never forever.
    for (int round = 0; round < 8; ++round) {
        // Cleared before each round, so that a request found afterwards was made during it.
        m_requested = false;
        doAlign(round == 0 ? changed : nullptr);
        if (!m_requested)
            break;
    }
    m_requested = false;
    --m_aligning;
}

void DockPanel::doAlign(QWidget *changed)
{
    QRect free = dockRect();
    // Children in creation order, the one that changed first.
    std::vector<QWidget *> kids;
    if (changed && changed->parentWidget() == this)
        kids.push_back(changed);
    for (QObject *o : children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (w && w != changed && !w->isWindow())
            kids.push_back(w);
    }

    // The order gives top and bottom the full width, the sides the height between them and
    // alClient the rest. In 200 by 100, a top child 20 high and a left one 50 wide leave alClient
    // 150 by 80 at (50, 20).
    for (Align edge : {alTop, alBottom, alLeft, alRight, alClient}) {
        std::vector<QWidget *> list;
        for (QWidget *w : kids) {
            // isVisibleTo() can hold before the panel itself is shown, so children dock in a
            // hidden form too.
            if (align(w) != edge || !w->isVisibleTo(this))
                continue;
            // Insert before the first one it must precede; stable otherwise.
            auto at = std::find_if(list.begin(), list.end(),
                                   [&](QWidget *other) { return dockedBefore(w, other, edge); });
            list.insert(at, w);
        }
        for (QWidget *w : list) {
            const int h = w->height(), wd = w->width();
            QRect r;
            switch (edge) {
            case alTop:
                r = QRect(free.left(), free.top(), free.width(), h);
                free.setTop(free.top() + h);
                break;
            case alBottom:
                // QRect::bottom() is one less than top plus height, hence the sum. With top 20,
                // height 80 and h 30 the child starts at 70.
                r = QRect(free.left(), free.top() + free.height() - h, free.width(), h);
                free.setBottom(free.bottom() - h);
                break;
            case alLeft:
                r = QRect(free.left(), free.top(), wd, free.height());
                free.setLeft(free.left() + wd);
                break;
            case alRight:
                r = QRect(free.left() + free.width() - wd, free.top(), wd, free.height());
                free.setRight(free.right() - wd);
                break;
            default:
                // `free` is not reduced, so several alClient children cover the same rectangle.
                r = free;
                break;
            }
            // `free` turns negative once the strips need more than the panel has.
            r.setWidth(std::max(0, r.width()));
            r.setHeight(std::max(0, r.height()));
            if (w->geometry() != r)
                w->setGeometry(r);
        }
    }
}

void DockPanel::postRealign()
{
    if (m_posted)
        return;
    // The flag lets one event serve several added children and tells event() that a dock is
    // pending when a LayoutRequest comes.
    m_posted = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

bool DockPanel::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (auto *w = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child())) {
            w->installEventFilter(this);
            // The child is still being constructed: dock it from the event loop,
            // or earlier if anything else asks.
            postRealign();
        }
        break;
    case QEvent::ChildRemoved:
        // A child being destroyed is no widget any more by now; dock the rest.
        realign();
        break;
    case QEvent::LayoutRequest:
        if (m_posted) {
            m_posted = false;
            realign();
        }
        break;
    default:
        break;
    }
    return QFrame::event(event);
}

bool DockPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_aligning && watched->parent() == this && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
            if (align(w) != alNone)
                realign(w);
            break;
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            if (align(w) != alNone)
                realign();
            break;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void DockPanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    realign();
    emit resized();
}

void DockPanel::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    realign();
}

} // namespace tk
