#pragma once

#include <QColor>
#include <QPalette>

// Fixed colours that stay readable on the user's palette. The designed
// colours suit a light palette; on a dark one they would be dark on dark.
namespace tk {

// The least contrast of text against its background (WCAG AA).
constexpr double MinimumTextContrast = 4.5;

// The contrast ratio of two colours, from 1 (same) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);

// Dark: the palette's base or window colour is under 50 % lightness.
bool isDarkPalette(const QPalette &palette);

// `color` if it has `minimum` contrast against `background`; otherwise the
// colour on the way from it to `towards` that first has it, then black or
// white, whichever has more.
QColor withContrast(const QColor &color, const QColor &background, const QColor &towards,
                    double minimum = MinimumTextContrast);

// The colour a control shows for its designed text colour on `palette`: on
// a light palette the designed one; on a dark palette the designed colour
// made readable against the `background` role by moving it towards the
// `text` role. Black, the designed "text colour", becomes the palette's
// text colour itself.
QColor shownTextColor(const QColor &designed, const QPalette &palette, QPalette::ColorRole background,
                      QPalette::ColorRole text);

} // namespace tk
