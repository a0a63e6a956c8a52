/*
 * Turns key presses and input method events into caret moves and edits, and tells input methods
 * about the text around the caret. event() claims editing keys ahead of shortcuts and settles Tab;
 * keyPressEvent looks up a command with commandFor and, failing that, inserts the key's text.
 * Moves end in setCaret, while deletions and typed text go through replaceSelection. That works on
 * the range between anchor and caret in the shared Impl, so a deletion with nothing selected first
 * moves the anchor over what is to go.
 */
#include "impl.h"
#include "keymap.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

// The pane's keys and the commands they run, and its input methods.

namespace tk {

using richedit::Command;
using richedit::RowLayout;

namespace {

// Counted in UTF-16 units, so both sides together come to 2048 at most.
constexpr int SurroundingText = 1024; // characters each side for input methods

} // namespace

// --- Keys -------------------------------------------------------------------

bool RichEdit::event(QEvent *event)
{
    // Accepting the override makes Qt deliver the key as an ordinary KeyPress instead of firing a
    // shortcut bound to it.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (richedit::isEditingKey(key)) {
            key->accept();
            return true;
        }
    }
    // Tab is settled here because the base class would use it to move the focus. Shift+Tab moves
    // back even where Tab types a tab; with Ctrl or Alt held the key is left to the base class.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            if (m_tabChangesFocus || back)
                focusNextPrevChild(!back);
            else
                keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void RichEdit::keyPressEvent(QKeyEvent *e)
{
    const richedit::KeyCommand k = richedit::commandFor(e);
    if (k.command != Command::None)
        return runCommand(int(k.command), k.select);
    const QString t = e->text();
    // Ctrl together with Alt still types, since AltGr arrives that way on Windows.
    const bool command = (e->modifiers() & Qt::ControlModifier) && !(e->modifiers() & Qt::AltModifier);
    // Only the first character is tested. A tab is let in by name, as isPrint() is false for
    // control characters.
    if (!t.isEmpty() && !command && (t.at(0).isPrint() || t.at(0) == u'\t')) {
        replaceSelection(t, Record::Typing);
        return;
    }
    // An ignored key event goes on to the parent widget.
    e->ignore();
}

// `which` holds a Command as an int; a value that matches no case does nothing.
void RichEdit::runCommand(int which, bool select)
{
    Impl &m = *d;
    const richedit::Motion &motion = m.motion;
    const auto command = Command(which);
    // Left and Right go by the text's order, turned round in a paragraph
    // that runs right to left.
    const bool rtl = m.layout.rightToLeft(m.model.paragraphOf(m.caret));
    const auto move = [&](int pos) {
        setCaret(pos, select);
        if (select)
            offerSelection();
    };
    switch (command) {
    case Command::None:
        return;
    case Command::Copy:
        return copy();
    case Command::Cut:
        return cut();
    case Command::Paste:
        return paste();
    case Command::SelectAll:
        return selectAll();
    case Command::Undo:
        return undo();
    case Command::Redo:
        return redo();
    case Command::Left:
    case Command::Right: {
        // In a right-to-left paragraph Right gives true != true, that is false, and so steps back
        // in the text.
        const bool forward = (command == Command::Right) != rtl;
        // Without Shift a selection collapses to one of its ends and the caret goes no further:
        // with anchor 3 and caret 8, left to right, Right gives 8 and Left gives 3.
        if (!select && m.anchor != m.caret)
            return move(forward ? m.selEnd() : m.selStart());
        return move(forward ? motion.next(m.caret, QTextLayout::SkipCharacters)
                            : motion.previous(m.caret, QTextLayout::SkipCharacters));
    }
    case Command::WordLeft:
    case Command::WordRight: {
        // Unlike Left and Right, a word move starts from the caret even when there is a selection
        // to drop.
        const bool forward = (command == Command::WordRight) != rtl;
        return move(forward ? motion.next(m.caret, QTextLayout::SkipWords)
                            : motion.previous(m.caret, QTextLayout::SkipWords));
    }
    case Command::Up:
        return moveVertically(-1, select);
    case Command::Down:
        return moveVertically(1, select);
    case Command::PageUp:
        return moveVertically(-viewRows(), select);
    case Command::PageDown:
        return moveVertically(viewRows(), select);
    case Command::StartOfLine:
        return move(m.layout.rowOf(m.caret).start);
    case Command::EndOfLine: {
        const RowLayout::Row row = m.layout.rowOf(m.caret);
        // A wrapped row's end is the next row's start; stop in front of
        // the blank it was wrapped at.
        const bool wrapped = !m.layout.isLastRow(row);
        // For a wrapped row holding "hello " from 0 to 6 this gives 5; position 6 would count as
        // the next row. The check on row.start keeps an empty row from reading the character
        // before it.
        return move(wrapped && row.end > row.start && QChar(m.model.at(row.end - 1)).isSpace() ? row.end - 1
                                                                                                : row.end);
    }
    case Command::StartOfText:
        return move(0);
    case Command::EndOfText:
        return move(textLength());
    case Command::DeletePrevious:
        if (m.anchor == m.caret) {
            // The anchor makes the erased range. It steps by previousCodePoint, not by the
            // SkipCharacters step that Delete and the arrows use.
            m.anchor = motion.previousCodePoint(m.caret);
            return replaceSelection(QString(), Record::Erasing);
        }
        return replaceSelection(QString(), Record::Block);
    case Command::DeleteNext:
        m.wantedX = -1; // even where nothing is taken, as in Qt
        if (m.anchor == m.caret) {
            m.anchor = motion.next(m.caret, QTextLayout::SkipCharacters);
            return replaceSelection(QString(), Record::Erasing);
        }
        return replaceSelection(QString(), Record::Block);
    case Command::DeleteStartOfWord:
    case Command::DeleteEndOfWord:
        m.wantedX = -1;
        // With a selection the word is not looked for: the selection alone is erased.
        if (m.anchor == m.caret)
            m.anchor = command == Command::DeleteStartOfWord ? motion.previous(m.caret, QTextLayout::SkipWords)
                                                             : motion.next(m.caret, QTextLayout::SkipWords);
        return replaceSelection(QString(), Record::Block);
    case Command::NewLine:
        return replaceSelection(QStringLiteral("\r\n"), Record::Block);
    }
}

// Up, Down and the page keys aim at the column the first of them started
// from; Shift with Up on the first row (Down on the last) goes on to the
// text's start (end), without Shift the caret stays.
void RichEdit::moveVertically(int rows, bool select)
{
    Impl &m = *d;
    RowLayout &l = m.layout;
    const RowLayout::Row row = l.rowOf(m.caret);
    // A negative wantedX means no column is remembered, so this move starts from the caret's own.
    if (m.wantedX < 0)
        m.wantedX = l.xOf(row, m.caret);
    const qreal x = m.wantedX;
    const auto [p, r] = l.stepRows(row.para, row.row, rows);
    int pos;
    // stepRows stops at the first or last row, so landing on the same row means there was nowhere
    // to go.
    const bool edge = p == row.para && r == row.row;
    if (edge) {
        if (std::abs(rows) == 1 && !select)
            return;
        // A page step at the edge moves the caret even without Shift, to the start or end of its
        // row.
        pos = rows < 0 ? (std::abs(rows) == 1 ? 0 : row.start) : (std::abs(rows) == 1 ? textLength() : row.end);
    } else {
        pos = l.posAtX(l.rowSpan(p, r), x);
    }
    setCaret(pos, select);
    if (select)
        offerSelection();
    // Put back after setCaret so that the next vertical move aims at the same column, even if this
    // row was too short to reach it.
    if (!edge)
        m.wantedX = x;
}

void RichEdit::inputMethodEvent(QInputMethodEvent *e)
{
    Impl &m = *d;
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
        if (e->replacementLength() > 0) {
            // The replacement start is relative to the caret: with caret 10, start -3 and length
            // 3, the range 7 to 10 is selected and then replaced by the commit string, or erased
            // if that is empty.
            const int from = m.model.snap(m.caret + e->replacementStart());
            m.anchor = from;
            m.caret = m.model.snap(from + e->replacementLength());
        }
        replaceSelection(e->commitString(), Record::Block);
    }
    // Set after the commit, so that the text being composed sits at the caret's new place. It
    // lives in the layout alone; the model does not hold it.
    m.layout.setPreedit(e->preeditString(), m.caret);
    viewport()->update();
    e->accept();
}

QVariant RichEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const Impl &m = *d;
    // The caret's paragraph, but no more than a window around the caret:
    // a minified line may be megabytes long.
    const int p = m.model.paragraphOf(m.caret);
    // In a paragraph starting at 5000 with the caret at 9000, `from` is 7976 and the cursor is
    // reported as 1024. Cursor, anchor and surrounding text must all count from here to agree.
    const int from = std::max(m.model.paragraphStart(p), m.caret - SurroundingText);
    const int to = std::min(m.model.paragraphStart(p) + m.model.paragraphLength(p), m.caret + SurroundingText);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return caretRect(m.caret);
    case Qt::ImFont:
        return m.layout.font();
    case Qt::ImCursorPosition:
        return m.caret - from;
    case Qt::ImAnchorPosition:
        // An anchor outside the window is reported at its nearer edge.
        return std::clamp(m.anchor, from, to) - from;
    case Qt::ImSurroundingText:
        return m.model.mid(from, to - from);
    case Qt::ImTextBeforeCursor:
        return m.model.mid(from, m.caret - from);
    case Qt::ImTextAfterCursor:
        return m.model.mid(m.caret, to - m.caret);
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImAbsolutePosition:
        return m.caret;
    case Qt::ImMaximumTextLength:
        return QVariant(); // the limit never refuses text
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

} // namespace tk
