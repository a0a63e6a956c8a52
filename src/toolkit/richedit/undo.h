#pragma once

#include <QString>

#include <vector>

namespace tk::richedit {

// A pane's undo history, with steps merged as Qt's text documents merge
// them: consecutive typing, and consecutive Backspace or Delete presses, are
// one step while the characters they take are adjacent in the order they
// were first put in (which the history follows for the whole text); a
// break typed or taken, and every other edit (a selection replaced, a
// paste, a cut, a drop), is a step of its own. After an undo or redo the
// caret stands behind the text put back, or where text was taken out,
// without a selection.
class UndoHistory {
public:
    enum class Kind {
        Typing,  // text typed at the caret, no selection replaced
        Erasing, // Backspace or Delete without a selection
        Block,   // anything else
    };
    struct Edit {
        int pos;
        int removed;
        QString inserted;
        bool keep; // what stands at `pos` stays in front of the text put in
    };

    // A new text of `length` characters: no history.
    void reset(int length);
    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }
    // A change of the text made by the user: [pos, pos + removed.size())
    // replaced by `inserted`; `join`: part of the step recorded last (a
    // selection dragged to another place). `caretAhead`: the caret stood
    // behind the anchor (Backspace, a selection made forwards), so what
    // stands where the text is put back moves behind it on undo.
    void record(int pos, const QString &removed, const QString &inserted, Kind kind, bool caretAhead, bool join);

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    // The edits that undo (redo) the last step, in order, and the caret
    // after them; false when there is none.
    bool undo(std::vector<Edit> *edits, int *caret);
    bool redo(std::vector<Edit> *edits, int *caret);

private:
    // Where a stretch of the text was first put in: Qt's text buffer, in
    // which typed text is appended and text taken out keeps its place.
    struct Piece {
        int length;
        qint64 origin;
    };
    struct Command {
        bool insert;
        int pos;
        QString text;
        std::vector<Piece> pieces;
        bool hasBreak;
        bool keep; // put back (undone removal): what stands at `pos` stays
    };
    struct Step {
        std::vector<Command> commands;
        bool single; // may merge with the next
    };
    std::vector<Piece> m_pieces;
    qint64 m_appended = 0;
    std::vector<Step> m_steps;
    size_t m_done = 0;
    bool m_enabled = true;

    std::vector<Piece> take(int pos, int length);
    void put(int pos, const std::vector<Piece> &pieces);
    static bool merge(Command &last, const Command &c);
    void replay(bool undo, std::vector<Edit> *edits, int *caret);
};

} // namespace tk::richedit
