#pragma once

// The state of a pane, shared by the files that make up RichEdit (the
// widget itself, its keys and its mouse); nothing else includes it.

#include "../richedit.h"
#include "../textmodel.h"
#include "layout.h"
#include "motion.h"
#include "undo.h"

#include <QBasicTimer>
#include <QPoint>
#include <QString>

#include <algorithm>
#include <utility>

namespace tk {

namespace richedit {

constexpr int Margin = 4;     // around the text, as a document margin
constexpr int FarRows = 1000; // rows further from the view are placed by the font's height

inline QString platformText(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace richedit

struct RichEdit::Impl {
    TextModel model;
    richedit::RowLayout layout{model};
    richedit::Motion motion{model};
    richedit::UndoHistory history;
    int anchor = 0;
    int caret = 0;
    qreal wantedX = -1; // kept by Up, Down, Page Up and Page Down

    int topPara = 0, topRow = 0; // first row shown
    bool barUpdatePosted = false;
    int reportedRows = 1;
    bool heightCheckPosted = false;
    bool caretShown = true;
    QBasicTimer blink;

    // The mouse: a selection made with the left button, by characters, or
    // by the words or paragraphs a double or triple click took.
    bool selecting = false;
    bool mightDrag = false; // pressed inside the selection: a drag may start
    QPoint pressPos;
    std::pair<int, int> word{-1, -1}, block{-1, -1};
    qreal wordX = -1, blockX = -1; // the column Up and Down aim at once the unit is selected again
    QBasicTimer tripleClick;
    QPoint tripleClickPoint;
    QBasicTimer autoScroll;
    QPoint autoScrollPos;
    bool autoScrollDrag = false;
    int dropCaret = -1; // where dragged text would go

    int selStart() const { return std::min(anchor, caret); }
    int selEnd() const { return std::max(anchor, caret); }
    bool exact() const { return model.length() <= LaidOutLinesLimit; }
    int topIndex() { return layout.rowsBefore(topPara) + topRow; }
    std::pair<int, int> next(int p, int r) { return r + 1 < layout.rowsIn(p) ? std::pair{p, r + 1} : std::pair{p + 1, 0}; }
};

} // namespace tk
