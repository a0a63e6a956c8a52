#pragma once

class QKeyEvent;

namespace tk::richedit {

// What a key does in a pane, by the platform's standard key bindings as
// Qt's own panes read them.
enum class Command {
    None, // not a command: typed text, if it is any
    Copy, Cut, Paste, SelectAll, Undo, Redo,
    Left, Right, WordLeft, WordRight, Up, Down, PageUp, PageDown,
    StartOfLine, EndOfLine, StartOfText, EndOfText,
    DeletePrevious, DeleteNext, DeleteStartOfWord, DeleteEndOfWord, NewLine,
};

struct KeyCommand {
    Command command = Command::None;
    bool select = false; // the move extends the selection
};

KeyCommand commandFor(const QKeyEvent *event);
// Keys the pane takes for itself even where a shortcut would have them.
bool isEditingKey(const QKeyEvent *event);

} // namespace tk::richedit
