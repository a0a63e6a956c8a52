/*
 * Shows and edits wrapped text in a scroll area whose bar counts rows, not pixels. edit() is the
 * common path for replacing, clearing and replaying: it changes the model, lays out the touched
 * paragraphs, shifts the stored positions, records the change and informs accessibility clients.
 * setText() and appendLines() work in bulk instead, and these paths end in afterEdit(). Positions
 * are offsets into the model's text, while the view's top is the pair topPara and topRow, from
 * which painting and hit testing walk row by row. Length checks through ensureRoom() come before
 * the text is touched, since it may throw.
 */
#include "richedit.h"

#include "richedit/accessible.h"
#include "richedit/impl.h"

#include "core/error.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>

#include <cmath>
#include <limits>
#include <tuple>

namespace tk {

using richedit::FarRows;
using richedit::Margin;
using richedit::platformText;
using richedit::RowLayout;
using richedit::UndoHistory;


RichEdit::RichEdit(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<Impl>())
{
    richedit::Accessible::install();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // rows wrap at the width
    verticalScrollBar()->setSingleStep(1);
    setTextColor(palette().color(QPalette::Text));
    // Measured for the viewport, as Qt's panes lay their text out for theirs.
    d->layout.setFont(QFont(font(), viewport()));
    d->layout.relayoutAll(viewport()->width() - 2 * Margin, true);
    // Taken as already reported, so that requestResize() is not emitted for the height until the
    // row count differs.
    d->reportedRows = d->layout.totalRows();
}

RichEdit::~RichEdit() = default;

const TextModel &RichEdit::model() const
{
    return d->model;
}

int RichEdit::caretPosition() const
{
    return d->caret;
}

// --- Text ---------------------------------------------------------------

QString RichEdit::text() const
{
    return d->model.text();
}

int RichEdit::textLength() const
{
    return d->model.length();
}

void RichEdit::setText(const QString &text)
{
    // Lone breaks at most double the length.
    if (m_maxLength > 0 || text.size() > MaxTextLength / 2)
        ensureRoom(TextModel::scan(text).normalizedLength);
    // Past this point the old text is gone; ensureRoom() throws earlier and so leaves it whole.
    d->model.setText(text);
    d->anchor = d->caret = 0;
    d->wantedX = -1;
    d->history.reset(d->model.length());
    d->topPara = d->topRow = 0;
    // The preedit belongs to a place in the old text, so it goes before the layout is made anew.
    d->layout.setPreedit(QString(), -1);
    d->layout.relayoutAll(d->layout.width(), d->exact());
    afterEdit();
}

// --- Selection ----------------------------------------------------------

void RichEdit::setSelection(int start, int length)
{
    // Summed in 64 bits, so a huge length cannot overflow. In a text of 10, start 8 and length 5
    // end at 10; a negative length puts the caret before the anchor.
    const qint64 end = std::clamp<qint64>(qint64(start) + length, 0, textLength());
    d->anchor = d->model.snap(start);
    d->caret = d->model.snap(int(end));
    d->wantedX = -1;
    if (m_redraw)
        ensureCaretVisible();
    viewport()->update();
}

int RichEdit::selStart() const
{
    return d->selStart();
}

int RichEdit::selLength() const
{
    return d->selEnd() - d->selStart();
}

QString RichEdit::selectedText() const
{
    return d->model.mid(d->selStart(), selLength());
}

void RichEdit::setCaret(int pos, bool keepAnchor)
{
    d->caret = d->model.snap(pos);
    if (!keepAnchor)
        d->anchor = d->caret;
    d->wantedX = -1; // a vertical move sets it again after this
    d->caretShown = true;
    ensureCaretVisible();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, richedit::accessibleOffset(d->model, d->caret));
        QAccessible::updateAccessibility(&event);
    }
}

// X11 hands the text last selected to the middle button anywhere.
void RichEdit::offerSelection()
{
    QClipboard *clipboard = QApplication::clipboard();
    if (clipboard->supportsSelection() && selLength() > 0)
        clipboard->setText(platformText(selectedText()), QClipboard::Selection);
}

// --- Lines --------------------------------------------------------------

int RichEdit::lineCount() const
{
    const int n = d->model.paragraphCount();
    // An empty last paragraph, as after a final break, is no line: two paragraphs then count as
    // one, and an empty text has none.
    const bool emptyLast = d->model.paragraphLength(n - 1) == 0;
    d->layout.makeExact();
    // Rows count as lines when the layout says all is wrapped; otherwise paragraphs do, and
    // lineFromChar() makes the same choice.
    const int lines = d->layout.allWrapped() ? d->layout.totalRows() : n;
    return lines - (emptyLast ? 1 : 0);
}

int RichEdit::lineFromChar(int pos) const
{
    pos = pos < 0 ? d->selStart() : d->model.snap(pos);
    if (!d->layout.allWrapped())
        return d->model.paragraphOf(pos);
    d->layout.makeExact();
    const RowLayout::Row row = d->layout.rowOf(pos);
    return d->layout.rowsBefore(row.para) + row.row;
}

void RichEdit::moveCaretToEndOfFirstLine()
{
    // The first row as laid out, whatever the text's length.
    const int end = d->layout.rowSpan(0, 0).end;
    d->anchor = d->caret = end;
    d->wantedX = -1;
    d->topPara = d->topRow = 0; // the first line in view
    ensureCaretVisible();
    viewport()->update();
}

// --- Painting -----------------------------------------------------------

void RichEdit::setRedraw(bool on)
{
    // Calls do not nest: one call with true ends any number of calls with false.
    if (on == m_redraw)
        return;
    m_redraw = on;
    setUpdatesEnabled(on);
}

void RichEdit::repaintNow()
{
    if (!m_redraw || !isVisible())
        return;
    repaint();
    viewport()->repaint();
}

void RichEdit::setTextColor(const QColor &color)
{
    QPalette p = palette();
    // The disabled group keeps its own colour, which paintEvent() uses for a disabled pane.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
        p.setColor(g, QPalette::Text, color);
    setPalette(p);
}

QColor RichEdit::textColor() const
{
    return palette().color(QPalette::Active, QPalette::Text);
}

// Rows wholly shown from the top row down.
int RichEdit::viewRows() const
{
    RowLayout &l = d->layout;
    const int room = viewport()->height() - Margin;
    const int n = d->model.paragraphCount();
    int rows = 0, y = 0;
    for (auto [p, r] = std::pair{d->topPara, d->topRow}; p < n; std::tie(p, r) = d->next(p, r)) {
        y += l.rowHeight(p, r);
        if (y > room)
            break;
        ++rows;
    }
    // The text ends above the bottom, so the rows that would still fit are added. With room 100,
    // three rows of 20 and a line spacing of 20 this gives 3 + 2 = 5. After the break above, y
    // exceeds room and nothing is added.
    if (y < room)
        rows += (room - y) / l.lineSpacing();
    return std::max(1, rows);
}

void RichEdit::paintEvent(QPaintEvent *event)
{
    Impl &m = *d;
    RowLayout &l = m.layout;
    QPainter painter(viewport());
    const QPalette::ColorGroup group = !isEnabled() ? QPalette::Disabled : QPalette::Active;
    painter.fillRect(event->rect(), palette().brush(group, QPalette::Base));
    painter.setPen(palette().color(group, QPalette::Text));
    const bool focused = hasFocus();
    QTextCharFormat selected;
    selected.setBackground(palette().brush(group, QPalette::Highlight));
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    const int n = m.model.paragraphCount();
    const int before = l.totalRows();
    int p = m.topPara, r = m.topRow;
    for (int y = Margin; y < viewport()->height() && p < n;) {
        const RowLayout::Row row = l.rowSpan(p, r);
        const int height = l.rowHeight(p, r);
        if (y + height >= event->rect().top() && y <= event->rect().bottom()) {
            const RowLayout::Line line = l.lineOf(row);
            // A line at 32 inside its layout that is wanted at 50 in the viewport needs the origin
            // at 18.
            const QPointF at(Margin, y - line.line.y()); // the layout's origin
            QList<QTextLayout::FormatRange> formats;
            const int from = std::max(m.selStart(), row.start), to = std::min(m.selEnd(), row.end);
            if (focused && from < to)
                formats.append({l.layoutPos(line, from), l.layoutPos(line, to) - l.layoutPos(line, from), selected});
            if (line.preeditAt >= 0)
                formats.append({line.preeditAt, int(l.preedit().size()), underline});
            // Clipped inside the row, so that the paragraph's other lines stay undrawn.
            line.layout->draw(&painter, at, formats, QRectF(0, y + 0.5, viewport()->width(), height - 1));
            const auto inRow = [&](int pos) {
                // The end of a wrapped row is also the start of the next, so it counts here just
                // on the last row; otherwise two bars would be drawn.
                return pos >= row.start && (pos < row.end || (pos == row.end && l.isLastRow(row)));
            };
            // Drawn on this row's line only, at a position of the row.
            const auto bar = [&](int pos, int afterPreedit) {
                const qreal x = line.line.cursorToX(l.layoutPos(line, pos) + afterPreedit);
                painter.fillRect(QRectF(Margin + x, y, 1, height), palette().brush(group, QPalette::Text));
            };
            if (focused && m.caretShown && inRow(m.caret))
                bar(m.caret, m.caret == l.preeditPos() ? int(l.preedit().size()) : 0);
            if (m.dropCaret >= 0 && inRow(m.dropCaret))
                bar(m.dropCaret, 0);
        }
        y += height;
        std::tie(p, r) = m.next(p, r);
    }
    // Rows counted anew while painting (estimates made exact) move the bar.
    if (l.totalRows() != before && !m.barUpdatePosted) {
        // One posted update at a time. It waits for the event loop because updateScrollBar() can
        // show or hide the bar and so resize the viewport in the middle of painting.
        m.barUpdatePosted = true;
        QTimer::singleShot(0, this, [this] {
            d->barUpdatePosted = false;
            updateScrollBar();
        });
    }
}

void RichEdit::scrollContentsBy(int, int)
{
    // The pixel distances are ignored: the bar's value alone gives the new top row.
    const auto [p, r] = d->layout.rowAt(verticalScrollBar()->value());
    d->topPara = p;
    d->topRow = r;
    viewport()->update();
}

void RichEdit::updateScrollBar()
{
    RowLayout &l = d->layout;
    QScrollBar *bar = verticalScrollBar();
    const int total = l.totalRows();
    // The last page: as many of the last rows as fill the view.
    const int room = viewport()->height() - 2 * Margin;
    // Walks up from the last row until the view is full. With 50 rows of 20 and room 100, lastTop
    // falls from 49 to 44 and the range ends at 45, which shows rows 45 to 49. If all rows fit, it
    // reaches -1 and the range is 0 to 0. FarRows bounds the walk.
    int lastTop = total - 1, used = 0;
    for (auto [p, r] = l.rowAt(total - 1); lastTop >= 0 && total - lastTop < FarRows;) {
        used += l.rowHeight(p, r);
        if (used > room)
            break;
        if (--lastTop < 0)
            break;
        std::tie(p, r) = l.stepRows(p, r, -1);
    }
    // The bar's signals are blocked below, so the scroll area does not learn of the new range;
    // setting its policy again makes it lay out its children.
    const bool wasShown = bar->isVisibleTo(this);
    {
        const QSignalBlocker block(bar);
        bar->setRange(0, std::max(0, lastTop + 1));
        bar->setPageStep(viewRows());
        bar->setValue(d->topIndex());
    }
    // Shown or hidden at once, so that the width the rows wrap at is known.
    if (isVisible() && (bar->maximum() > 0) != wasShown && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded)
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void RichEdit::ensureCaretVisible()
{
    RowLayout &l = d->layout;
    const RowLayout::Row row = l.rowOf(d->caret);
    const int at = l.rowsBefore(row.para) + row.row;
    const int top = d->topIndex();
    int newTop = top;
    if (at < top) {
        newTop = at;
    } else {
        const int room = viewport()->height() - 2 * Margin;
        int bottom = 0; // of the caret's row, below the top row
        // Beyond FarRows the row heights are not summed: the caret counts as below the view.
        if (at - top < FarRows) {
            for (auto [p, r] = std::pair{d->topPara, d->topRow}; bottom <= room; std::tie(p, r) = d->next(p, r)) {
                bottom += l.rowHeight(p, r);
                if (p == row.para && r == row.row)
                    break;
            }
        } else {
            bottom = room + 1;
        }
        if (bottom > room) {
            // As many rows above the caret's as fit.
            newTop = at;
            // The caret's row ends up at the bottom: at row 20, with room 100 and rows of 20,
            // newTop falls to 16.
            int used = l.rowHeight(row.para, row.row);
            for (auto [p, r] = l.stepRows(row.para, row.row, -1); newTop > 0; std::tie(p, r) = l.stepRows(p, r, -1)) {
                used += l.rowHeight(p, r);
                if (used > room)
                    break;
                --newTop;
            }
        }
    }
    if (newTop != top) {
        // newTop - at is zero or negative, so the walk goes back from the caret's row, not from
        // the old top.
        const auto [p, r] = l.stepRows(row.para, row.row, newTop - at);
        d->topPara = p;
        d->topRow = r;
    }
    updateScrollBar();
}

int RichEdit::positionAt(const QPointF &point) const
{
    Impl &m = *d;
    RowLayout &l = m.layout;
    // floor(), not a plain cast, which would turn -0.5 into 0 and so pick the row below.
    int y = int(std::floor(point.y())) - Margin;
    int p = m.topPara, r = m.topRow;
    if (y < 0 && p == 0 && r == 0)
        return 0; // above the first row
    const int n = m.model.paragraphCount();
    // Above the view, each row stepped up adds its height until y is no longer negative. At -15
    // with rows of 20, one step gives 5.
    for (int k = 0; y < 0 && (p > 0 || r > 0) && k < FarRows; ++k) {
        std::tie(p, r) = l.stepRows(p, r, -1);
        y += l.rowHeight(p, r);
    }
    for (int k = 0; y >= 0; ++k) {
        // After FarRows rows the line spacing stands in for the heights, so a far point gets an
        // approximate row.
        const int h = k < FarRows ? l.rowHeight(p, r) : l.lineSpacing();
        if (y < h)
            break;
        y -= h;
        const auto below = m.next(p, r);
        if (below.first >= n)
            return m.model.length(); // below the last row
        std::tie(p, r) = below;
    }
    return l.posAtX(l.rowSpan(p, r), point.x() - Margin);
}

// The caret's bar at `pos`, in the viewport.
QRect RichEdit::caretRect(int pos) const
{
    Impl &m = *d;
    RowLayout &l = m.layout;
    const RowLayout::Row row = l.rowOf(pos);
    const int k = l.rowsBefore(row.para) + row.row - m.topIndex();
    qint64 y = Margin;
    if (std::abs(k) >= FarRows) {
        y += qint64(k) * l.lineSpacing();
    } else if (k > 0) {
        for (auto [p, r] = std::pair{m.topPara, m.topRow}; !(p == row.para && r == row.row); std::tie(p, r) = m.next(p, r))
            y += l.rowHeight(p, r);
    } else {
        for (auto [p, r] = std::pair{row.para, row.row}; !(p == m.topPara && r == m.topRow); std::tie(p, r) = m.next(p, r))
            y -= l.rowHeight(p, r);
    }
    const qreal x = l.xOf(row, pos);
    // The clamp keeps y inside an int when a far distance is estimated.
    return QRect(int(Margin + x), int(std::clamp<qint64>(y, -(1 << 30), 1 << 30)), 1, l.rowHeight(row.para, row.row));
}

// --- Line list ----------------------------------------------------------

void RichEdit::loadFromFile(const QString &path)
{
    pelmora::TextEncoding encoding = pelmora::TextEncoding::Utf8;
    QString content = pelmora::loadTextFile(path, &encoding);
    setText(content);
    // Set last, so that an exception from loading or from setText() leaves the old encoding.
    m_encoding = encoding;
}

void RichEdit::saveToFile(const QString &path, pelmora::TextEncoding encoding) const
{
    pelmora::saveFileAtomically(path, pelmora::encodeText(text(), encoding));
}

void RichEdit::appendLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    qint64 size = 0;
    for (const QString &line : lines)
        size += line.size() + 2;
    // A cheap upper bound first: breaks can at most double a line, so the lines are scanned just
    // when a limit could matter.
    if (m_maxLength > 0 || textLength() + 2 * size > MaxTextLength) {
        qint64 added = 0; // each line brings one break of its own
        for (const QString &line : lines)
            added += TextModel::scan(line).normalizedLength + 2;
        ensureRoom(qint64(textLength()) + added);
    }
    // Exactly what one append per line would do. A line that ends with a
    // lone CR gets its LF: on its own the CR is a break all the same, but an
    // LF at the start of the next line would join it into one.
    TextModel &model = d->model;
    const int start = model.length();
    const int first = model.paragraphCount() - 1;
    const int firstStart = model.paragraphStart(first);
    model.reserve(start, size + 2);
    // At a fresh line each added line is followed by its break, otherwise preceded by it. Lines a
    // and b turn an empty text into a, break, b, break, but x into x, break, a, break, b.
    bool lineStart = start == 0 || model.paragraphLength(first) == 0;
    const QStringView crlf(u"\r\n");
    for (const QString &line : lines) {
        if (!lineStart)
            model.append(crlf);
        const bool endsWithCr = !line.isEmpty() && line.back() == u'\r';
        model.append(endsWithCr ? QStringView(line).chopped(1) : QStringView(line));
        if (endsWithCr)
            model.append(crlf);
        // An empty line, or one ending in a break, leaves the text at a fresh line, so the lines
        // after it switch to the trailing break.
        if (lineStart)
            model.append(crlf);
        else
            lineStart = line.isEmpty() || TextModel::isBreak(line.back().unicode());
    }
    // Not recorded: the history cannot step over it.
    d->history.reset(model.length());
    const int added = model.length() - start;
    d->layout.relayout(first, 1, model.paragraphCount() - first, start - firstStart, 0, added, d->exact());
    // A caret standing at the old end moves along and so stays at the end; earlier positions are
    // untouched.
    for (int *p : {&d->anchor, &d->caret})
        if (*p >= start)
            *p += added;
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, richedit::accessibleOffset(model, start),
                                         richedit::accessibleText(model.mid(start, added)));
        QAccessible::updateAccessibility(&event);
    }
    afterEdit();
}

void RichEdit::clear()
{
    if (textLength() > 0)
        edit(0, textLength(), QStringView(), Record::No);
    // Record::No leaves the history alone, so it is reset here.
    d->history.reset(0);
}

// --- Editing --------------------------------------------------------------

void RichEdit::edit(int pos, int removed, QStringView inserted, Record record, bool keep)
{
    Impl &m = *d;
    TextModel &model = m.model;
    const int first = model.paragraphOf(pos);
    // Counted in the old text, both end paragraphs included: removing the break between two
    // paragraphs gives oldCount 2 and newCount 1.
    const int oldCount = model.paragraphOf(pos + removed) - first + 1;
    const int inPara = pos - model.paragraphStart(first);
    const bool recorded = record != Record::No && m.history.isEnabled();
    const bool a11y = QAccessible::isActive();
    // Read while the text is still there, and copied just when the history or an accessibility
    // client needs it.
    const QString removedText = (recorded || a11y) && removed > 0 ? model.mid(pos, removed) : QString();
    const int removedOffset = a11y ? richedit::accessibleOffset(model, pos) : 0;
    const bool caretAhead = m.caret > m.anchor;
    // May differ from inserted.size(), as the model normalizes breaks; the steps below use
    // `added`.
    const int added = model.replace(pos, removed, inserted);
    const int newCount = model.paragraphOf(pos + added) - first + 1;
    m.layout.relayout(first, oldCount, newCount, inPara, removed, added, m.exact());
    // The selection and the units of a double or triple click follow the
    // edit as Qt's text cursors do: the removal first (a unit taken out
    // whole is gone), then the insertion, which moves what stands at it.
    int *const ends[] = {&m.anchor, &m.caret, &m.word.first, &m.word.second, &m.block.first, &m.block.second};
    // With pos 5, 3 removed and 2 added, position 10 becomes 7 and then 9, while 6 falls back to 5
    // and then moves to 7 unless `keep` holds it.
    for (int *p : ends) {
        if (*p >= pos + removed)
            *p -= removed;
        else if (*p > pos)
            *p = pos;
    }
    for (std::pair<int, int> *unit : {&m.word, &m.block})
        if (unit->first >= unit->second)
            *unit = {-1, -1};
    for (int *p : ends)
        if (*p > pos || (*p == pos && !keep))
            *p += added;
    if (recorded) {
        // Typing and erasing keep their kind just for a pure insertion or a pure removal; typing
        // over a selection is a Block.
        const UndoHistory::Kind kind = record == Record::Typing && removed == 0    ? UndoHistory::Kind::Typing
                                       : record == Record::Erasing && added == 0 ? UndoHistory::Kind::Erasing
                                                                                 : UndoHistory::Kind::Block;
        m.history.record(pos, removedText, model.mid(pos, added), kind, caretAhead, record == Record::Joined);
    } else if (record != Record::No) {
        m.history.reset(model.length()); // nothing recorded: only the order of the text is followed
    }
    if (a11y) {
        if (removed > 0) {
            QAccessibleTextRemoveEvent event(this, removedOffset, richedit::accessibleText(removedText));
            QAccessible::updateAccessibility(&event);
        }
        if (added > 0) {
            QAccessibleTextInsertEvent event(this, richedit::accessibleOffset(model, pos),
                                             richedit::accessibleText(model.mid(pos, added)));
            QAccessible::updateAccessibility(&event);
        }
    }
    afterEdit();
}

void RichEdit::afterEdit()
{
    d->wantedX = -1;
    // Text handlers run first, then requestResize() goes out if the row count changed, and the bar
    // follows last, so it reflects what the handlers did.
    emit textChanged();
    checkContentHeight();
    updateScrollBar();
    viewport()->update();
}

void RichEdit::replaceSelection(const QString &text, Record record)
{
    const int start = d->selStart(), removed = selLength();
    if (removed == 0 && text.isEmpty())
        return;
    ensureRoom(qint64(textLength()) - removed + TextModel::scan(text).normalizedLength);
    const int before = textLength();
    edit(start, removed, text, record);
    // The length difference plus what was removed is the normalized insertion: from 10 to 12 with
    // 3 removed, 5 went in.
    setCaret(start + (textLength() - before + removed), false);
}

bool RichEdit::isUndoAvailable() const
{
    return d->history.canUndo();
}

bool RichEdit::isUndoRedoEnabled() const
{
    return d->history.isEnabled();
}

void RichEdit::setUndoRedoEnabled(bool on)
{
    d->history.setEnabled(on);
    d->history.reset(textLength());
}

void RichEdit::replay(bool undo)
{
    std::vector<UndoHistory::Edit> edits;
    int caret = 0;
    if (!(undo ? d->history.undo(&edits, &caret) : d->history.redo(&edits, &caret)))
        return;
    for (const UndoHistory::Edit &e : edits) {
        ensureRoom(qint64(textLength()) - e.removed + e.inserted.size());
        // Record::No, so that replaying neither records into nor resets the history it comes from.
        edit(e.pos, e.removed, e.inserted, Record::No, e.keep);
    }
    // edit() has shifted the caret along; this puts it where the history wants it.
    setCaret(caret, false);
}

void RichEdit::undo()
{
    replay(true);
}

void RichEdit::redo()
{
    replay(false);
}

void RichEdit::cut()
{
    if (selLength() == 0)
        return;
    copy();
    replaceSelection(QString(), Record::Block);
}

void RichEdit::copy()
{
    if (selLength() == 0)
        return;
    // Line breaks as the platform's clipboard expects them.
    QApplication::clipboard()->setText(platformText(selectedText()));
}

void RichEdit::paste()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return;
    const QString incoming = data->text();
    // An empty text would otherwise delete the selection.
    if (incoming.isEmpty())
        return;
    replaceSelection(incoming, Record::Block);
}

void RichEdit::selectAll()
{
    // Set directly rather than through setCaret(), which would scroll the view to the end.
    d->anchor = 0;
    d->caret = textLength();
    d->wantedX = -1;
    viewport()->update();
    offerSelection();
}

// --- Text limit and resize requests ------------------------------------

// The area `rows` rows fill at the pane's width (at most INT_MAX high).
QRect RichEdit::contentRect(int rows) const
{
    const qint64 height = qint64(rows) * d->layout.lineSpacing() + 2 * Margin;
    return QRect(0, 0, viewport()->width(), int(std::min<qint64>(height, std::numeric_limits<int>::max())));
}

void RichEdit::ensureRoom(qint64 newLength)
{
    if (newLength > MaxTextLength)
        throw pelmora::Error(QStringLiteral("The text is too long for the pane"));
    // A handler of requestResize() may raise m_maxLength, and is asked again as long as that
    // helps. From 100, a handler adding 100 at a time is asked twice for a length of 250. A limit
    // of 0 or less means none.
    while (m_maxLength > 0 && newLength > m_maxLength) {
        const int before = m_maxLength;
        emit requestResize(contentRect(d->layout.totalRows()));
        if (m_maxLength <= before)
            break; // nobody raises it: the text goes in all the same
    }
}

void RichEdit::checkContentHeight()
{
    const int rows = d->layout.totalRows();
    if (rows == d->reportedRows)
        return;
    // Stored before the signal, so that a handler causing another check does not get the same
    // count again.
    d->reportedRows = rows;
    emit requestResize(contentRect(rows));
}

void RichEdit::scheduleHeightCheck()
{
    if (d->heightCheckPosted)
        return;
    d->heightCheckPosted = true;
    // Run from the event loop, so that a handler resizing the pane is not called inside the resize
    // or font event that led here; `this` as context drops the call if the pane is gone.
    QTimer::singleShot(0, this, [this] {
        d->heightCheckPosted = false;
        checkContentHeight();
    });
}

// --- Focus, timers, size -------------------------------------------------------

void RichEdit::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    d->caretShown = true;
    const int flash = QApplication::cursorFlashTime();
    // Half the flash time per toggle; with 0 or less the bar just stays on.
    if (flash > 0)
        d->blink.start(flash / 2, this);
    viewport()->update();
}

void RichEdit::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    d->blink.stop();
    viewport()->update();
}

void RichEdit::timerEvent(QTimerEvent *event)
{
    Impl &m = *d;
    if (event->timerId() == m.blink.timerId()) {
        m.caretShown = !m.caretShown;
        viewport()->update(caretRect(m.caret).adjusted(-2, 0, 2, 0));
    } else if (event->timerId() == m.autoScroll.timerId()) {
        autoScroll(m.autoScrollPos, m.autoScrollDrag);
    } else if (event->timerId() == m.tripleClick.timerId()) {
        m.tripleClick.stop();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void RichEdit::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    const qreal width = viewport()->width() - 2 * Margin;
    if (width != d->layout.width()) {
        // A new width changes the rows within a paragraph, so the top paragraph is kept and the
        // view starts at its first row. A change of height alone skips this.
        const int anchorPos = d->model.paragraphStart(d->topPara);
        d->layout.relayoutAll(width, d->exact());
        d->topPara = d->model.paragraphOf(anchorPos);
        d->topRow = 0;
        scheduleHeightCheck();
    }
    updateScrollBar();
}

void RichEdit::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        d->layout.setFont(QFont(font(), viewport()));
        d->layout.relayoutAll(d->layout.width(), d->exact());
        // The old row index may not exist among the new font's rows.
        d->topRow = 0;
        scheduleHeightCheck();
        updateScrollBar();
        viewport()->update();
    }
}

} // namespace tk
