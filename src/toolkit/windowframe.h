#pragma once

#include "core/placement.h"

#include <QRect>

class QScreen;
class QWidget;

namespace tk {

// A window's outer bounds: its frame (title bar and borders) in screen
// pixels, where the platform tells the frame; the window's own bounds where
// it cannot (no window manager). On X11 the frame is known only once the
// window manager has framed the shown window, so the functions below place
// the window at once as far as the frame is known, and once more when the
// platform first tells it.

// The outer bounds the window has now.
QRect outerBounds(const QWidget *window);

// Gives the window the outer bounds `bounds`: its frame's top left exactly
// at bounds' top left, and the frame bounds' size, or the window's minimum
// where that is smaller. A window shown maximised gets them when it is first
// restored.
void setOuterBounds(QWidget *window, const QRect &bounds);

// pelmora::placeOnScreens() on the screens there are now.
QRect placeOnScreens(const pelmora::StoredBounds &stored);

// Centres the window's frame on `screen`.
void centreOnScreen(QWidget *window, const QScreen *screen);

} // namespace tk
