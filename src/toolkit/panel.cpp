/*
 * Paints a face colour, an optional border, two bevels and a caption, and keeps the docked
 * children clear of the border and bevels. The bevel and border setters run updateMargins(), which
 * turns their widths into contents margins and docks the children again when those change.
 * paintEvent() works inwards through one rectangle and must shrink it by the same widths as
 * updateMargins() counts, or frame and children would overlap.
 */
#include "panel.h"

#include <QPaintEvent>
#include <QPainter>

namespace tk {

namespace {

// A bevel one ring at a time: raised is light at the top left, dark at the
// bottom right; lowered the other way round.
void drawBevel(QPainter &p, QRect &r, Bevel bevel, int width, const QPalette &pal)
{
    if (bevel == bvNone)
        return;
    const QColor light = pal.color(QPalette::Light);
    const QColor dark = pal.color(QPalette::Dark);
    const QColor topLeft = bevel == bvRaised ? light : dark;
    const QColor bottomRight = bevel == bvRaised ? dark : light;
    // Stops once the rectangle is used up, so a wide bevel on a small panel draws no inverted
    // rings.
    for (int i = 0; i < width && r.width() > 0 && r.height() > 0; ++i) {
        p.setPen(topLeft);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(bottomRight);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    }
}

} // namespace

Panel::Panel(QWidget *parent) : DockPanel(parent)
{
    resize(185, 41); // a new panel's size
    // Needed here because the outer bevel is raised by default, which already gives a margin of 1.
    updateMargins();
}

Panel::~Panel() = default;

void Panel::setCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    update();
}

void Panel::setCaptionAlignment(Qt::Alignment alignment)
{
    m_captionAlignment = alignment;
    update();
}

QColor Panel::color() const
{
    return m_color.isValid() ? m_color : palette().color(QPalette::Button);
}

void Panel::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void Panel::setBevelOuter(Bevel bevel)
{
    m_bevelOuter = bevel;
    updateMargins();
}

void Panel::setBevelInner(Bevel bevel)
{
    m_bevelInner = bevel;
    updateMargins();
}

void Panel::setBevelWidth(int width)
{
    m_bevelWidth = std::max(1, width);
    updateMargins();
}

void Panel::setBorderStyle(BorderStyle style)
{
    m_borderStyle = style;
    updateMargins();
}

void Panel::updateMargins()
{
    // With a border, both bevels and a bevel width of 2, m is 1 + 2 + 2 = 5.
    int m = m_borderStyle == bsSingle ? 1 : 0;
    if (m_bevelOuter != bvNone)
        m += m_bevelWidth;
    if (m_bevelInner != bvNone)
        m += m_bevelWidth;
    if (contentsMargins() != QMargins(m, m, m, m)) {
        setContentsMargins(m, m, m, m);
        // New margins change dockRect() without resizing the panel, so no resize event would dock
        // the children.
        realign();
    }
    update();
}

QSize Panel::sizeHint() const
{
    return QSize(185, 41);
}

void Panel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QRect r = rect();
    p.fillRect(r, color());
    if (m_borderStyle == bsSingle && r.width() > 0 && r.height() > 0) {
        p.setPen(palette().color(QPalette::Shadow));
        // drawRect() with a one-pixel pen reaches one pixel past the rectangle's size, hence the
        // -1.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        r.adjust(1, 1, -1, -1);
    }
    drawBevel(p, r, m_bevelOuter, m_bevelWidth, palette());
    drawBevel(p, r, m_bevelInner, m_bevelWidth, palette());
    if (!m_caption.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(r.adjusted(2, 0, -2, 0),
                   int((m_captionAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter)
                       | Qt::TextSingleLine,
                   m_caption);
    }
}

} // namespace tk
