#pragma once

#include <QList>
#include <QRect>

class QWidget;

namespace tk {

// The inverted band a drag shows over a window. There is no drawing on the
// screen here, so the strips are painted inverted by an overlay above the
// top-level window of `overWindow` (and clipped to it). Inverting is its own
// undo: inverting the same rectangle a second time removes it, and where two
// strips overlap the pixels are inverted twice, that is restored.
class ScreenBand {
public:
    // Inverts `rect`, given in screen (global) coordinates, over the window
    // that holds `overWindow`.
    static void invertStrip(QWidget *overWindow, const QRect &screenRect);
    // The same with `rect` in the coordinates of `widget`.
    static void invertStripIn(QWidget *widget, const QRect &rect);

    // Strips showing over the window of `overWindow`, in screen coordinates
    // (all windows when null).
    static QList<QRect> strips(const QWidget *overWindow = nullptr);
    static int stripCount(const QWidget *overWindow = nullptr);
    // Removes every strip (over that window, or everywhere).
    static void clear(const QWidget *overWindow = nullptr);
};

} // namespace tk
