/*
 * Keeps edits as steps to undo and redo, beside a list of pieces that gives each character of the
 * text a number (its origin), which it keeps when it is removed and put back. record() updates the
 * pieces and then extends the last step or adds one. undo() and redo() go through replay(), which
 * moves m_done, updates the pieces and appends the edits for the caller to make in that order.
 * Steps before m_done can be undone, those from it on redone. Positions count in the text as the
 * pieces have it, so each change of the text has to be recorded.
 */
#include "undo.h"

#include <algorithm>

namespace tk::richedit {

namespace {

bool hasBreak(const QString &text)
{
    return text.contains(u'\n');
}

} // namespace

void UndoHistory::reset(int length)
{
    m_steps.clear();
    m_done = 0;
    m_pieces.clear();
    if (length > 0)
        m_pieces.push_back({length, 0});
    // Text put in later is numbered from here, behind the starting text's 0 to length - 1.
    m_appended = length;
}

void UndoHistory::setEnabled(bool on)
{
    m_enabled = on;
    // The pieces stay, and record() keeps them up to date while off, so that they still fit the
    // text when steps are kept again.
    if (!on) {
        m_steps.clear();
        m_done = 0;
    }
}

// Takes [pos, pos + length) out of the pieces and returns it.
std::vector<UndoHistory::Piece> UndoHistory::take(int pos, int length)
{
    // From the single piece {10, 0}, take(3, 4) makes {3, 0} and {7, 3}, returns {4, 3} and leaves
    // {3, 0} and {3, 7}.
    std::vector<Piece> out;
    int at = 0;
    size_t i = 0;
    while (i < m_pieces.size() && at + m_pieces[i].length <= pos)
        at += m_pieces[i++].length;
    if (i < m_pieces.size() && at < pos) { // split the piece the range starts in
        const Piece p = m_pieces[i];
        const int head = pos - at;
        m_pieces[i] = {head, p.origin};
        m_pieces.insert(m_pieces.begin() + qsizetype(i) + 1, {p.length - head, p.origin + head});
        at = pos;
        ++i;
    }
    size_t j = i;
    int left = length;
    while (j < m_pieces.size() && left > 0) {
        Piece &p = m_pieces[j];
        if (p.length <= left) {
            out.push_back(p);
            left -= p.length;
            ++j;
        } else {
            out.push_back({left, p.origin});
            p = {p.length - left, p.origin + left};
            left = 0;
        }
    }
    m_pieces.erase(m_pieces.begin() + qsizetype(i), m_pieces.begin() + qsizetype(j));
    return out;
}

// Puts `pieces` in at `pos`.
void UndoHistory::put(int pos, const std::vector<Piece> &pieces)
{
    if (pieces.empty())
        return;
    int at = 0;
    size_t i = 0;
    while (i < m_pieces.size() && at + m_pieces[i].length <= pos)
        at += m_pieces[i++].length;
    if (i < m_pieces.size() && at < pos) {
        const Piece p = m_pieces[i];
        const int head = pos - at;
        m_pieces[i] = {head, p.origin};
        m_pieces.insert(m_pieces.begin() + qsizetype(i) + 1, {p.length - head, p.origin + head});
        ++i;
    }
    m_pieces.insert(m_pieces.begin() + qsizetype(i), pieces.begin(), pieces.end());
    // Neighbours that continue each other become one piece again.
    const size_t last = std::min(m_pieces.size() - 1, i + pieces.size());
    // Goes over the joints at and between the new pieces, from the back so that erasing leaves the
    // indexes still to come valid. Putting {4, 3} back between {3, 0} and {3, 7} gives {7, 3},
    // then {10, 0}.
    for (size_t k = last; k > 0 && k + 1 > i; --k) {
        Piece &a = m_pieces[k - 1];
        const Piece &b = m_pieces[k];
        if (a.origin + a.length == b.origin) {
            a.length += b.length;
            m_pieces.erase(m_pieces.begin() + qsizetype(k));
        }
    }
}

void UndoHistory::record(int pos, const QString &removed, const QString &inserted, Kind kind, bool caretAhead,
                         bool join)
{
    std::vector<Command> commands;
    if (!removed.isEmpty())
        commands.push_back({false, pos, removed, take(pos, int(removed.size())), hasBreak(removed), !caretAhead});
    if (!inserted.isEmpty()) {
        std::vector<Piece> in{{int(inserted.size()), m_appended}};
        // Numbers are not reused after an undo, so text typed then does not merge with a step from
        // before the undone insertion.
        m_appended += inserted.size();
        put(pos, in);
        commands.push_back({true, pos, inserted, std::move(in), hasBreak(inserted), false});
    }
    if (commands.empty() || !m_enabled)
        return;
    // A new edit drops the undone steps; they can't be redone after it.
    m_steps.resize(m_done);
    if (join && !m_steps.empty()) {
        Step &last = m_steps.back();
        last.single = false;
        for (Command &c : commands)
            last.commands.push_back(std::move(c));
        return;
    }
    const bool single = kind != Kind::Block && commands.size() == 1 && !commands.front().hasBreak;
    if (single && !m_steps.empty()) {
        // Typing goes on a step that ended with text put in (a selection
        // typed over, a paste), unless that text ended with a break.
        Step &last = m_steps.back();
        Command &previous = last.commands.back();
        const bool typingOn = commands.front().insert && previous.insert && !previous.text.endsWith(u'\n');
        if ((last.single || typingOn) && merge(previous, commands.front()))
            return;
    }
    m_steps.push_back({std::move(commands), single});
    m_done = m_steps.size();
}

bool UndoHistory::merge(Command &last, const Command &c)
{
    // Positions alone don't show that two edits touch; the numbers must run on as well. A refusal
    // leaves `last` as it was.
    if (last.insert != c.insert || last.pieces.size() != 1 || c.pieces.size() != 1)
        return false;
    const int length = int(last.text.size()), added = int(c.text.size());
    const qint64 origin = last.pieces[0].origin, other = c.pieces[0].origin;
    if (c.insert) {
        if (last.pos + length != c.pos || origin + length != other)
            return false;
        last.text += c.text;
    } else if (last.pos == c.pos && origin + length == other) { // Delete
        last.text += c.text;
    } else if (c.pos + added == last.pos && other + added == origin) { // Backspace
        // Removing "b" at 1 after "c" at 2 leaves "bc" at 1, numbered from the "b".
        last.pos = c.pos;
        last.text.prepend(c.text);
        last.pieces[0].origin = other;
    } else {
        return false;
    }
    last.pieces[0].length += added;
    return true;
}

void UndoHistory::replay(bool undo, std::vector<Edit> *edits, int *caret)
{
    const Step &step = m_steps[undo ? --m_done : m_done++];
    int editPos = -1, editLength = 0;
    const auto apply = [&](const Command &c, bool putBack) {
        const int length = int(c.text.size());
        if (putBack) {
            edits->push_back({c.pos, 0, c.text, c.keep});
            put(c.pos, c.pieces);
            // Texts put back one after another at the same place add up, so the caret ends behind
            // them all; after a removal it is at the gap.
            if (editPos != c.pos)
                editLength = 0;
            editPos = c.pos;
            editLength += length;
        } else {
            edits->push_back({c.pos, length, QString(), false});
            take(c.pos, length);
            editPos = c.pos;
            editLength = 0;
        }
    };
    // Undo runs the commands backwards, as each position holds for the text its predecessors left.
    // With "abc" at 5 replaced by "x", it takes "x" out, puts "abc" in and sets the caret to 8.
    if (undo) {
        for (auto c = step.commands.rbegin(); c != step.commands.rend(); ++c)
            apply(*c, !c->insert);
    } else {
        for (const Command &c : step.commands)
            apply(c, c.insert);
    }
    *caret = editPos + editLength;
}

bool UndoHistory::undo(std::vector<Edit> *edits, int *caret)
{
    // replay() doesn't check its index, so this has to come first; on false, `edits` and `caret`
    // are untouched.
    if (!canUndo())
        return false;
    replay(true, edits, caret);
    return true;
}

bool UndoHistory::redo(std::vector<Edit> *edits, int *caret)
{
    if (!canRedo())
        return false;
    replay(false, edits, caret);
    return true;
}

} // namespace tk::richedit
