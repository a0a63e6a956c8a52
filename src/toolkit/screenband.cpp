/*
 * Shows inverted strips by giving a top-level window one transparent child widget that holds its
 * list of rectangles. The static calls find that child through a shared list of guarded pointers,
 * and then toggle, read or empty its strips. Only a toggle creates an overlay.
 */
#include "screenband.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace tk {

namespace {

// Covers its top-level window and paints the strips inverted over whatever
// lies below; mouse events pass through.
class BandOverlay : public QWidget {
public:
    explicit BandOverlay(QWidget *window) : QWidget(window)
    {
        setObjectName(QStringLiteral("tkScreenBand"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

    QList<QRect> strips; // screen coordinates

    void toggle(const QRect &screenRect)
    {
        if (screenRect.isEmpty())
            return;
        // Only an exactly equal rectangle is taken out; one shifted by a single pixel is added as
        // a second strip.
        const qsizetype at = strips.indexOf(screenRect);
        if (at >= 0)
            strips.removeAt(at);
        else
            strips.append(screenRect);
        setGeometry(parentWidget()->rect());
        setVisible(!strips.isEmpty());
        raise();
        // Mapping relies on the geometry set above. Only the toggled rectangle needs repainting,
        // as the other strips did not change.
        update(QRect(mapFromGlobal(screenRect.topLeft()), screenRect.size()));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A child added later would be stacked above the overlay, so it is raised again; the event
        // itself still reaches the window.
        if (watched == parentWidget()
            && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // White in difference mode inverts; painting a pixel twice restores it.
        p.setCompositionMode(QPainter::CompositionMode_Difference);
        // A colour channel of 200 becomes 55 under one strip and 200 again under a second.
        for (const QRect &r : strips)
            p.fillRect(QRect(mapFromGlobal(r.topLeft()), r.size()), Qt::white);
    }
};

// The window owns its overlay as a child, so an entry turns null by itself when the window is
// destroyed.
std::vector<QPointer<BandOverlay>> &overlays()
{
    static std::vector<QPointer<BandOverlay>> list;
    return list;
}

BandOverlay *overlayOf(const QWidget *w, bool create)
{
    if (!w)
        return nullptr;
    QWidget *window = const_cast<QWidget *>(w)->window();
    auto &list = overlays();
    // Dead entries are dropped only up to the match; later ones may remain, which is why the other
    // loops over this list test for null.
    for (auto it = list.begin(); it != list.end();) {
        if (!*it) {
            it = list.erase(it);
            continue;
        }
        if ((*it)->parentWidget() == window)
            return *it;
        ++it;
    }
    if (!create)
        return nullptr;
    auto *overlay = new BandOverlay(window);
    list.emplace_back(overlay);
    return overlay;
}

} // namespace

void ScreenBand::invertStrip(QWidget *overWindow, const QRect &screenRect)
{
    if (BandOverlay *overlay = overlayOf(overWindow, true))
        overlay->toggle(screenRect);
}

void ScreenBand::invertStripIn(QWidget *widget, const QRect &rect)
{
    if (widget)
        invertStrip(widget, QRect(widget->mapToGlobal(rect.topLeft()), rect.size()));
}

QList<QRect> ScreenBand::strips(const QWidget *overWindow)
{
    if (overWindow) {
        BandOverlay *overlay = overlayOf(overWindow, false);
        return overlay ? overlay->strips : QList<QRect>();
    }
    QList<QRect> all;
    for (const auto &overlay : overlays())
        if (overlay)
            all += overlay->strips;
    return all;
}

int ScreenBand::stripCount(const QWidget *overWindow)
{
    return int(strips(overWindow).size());
}

void ScreenBand::clear(const QWidget *overWindow)
{
    for (const auto &overlay : overlays()) {
        if (!overlay || (overWindow && overlay->parentWidget() != overWindow->window()))
            continue;
        // The hidden overlay stays in the list, and the next toggle on that window uses it again.
        overlay->strips.clear();
        overlay->hide();
    }
}

} // namespace tk
