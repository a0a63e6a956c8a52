#pragma once

#include <QList>
#include <QRect>

namespace pelmora {

// A window's outer bounds as stored: any 32-bit values.
struct StoredBounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// One screen: all of it, and the part windows may use (without panels).
struct ScreenArea {
    QRect geometry;
    QRect available;
};

// The largest width or height a window can have (Qt's QWIDGETSIZE_MAX).
constexpr int MaxWindowExtent = 16777215;

// Where a window with the stored outer bounds opens. While a part of its top
// edge 50 pixels wide and 20 high (the whole width or height of a smaller
// window) lies on one of `screens`, exactly there. Otherwise, as when the
// monitor it was on is gone, inside the available area of the nearest
// screen, moved as little as it takes, keeping its size where it fits.
// Width and height are taken between 0 and MaxWindowExtent.
QRect placeOnScreens(const StoredBounds &stored, const QList<ScreenArea> &screens);

} // namespace pelmora
