/*
 * Makes fixed text colours readable on dark palettes. shownTextColor() leaves light palettes alone
 * and otherwise passes a start colour to withContrast(), which looks for the nearest mix with a
 * second colour that has enough contrast. contrastRatio() compares luminances computed from linear
 * channel values.
 */
#include "palettecolors.h"

#include <algorithm>
#include <cmath>

namespace tk {

namespace {

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor mix(const QColor &from, const QColor &to, double share)
{
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    const auto channel = [share](int x, int y) { return int(std::lround(x + (y - x) * share)); };
    // Alpha is not carried over: the mix is opaque.
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()));
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Larger over smaller, so the order of the arguments does not matter; white on black gives
    // 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isDarkPalette(const QPalette &palette)
{
    return palette.color(QPalette::Base).lightnessF() < 0.5
        || palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor withContrast(const QColor &color, const QColor &background, const QColor &towards, double minimum)
{
    if (contrastRatio(color, background) >= minimum)
        return color;
    if (contrastRatio(towards, background) >= minimum) {
        // The share of `towards` is found to within one step of a channel.
        double low = 0.0;
        double high = 1.0;
        // `high` stays a share that passes and `low` one that fails; nine halvings bring the
        // distance from 1.0 down to 1/512.
        while (high - low > 1.0 / 512) {
            const double share = (low + high) / 2;
            (contrastRatio(mix(color, towards, share), background) >= minimum ? high : low) = share;
        }
        return mix(color, towards, high);
    }
    // Reached when even `towards` itself has too little contrast.
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
}

QColor shownTextColor(const QColor &designed, const QPalette &palette, QPalette::ColorRole background,
                      QPalette::ColorRole text)
{
    if (!isDarkPalette(palette))
        return designed;
    const QColor textColor = palette.color(text);
    const QColor start = designed == QColor(Qt::black) ? textColor : designed;
    return withContrast(start, palette.color(background), textColor);
}

} // namespace tk
