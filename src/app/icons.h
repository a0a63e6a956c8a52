#pragma once

#include <QIcon>
#include <QPalette>
#include <QPixmap>

// The pictures of the toolbar buttons, drawn in code so they stay sharp at
// 96 and at 192 dots per inch, and the program's icon.
namespace icons {

enum class Button { Open, Save, Print, Cut, Copy, Paste, Anchors, Images, Custom, Clear, Exit };

// The button's picture at 16 by 16 device pixels (Open: 16 by 15); with
// `count` 2 a strip of the normal image and the disabled (greyed) one side
// by side. On a dark `toolbar` palette its lines are lightened to stand out.
QPixmap buttonPicture(Button button, const QPalette &toolbar, int count = 1);

// The same picture at 16 and at 32 pixels wide (normal and disabled), so a
// high-density screen gets the finer one.
QIcon buttonIcon(Button button, const QPalette &toolbar);

// The program's icon, at every size the desktop's icon folders get.
QIcon windowIcon();
// The icon at `size` by `size` pixels (more device pixels on a dense screen).
QPixmap windowPicture(int size = 32);

} // namespace icons
