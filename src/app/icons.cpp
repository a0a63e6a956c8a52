/*
 * Draws each toolbar picture as vector shapes and turns it into pixmaps and icons, and loads the
 * program's own icon from resources. A request for a button goes through renderButton, which
 * derives an Ink from the toolbar palette, picks the draw function for the button and lets render
 * run it on a transparent image. The greyed version is computed from the finished pixels, so no
 * picture needs a second drawing. Nothing is cached: pictures made for one palette stay as they
 * are until the caller asks again with a new one.
 */
#include "icons.h"

#include "toolkit/palettecolors.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace icons {

namespace {

// Every picture is drawn on a 16-unit grid; a one-unit line at x.5 falls on
// whole pixels at both scales.
//
// On a dark toolbar the dark lines of a picture would vanish: Ink lightens
// each line colour that would not stand out from the button face as text
// does.
struct Ink {
    QColor face;
    // False by default, so Ink{} hands every colour back unchanged; that is what lines on white
    // paper use, where lightening would make them fade.
    bool dark = false;

    QColor operator()(const QColor &color) const
    {
        return dark ? tk::withContrast(color, face, Qt::white) : color;
    }
};

using Draw = void (*)(QPainter &, const Ink &);

QPen pen(const Ink &ink, const QColor &color, qreal width = 1.0)
{
    // The width is in grid units, so 1.0 becomes two pixels in a 32-pixel picture. Flat caps stop
    // a line exactly at its end points.
    QPen p(ink(color), width);
    p.setJoinStyle(Qt::MiterJoin);
    p.setCapStyle(Qt::FlatCap);
    return p;
}

void page(QPainter &p, const Ink &ink, const QRectF &r, const QColor &outline)
{
    // This pen and the white brush stay set on the painter afterwards, so a caller must choose its
    // own brush before filling its next shape.
    p.setPen(pen(ink, outline));
    p.setBrush(Qt::white);
    p.drawRect(r);
}

// Lines on a page: drawn on white, whatever the toolbar.
void textLines(QPainter &p, qreal left, qreal right, qreal top, int count, qreal step = 2.0)
{
    p.setPen(pen(Ink{}, QColor(120, 130, 150)));
    // With top 12.5, count 2 and the default step, the lines fall at 12.5 and 14.5, each with an
    // empty row after it.
    for (int i = 0; i < count; ++i)
        p.drawLine(QPointF(left, top + i * step), QPointF(right, top + i * step));
}

void drawOpen(QPainter &p, const Ink &ink)
{
    const QColor outline(120, 84, 10);
    p.setPen(pen(ink, outline));
    p.setBrush(QColor(218, 165, 32));
    p.drawPolygon(QPolygonF({{0.5, 3.5}, {5.5, 3.5}, {6.5, 4.5}, {12.5, 4.5}, {12.5, 13.5}, {0.5, 13.5}}));
    p.setBrush(QColor(250, 218, 94));
    p.drawPolygon(QPolygonF({{3.5, 7.5}, {15.5, 7.5}, {12.5, 13.5}, {0.5, 13.5}}));
}

void drawSave(QPainter &p, const Ink &ink)
{
    const QColor outline(25, 45, 100);
    p.setPen(pen(ink, outline));
    p.setBrush(QColor(60, 100, 185));
    p.drawPolygon(QPolygonF({{1.5, 1.5}, {12.5, 1.5}, {14.5, 3.5}, {14.5, 14.5}, {1.5, 14.5}}));
    // the metal shutter with its window
    p.setBrush(QColor(214, 218, 226));
    p.drawRect(QRectF(4.5, 1.5, 7, 4));
    p.setPen(Qt::NoPen);
    p.setBrush(ink(outline));
    p.drawRect(QRectF(9, 2, 1.5, 3));
    // the label
    page(p, ink, QRectF(3.5, 8.5, 9, 6), outline);
    p.setPen(pen(Ink{}, QColor(200, 60, 60))); // on the label
    p.drawLine(QPointF(4, 10.5), QPointF(12, 10.5));
}

void drawPrint(QPainter &p, const Ink &ink)
{
    const QColor outline(60, 64, 72);
    page(p, ink, QRectF(4.5, 0.5, 7, 6), outline);
    p.setPen(pen(ink, outline));
    p.setBrush(QColor(168, 172, 182));
    // The body starts at 5.5 and so covers the lower edge of the sheet, which ends at 6.5; drawn
    // in the other order, the sheet would lie in front of the printer.
    p.drawRect(QRectF(0.5, 5.5, 15, 6));
    p.setBrush(QColor(120, 124, 134));
    p.drawRect(QRectF(2.5, 9.5, 11, 2));
    page(p, ink, QRectF(4.5, 9.5, 7, 6), outline);
    textLines(p, 6, 10, 12.5, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 190, 60));
    p.drawRect(QRectF(12, 7, 2, 1.5));
}

void drawCut(QPainter &p, const Ink &ink)
{
    p.setRenderHint(QPainter::Antialiasing);
    // the blades cross above the handles
    p.setPen(pen(ink, QColor(90, 98, 110), 1.6));
    p.drawLine(QPointF(5.6, 10.0), QPointF(11.2, 0.8));
    p.drawLine(QPointF(10.4, 10.0), QPointF(4.8, 0.8));
    p.setPen(pen(ink, QColor(170, 20, 20), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(4.3, 12.2), 2.6, 2.6);
    p.drawEllipse(QPointF(11.7, 12.2), 2.6, 2.6);
    p.setPen(Qt::NoPen);
    p.setBrush(ink(QColor(40, 40, 40)));
    // The rivet hides the crossing of the blades: both pass x = 8 at a height of about 6.06, well
    // within 0.9 of this centre.
    p.drawEllipse(QPointF(8, 6.2), 0.9, 0.9);
}

void drawCopy(QPainter &p, const Ink &ink)
{
    const QColor outline(50, 70, 110);
    page(p, ink, QRectF(1.5, 0.5, 8, 10), outline);
    textLines(p, 3, 8, 3.5, 3);
    // The front sheet must come second: its white fill hides the back sheet's corner and the right
    // end of that sheet's last text line, which runs from 3 to 8 at height 7.5.
    page(p, ink, QRectF(6.5, 5.5, 8, 10), outline);
    textLines(p, 8, 13, 8.5, 3);
}

void drawPaste(QPainter &p, const Ink &ink)
{
    const QColor outline(100, 62, 20);
    p.setPen(pen(ink, outline));
    p.setBrush(QColor(196, 140, 70));
    p.drawRect(QRectF(1.5, 2.5, 10, 12));
    p.setPen(pen(ink, QColor(60, 64, 72)));
    p.setBrush(QColor(200, 204, 212));
    p.drawRect(QRectF(4.5, 1.5, 4, 2));
    page(p, ink, QRectF(6.5, 6.5, 8, 9), QColor(50, 70, 110));
    textLines(p, 8, 13, 9.5, 3);
}

void drawAnchors(QPainter &p, const Ink &ink)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QColor navy(25, 55, 140);
    p.setPen(pen(ink, navy, 1.5));
    // Without this the open path of the arms would be filled as well as stroked.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 2.6), 1.6, 1.6);      // ring
    p.drawLine(QPointF(8, 4.2), QPointF(8, 14.2)); // shank
    p.drawLine(QPointF(4.5, 6.2), QPointF(11.5, 6.2)); // stock
    QPainterPath arms;
    arms.moveTo(2.2, 9.4);
    // The two curves mirror each other about x = 8 and meet at (8, 14.4), just below the end of
    // the shank.
    arms.quadTo(3.0, 14.4, 8, 14.4);
    arms.quadTo(13.0, 14.4, 13.8, 9.4);
    p.drawPath(arms);
    // flukes
    p.setPen(Qt::NoPen);
    p.setBrush(ink(navy));
    p.drawPolygon(QPolygonF({{0.6, 10.6}, {2.3, 7.8}, {4.0, 10.8}}));
    p.drawPolygon(QPolygonF({{15.4, 10.6}, {13.7, 7.8}, {12.0, 10.8}}));
}

void drawImages(QPainter &p, const Ink &ink)
{
    const QColor outline(50, 60, 80);
    p.setPen(pen(ink, outline));
    p.setBrush(QColor(180, 220, 255));
    p.drawRect(QRectF(0.5, 2.5, 15, 11));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 200, 40));
    p.drawEllipse(QPointF(11.5, 5.8), 1.7, 1.7);
    p.setBrush(QColor(50, 150, 60));
    // The hills run from 1 to 15 and end at 13, the inner edges of the one-unit frame, so they
    // fill the picture without painting over its border.
    p.drawPolygon(QPolygonF({{1, 13}, {5.5, 6.5}, {9, 11}, {11, 9}, {15, 13}}));
}

void drawCustom(QPainter &p, const Ink &ink)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(8, 8);
    QPainterPath gear;
    constexpr int Teeth = 8;
    for (int i = 0; i < Teeth; ++i) {
        // each tooth spans a sixteenth of the turn at the rim
        const double a0 = (i * 2.0 - 0.45) * M_PI / Teeth;
        const double a1 = (i * 2.0 + 0.45) * M_PI / Teeth;
        const double b0 = (i * 2.0 + 0.75) * M_PI / Teeth;
        const double b1 = (i * 2.0 + 1.25) * M_PI / Teeth;
        const auto at = [&](double a, double r) { return c + QPointF(std::cos(a) * r, std::sin(a) * r); };
        // A path without a moveTo would start at the grid's origin and draw a stray line from
        // there to the first tooth.
        if (i == 0)
            gear.moveTo(at(a0, 7.4));
        gear.lineTo(at(a0, 7.4));
        // For the first tooth the rim runs from -10.1 to 10.1 degrees and the gap's floor from
        // 16.9 to 28.1; the next tooth begins at 34.9, and the lines between them form the sloping
        // flanks.
        gear.lineTo(at(a1, 7.4));
        gear.lineTo(at(b0, 5.2));
        gear.lineTo(at(b1, 5.2));
    }
    gear.closeSubpath();
    gear.addEllipse(c, 2.2, 2.2);
    // A point in the hub lies inside both the outline and the circle, an even count, so it stays
    // unfilled and the toolbar shows through.
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(pen(ink, QColor(50, 56, 66), 1.0));
    p.setBrush(QColor(140, 150, 165));
    p.drawPath(gear);
}

void drawClear(QPainter &p, const Ink &ink)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QColor outline(70, 40, 60);
    p.setPen(pen(ink, outline));
    p.setBrush(QColor(240, 120, 140)); // the rubber
    p.drawPolygon(QPolygonF({{1.5, 10.5}, {6.5, 5.5}, {10.5, 9.5}, {5.5, 14.5}}));
    p.setBrush(QColor(70, 120, 200)); // the sleeve
    p.drawPolygon(QPolygonF({{6.5, 5.5}, {10.5, 1.5}, {14.5, 5.5}, {10.5, 9.5}}));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(pen(ink, QColor(90, 90, 90)));
    // This line takes up the grid's bottom row, so this picture has to keep its full height.
    p.drawLine(QPointF(7, 15.5), QPointF(15, 15.5));
}

void drawExit(QPainter &p, const Ink &ink)
{
    const QColor outline(60, 40, 20);
    // the door frame, open onto darkness
    p.setPen(pen(ink, outline));
    p.setBrush(QColor(40, 40, 48));
    p.drawRect(QRectF(1.5, 0.5, 8, 15));
    // the door leaf, swung open towards us
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(176, 112, 50));
    p.drawPolygon(QPolygonF({{1.5, 0.5}, {6.5, 2.5}, {6.5, 15.5}, {1.5, 15.5}}));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 210, 60));
    p.drawEllipse(QPointF(5.2, 9), 0.8, 0.8);
    // the way out
    const QColor green(20, 150, 40);
    p.setPen(pen(ink, green, 1.8));
    // The shaft runs one unit into the arrowhead, which starts at 11.5, so no gap can show between
    // them.
    p.drawLine(QPointF(8.5, 8), QPointF(12.5, 8));
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    p.drawPolygon(QPolygonF({{11.5, 4.5}, {15.5, 8}, {11.5, 11.5}}));
}

Draw drawerOf(Button button)
{
    switch (button) {
    case Button::Open: return drawOpen;
    case Button::Save: return drawSave;
    case Button::Print: return drawPrint;
    case Button::Cut: return drawCut;
    case Button::Copy: return drawCopy;
    case Button::Paste: return drawPaste;
    case Button::Anchors: return drawAnchors;
    case Button::Images: return drawImages;
    case Button::Custom: return drawCustom;
    case Button::Clear: return drawClear;
    case Button::Exit: return drawExit;
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, which
    // lets a compiler warn when a new button is not handled.
    return drawOpen;
}

// `size` wide and, unless `height` is given, as high.
QImage render(Draw draw, const Ink &ink, int size, qreal grid = 16.0, int height = 0)
{
    QImage image(size, height > 0 ? height : size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the drawings leave much of the square unpainted.
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The scale follows the width alone, so a smaller height crops the bottom rows and does not
    // squash the picture.
    p.scale(size / grid, size / grid);
    draw(p, ink);
    return image;
}

// Grey and faded, as a disabled button shows its picture.
QImage disabled(const QImage &image)
{
    // The arithmetic below needs plain colour values; in the premultiplied format they would
    // already be scaled by alpha.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = line[x];
            // Maps black to 128 and white to 255, while an opaque pixel's alpha drops to 170.
            // Fully transparent pixels keep alpha 0 and stay invisible.
            const int g = 128 + qGray(c) / 2;
            line[x] = qRgba(g, g, g, qAlpha(c) * 2 / 3);
        }
    }
    return out;
}

// The Open picture is one row short of square (its drawing leaves the
// bottom row empty).
QImage renderButton(Button button, const QPalette &toolbar, int size)
{
    const QColor face = toolbar.color(QPalette::Button);
    const Ink ink{face, face.lightnessF() < 0.5};
    // Multiplying first matters in whole numbers: 16 gives 15 and 32 gives 30, whereas 15 / 16
    // alone would be 0, which render takes as square.
    return render(drawerOf(button), ink, size, 16.0, button == Button::Open ? size * 15 / 16 : size);
}

} // namespace

QPixmap buttonPicture(Button button, const QPalette &toolbar, int count)
{
    const QImage normal = renderButton(button, toolbar, 16);
    if (count <= 1)
        return QPixmap::fromImage(normal);
    // Only the first two cells are ever painted; a count above 2 leaves the rest transparent.
    QImage strip(16 * count, normal.height(), QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.drawImage(0, 0, normal);
    p.drawImage(16, 0, disabled(normal));
    return QPixmap::fromImage(strip);
}

QIcon buttonIcon(Button button, const QPalette &toolbar)
{
    QIcon icon;
    for (int size : {16, 32}) {
        const QImage image = renderButton(button, toolbar, size);
        // plain device pixels: the icon picks the size a screen needs
        icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal);
        icon.addPixmap(QPixmap::fromImage(disabled(image)), QIcon::Disabled);
    }
    return icon;
}

// The sizes rendered from the program's one icon drawing at build time.
QIcon windowIcon()
{
    QIcon icon;
    const QDir rendered(QStringLiteral(":/icons"));
    // Whatever files the resource folder holds become the icon's sizes; if it is empty the icon is
    // null, and so is the pixmap from windowPicture.
    for (const QString &name : rendered.entryList(QDir::Files))
        icon.addFile(rendered.filePath(name));
    return icon;
}

QPixmap windowPicture(int size)
{
    return windowIcon().pixmap(size);
}

} // namespace icons
