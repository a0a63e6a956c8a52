#pragma once

class QWidget;

namespace tk {

// Cursors of a control, a window and the whole screen.
enum Cursor { crDefault, crHourGlass, crHSplit, crVSplit };

// The cursor of a control or a window (which its children without a cursor
// of their own show too). crDefault gives the control its own default back
// (the I-beam over a text pane). For a scroll area (a rich-edit pane) the
// cursor goes to its client area too.
void setCursor(QWidget *control, Cursor cursor);
Cursor cursor(const QWidget *control); // as last set here; crDefault otherwise

// The screen cursor: shown over every window of the program (the
// application's override cursor). Setting crDefault takes back only what
// was set here, so repeated crDefault is harmless.
void setScreenCursor(Cursor cursor);
Cursor screenCursor();

} // namespace tk
