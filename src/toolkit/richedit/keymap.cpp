/*
 * Maps key events to pane commands through a table of Qt's standard keys, so the actual key
 * combinations follow the platform. commandFor finds the command, and isEditingKey builds on it to
 * tell which keys the pane claims before shortcuts, adding plain typing and Tab.
 */
#include "keymap.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <iterator>

namespace tk::richedit {

namespace {

// One standard key and what it runs; moves appear twice, with `select` telling the extending form
// from the plain one.
struct Binding {
    QKeySequence::StandardKey key;
    Command command;
    bool select;
};

// In the order Qt's panes try them.
constexpr Binding Bindings[] = {
    {QKeySequence::SelectAll, Command::SelectAll, false},
    {QKeySequence::Copy, Command::Copy, false},
    {QKeySequence::MoveToNextChar, Command::Right, false},
    {QKeySequence::MoveToPreviousChar, Command::Left, false},
    {QKeySequence::SelectNextChar, Command::Right, true},
    {QKeySequence::SelectPreviousChar, Command::Left, true},
    {QKeySequence::SelectNextWord, Command::WordRight, true},
    {QKeySequence::SelectPreviousWord, Command::WordLeft, true},
    {QKeySequence::SelectStartOfLine, Command::StartOfLine, true},
    {QKeySequence::SelectEndOfLine, Command::EndOfLine, true},
    {QKeySequence::SelectStartOfDocument, Command::StartOfText, true},
    {QKeySequence::SelectEndOfDocument, Command::EndOfText, true},
    {QKeySequence::SelectPreviousLine, Command::Up, true},
    {QKeySequence::SelectNextLine, Command::Down, true},
    {QKeySequence::SelectPreviousPage, Command::PageUp, true},
    {QKeySequence::SelectNextPage, Command::PageDown, true},
    {QKeySequence::MoveToNextWord, Command::WordRight, false},
    {QKeySequence::MoveToPreviousWord, Command::WordLeft, false},
    {QKeySequence::MoveToStartOfLine, Command::StartOfLine, false},
    {QKeySequence::MoveToEndOfLine, Command::EndOfLine, false},
    {QKeySequence::MoveToStartOfDocument, Command::StartOfText, false},
    {QKeySequence::MoveToEndOfDocument, Command::EndOfText, false},
    {QKeySequence::MoveToPreviousLine, Command::Up, false},
    {QKeySequence::MoveToNextLine, Command::Down, false},
    {QKeySequence::MoveToPreviousPage, Command::PageUp, false},
    {QKeySequence::MoveToNextPage, Command::PageDown, false},
    {QKeySequence::Delete, Command::DeleteNext, false},
    {QKeySequence::DeleteEndOfWord, Command::DeleteEndOfWord, false},
    {QKeySequence::DeleteStartOfWord, Command::DeleteStartOfWord, false},
    {QKeySequence::InsertParagraphSeparator, Command::NewLine, false},
    {QKeySequence::InsertLineSeparator, Command::NewLine, false},
    {QKeySequence::Undo, Command::Undo, false},
    {QKeySequence::Redo, Command::Redo, false},
    {QKeySequence::Cut, Command::Cut, false},
    {QKeySequence::Paste, Command::Paste, false},
};

} // namespace

KeyCommand commandFor(const QKeyEvent *e)
{
    // Backspace alone or with Shift is settled before the table; with any other modifier, such as
    // Ctrl, it has to match a binding there.
    if (e->key() == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier))
        return {Command::DeletePrevious, false};
    // The first match wins, so the table's order decides when a platform gives one key combination
    // to two standard keys.
    for (const Binding &b : Bindings)
        if (e->matches(b.key))
            return {b.command, b.select};
    // Command::None, which keyPressEvent takes as possible text.
    return {};
}

bool isEditingKey(const QKeyEvent *e)
{
    // The keypad flag is dropped so that digits typed there count as plain typing.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    // Qt numbers its non-character keys from Key_Escape upwards, so lower codes are characters.
    // Shift+A passes here; Ctrl+A does not, but is found below as SelectAll.
    if ((mods == Qt::NoModifier || mods == Qt::ShiftModifier) && e->key() < Qt::Key_Escape)
        return true; // printable
    // Tab has no binding and its code lies above Key_Escape, so it is named separately. A key such
    // as F5, if no binding uses it, gives false and stays free for shortcuts.
    return commandFor(e).command != Command::None || e->key() == Qt::Key_Tab;
}

} // namespace tk::richedit
