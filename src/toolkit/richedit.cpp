#include "richedit.h"

#include "richedit/accessible.h"
#include "richedit/keymap.h"
#include "richedit/layout.h"
#include "richedit/motion.h"
#include "richedit/undo.h"
#include "textmodel.h"

#include "core/error.h"

#include <QAccessible>
#include <QApplication>
#include <QBasicTimer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tk {

using richedit::Command;
using richedit::RowLayout;
using richedit::UndoHistory;

namespace {

constexpr int Margin = 4;             // around the text, as a document margin
constexpr int SurroundingText = 1024; // characters each side for input methods
constexpr int FarRows = 1000;         // rows further from the view are placed by the font's height

QString platformText(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

struct RichEdit::Impl {
    TextModel model;
    RowLayout layout{model};
    richedit::Motion motion{model};
    UndoHistory history;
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
    d->layout.setFont(font());
    d->layout.relayoutAll(viewport()->width() - 2 * Margin, true);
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
    d->model.setText(text);
    d->anchor = d->caret = 0;
    d->wantedX = -1;
    d->history.reset(d->model.length());
    d->topPara = d->topRow = 0;
    d->layout.setPreedit(QString(), -1);
    d->layout.relayoutAll(d->layout.width(), d->exact());
    afterEdit();
}

// --- Selection ----------------------------------------------------------

void RichEdit::setSelection(int start, int length)
{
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

// A selection the user made: it is offered to the middle button too.
void RichEdit::setUserSelection(int anchor, int caret)
{
    d->anchor = d->model.snap(anchor);
    setCaret(caret, true);
    offerSelection();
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
    const bool emptyLast = d->model.paragraphLength(n - 1) == 0;
    const int lines = d->layout.allWrapped() ? d->layout.totalRows() : n;
    return lines - (emptyLast ? 1 : 0);
}

int RichEdit::lineFromChar(int pos) const
{
    pos = pos < 0 ? d->selStart() : d->model.snap(pos);
    if (!d->layout.allWrapped())
        return d->model.paragraphOf(pos);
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
            QTextLayout layout;
            int preeditAt;
            l.layoutRow(layout, row, &preeditAt);
            QList<QTextLayout::FormatRange> formats;
            const auto shown = [&](int pos) {
                const int at = pos - row.start;
                return preeditAt >= 0 && at > preeditAt ? at + int(l.preedit().size()) : at;
            };
            const int from = std::max(m.selStart(), row.start), to = std::min(m.selEnd(), row.end);
            if (focused && from < to)
                formats.append({shown(from), shown(to) - shown(from), selected});
            if (preeditAt >= 0)
                formats.append({preeditAt, int(l.preedit().size()), underline});
            layout.draw(&painter, QPointF(Margin, y), formats);
            const auto inRow = [&](int pos) {
                return pos >= row.start && (pos < row.end || (pos == row.end && l.isLastRow(row)));
            };
            if (focused && m.caretShown && inRow(m.caret))
                layout.drawCursor(&painter, QPointF(Margin, y), shown(m.caret) + int(l.preedit().size()), 1);
            if (m.dropCaret >= 0 && inRow(m.dropCaret))
                layout.drawCursor(&painter, QPointF(Margin, y), shown(m.dropCaret), 1);
        }
        y += height;
        std::tie(p, r) = m.next(p, r);
    }
    // Rows counted anew while painting (estimates made exact) move the bar.
    if (l.totalRows() != before && !m.barUpdatePosted) {
        m.barUpdatePosted = true;
        QTimer::singleShot(0, this, [this] {
            d->barUpdatePosted = false;
            updateScrollBar();
        });
    }
}

void RichEdit::scrollContentsBy(int, int)
{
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
    int lastTop = total - 1, used = 0;
    for (auto [p, r] = l.rowAt(total - 1); lastTop >= 0 && total - lastTop < FarRows;) {
        used += l.rowHeight(p, r);
        if (used > room)
            break;
        if (--lastTop < 0)
            break;
        std::tie(p, r) = l.stepRows(p, r, -1);
    }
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
    int y = int(std::floor(point.y())) - Margin;
    int p = m.topPara, r = m.topRow;
    if (y < 0 && p == 0 && r == 0)
        return 0; // above the first row
    const int n = m.model.paragraphCount();
    for (int k = 0; y < 0 && (p > 0 || r > 0) && k < FarRows; ++k) {
        std::tie(p, r) = l.stepRows(p, r, -1);
        y += l.rowHeight(p, r);
    }
    for (int k = 0; y >= 0; ++k) {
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
    return QRect(int(Margin + x), int(std::clamp<qint64>(y, -(1 << 30), 1 << 30)), 1, l.rowHeight(row.para, row.row));
}

// --- Line list ----------------------------------------------------------

void RichEdit::loadFromFile(const QString &path)
{
    pelmora::TextEncoding encoding = pelmora::TextEncoding::Utf8;
    QString content = pelmora::loadTextFile(path, &encoding);
    setText(content);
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
    bool lineStart = start == 0 || model.paragraphLength(first) == 0;
    const QStringView crlf(u"\r\n");
    for (const QString &line : lines) {
        if (!lineStart)
            model.append(crlf);
        const bool endsWithCr = !line.isEmpty() && line.back() == u'\r';
        model.append(endsWithCr ? QStringView(line).chopped(1) : QStringView(line));
        if (endsWithCr)
            model.append(crlf);
        if (lineStart)
            model.append(crlf);
        else
            lineStart = line.isEmpty() || line.back() == u'\n' || line.back() == u'\r'
                        || line.back() == QChar::ParagraphSeparator || line.back() == QChar(0xFDD0)
                        || line.back() == QChar(0xFDD1);
    }
    // Not recorded: the history cannot step over it.
    d->history.reset(model.length());
    const int added = model.length() - start;
    d->layout.relayout(first, 1, model.paragraphCount() - first, start - firstStart, 0, added, d->exact());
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
    d->history.reset(0);
}

// --- Editing --------------------------------------------------------------

void RichEdit::edit(int pos, int removed, QStringView inserted, Record record, bool keep)
{
    Impl &m = *d;
    TextModel &model = m.model;
    const int first = model.paragraphOf(pos);
    const int oldCount = model.paragraphOf(pos + removed) - first + 1;
    const int inPara = pos - model.paragraphStart(first);
    const bool recorded = record != Record::No && m.history.isEnabled();
    const bool a11y = QAccessible::isActive();
    const QString removedText = (recorded || a11y) && removed > 0 ? model.mid(pos, removed) : QString();
    const int removedOffset = a11y ? richedit::accessibleOffset(model, pos) : 0;
    const bool caretAhead = m.caret > m.anchor;
    const int added = model.replace(pos, removed, inserted);
    const int newCount = model.paragraphOf(pos + added) - first + 1;
    m.layout.relayout(first, oldCount, newCount, inPara, removed, added, m.exact());
    // The selection and the units of a double or triple click follow the
    // edit as Qt's text cursors do: the removal first (a unit taken out
    // whole is gone), then the insertion, which moves what stands at it.
    int *const ends[] = {&m.anchor, &m.caret, &m.word.first, &m.word.second, &m.block.first, &m.block.second};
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
        const UndoHistory::Kind kind = record == Record::Typing && removed == 0    ? UndoHistory::Kind::Typing
                                       : record == Record::Erasing && added == 0 ? UndoHistory::Kind::Erasing
                                                                                 : UndoHistory::Kind::Block;
        m.history.record(pos, removedText, model.mid(pos, added), kind, caretAhead, m_joinNextEdit);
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
        edit(e.pos, e.removed, e.inserted, Record::No, e.keep);
    }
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
    if (incoming.isEmpty())
        return;
    replaceSelection(incoming, Record::Block);
}

void RichEdit::selectAll()
{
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
    d->reportedRows = rows;
    emit requestResize(contentRect(rows));
}

void RichEdit::scheduleHeightCheck()
{
    if (d->heightCheckPosted)
        return;
    d->heightCheckPosted = true;
    QTimer::singleShot(0, this, [this] {
        d->heightCheckPosted = false;
        checkContentHeight();
    });
}

// --- Keys -------------------------------------------------------------------

bool RichEdit::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (richedit::isEditingKey(key)) {
            key->accept();
            return true;
        }
    }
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
    const bool command = (e->modifiers() & Qt::ControlModifier) && !(e->modifiers() & Qt::AltModifier);
    if (!t.isEmpty() && !command && (t.at(0).isPrint() || t.at(0) == u'\t')) {
        replaceSelection(t, Record::Typing);
        return;
    }
    e->ignore();
}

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
        const bool forward = (command == Command::Right) != rtl;
        if (!select && m.anchor != m.caret)
            return move(forward ? m.selEnd() : m.selStart());
        return move(forward ? motion.next(m.caret, QTextLayout::SkipCharacters)
                            : motion.previous(m.caret, QTextLayout::SkipCharacters));
    }
    case Command::WordLeft:
    case Command::WordRight: {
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
        return move(wrapped && row.end > row.start && QChar(m.model.at(row.end - 1)).isSpace() ? row.end - 1
                                                                                                : row.end);
    }
    case Command::StartOfText:
        return move(0);
    case Command::EndOfText:
        return move(textLength());
    case Command::DeletePrevious:
        if (m.anchor == m.caret) {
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
    if (m.wantedX < 0)
        m.wantedX = l.xOf(row, m.caret);
    const qreal x = m.wantedX;
    const auto [p, r] = l.stepRows(row.para, row.row, rows);
    int pos;
    const bool edge = p == row.para && r == row.row;
    if (edge) {
        if (std::abs(rows) == 1 && !select)
            return;
        pos = rows < 0 ? (std::abs(rows) == 1 ? 0 : row.start) : (std::abs(rows) == 1 ? textLength() : row.end);
    } else {
        pos = l.posAtX(l.rowSpan(p, r), x);
    }
    setCaret(pos, select);
    if (select)
        offerSelection();
    if (!edge)
        m.wantedX = x;
}

void RichEdit::inputMethodEvent(QInputMethodEvent *e)
{
    Impl &m = *d;
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
        if (e->replacementLength() > 0) {
            const int from = m.model.snap(m.caret + e->replacementStart());
            m.anchor = from;
            m.caret = m.model.snap(from + e->replacementLength());
        }
        replaceSelection(e->commitString(), Record::Block);
    }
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

// --- The mouse ----------------------------------------------------------------

void RichEdit::mousePressEvent(QMouseEvent *event)
{
    emit mouseDown(event->button(), event->modifiers(), event->position().toPoint());
    Impl &m = *d;
    event->accept();
    if (event->button() == Qt::LeftButton) {
        const int pos = positionAt(event->position());
        const QPoint at = event->position().toPoint();
        m.selecting = true;
        if (m.tripleClick.isActive() && (at - m.tripleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
            // The caret's paragraph (where the double click put it) with its break.
            m.tripleClick.stop();
            m.word = {-1, -1};
            const std::pair<int, int> block{m.motion.startOfParagraph(m.caret),
                                            std::min(textLength(), m.motion.endOfParagraph(m.caret) + 2)};
            m.anchor = block.first;
            setCaret(block.second, true);
            m.block = block.first < block.second ? block : std::pair{-1, -1};
        } else if (event->modifiers() == Qt::ShiftModifier) {
            extendMouseSelection(pos, event->position().x() - Margin);
        } else if (m.anchor != m.caret && pos >= m.selStart() && pos <= m.selEnd()) {
            m.mightDrag = true;
            m.pressPos = at;
        } else {
            m.word = m.block = {-1, -1};
            setCaret(pos, false);
        }
    } else if (event->button() == Qt::MiddleButton && QApplication::clipboard()->supportsSelection()) {
        // X11: the middle button pastes the text last selected anywhere.
        const QString selected = QApplication::clipboard()->text(QClipboard::Selection);
        if (!selected.isEmpty()) {
            setCaret(positionAt(event->position()), false);
            replaceSelection(selected, Record::Block);
        }
    }
    // The shortcut menu opens at the press itself, the same on every platform
    // (some send the context-menu event only at the release).
    if (event->button() == Qt::RightButton && m_popupMenu)
        m_popupMenu->popup(event->globalPosition().toPoint());
}

// The selection follows the pointer by characters, or by the unit a
// double or triple click selected, keeping what that click took.
void RichEdit::extendMouseSelection(int pos, qreal x)
{
    Impl &m = *d;
    const auto within = [pos](std::pair<int, int> unit) { return pos >= unit.first && pos <= unit.second; };
    if (m.block.first >= 0) {
        if (within(m.block)) {
            m.anchor = m.block.first;
            setCaret(m.block.second, true);
        } else if (pos < m.block.first) {
            m.anchor = m.block.second;
            setCaret(m.motion.startOfParagraph(pos), true);
        } else {
            m.anchor = m.block.first;
            setCaret(std::min(textLength(), m.motion.endOfParagraph(pos) + 2), true);
        }
        return;
    }
    if (m.word.first >= 0) {
        if (within(m.word)) {
            m.anchor = m.word.first;
            setCaret(m.word.second, true);
            return;
        }
        const auto [start, end] = m.motion.wordAt(pos);
        const RowLayout::Row row = m.layout.rowOf(start);
        if (end == start || m.layout.rowOf(end).start != row.start)
            return;
        const qreal startX = m.layout.xOf(row, start), endX = m.layout.xOf(row, end);
        if (x < std::min(startX, endX) || x > std::max(startX, endX))
            return;
        m.anchor = pos < m.word.first ? m.word.second : m.word.first;
        setCaret(std::abs(x - startX) < std::abs(endX - x) ? start : end, true);
        return;
    }
    setCaret(pos, true);
}

void RichEdit::mouseMoveEvent(QMouseEvent *event)
{
    Impl &m = *d;
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = event->position().toPoint();
    if (m.mightDrag) {
        if ((at - m.pressPos).manhattanLength() > QApplication::startDragDistance())
            startDrag();
        return;
    }
    if (!m.selecting)
        return;
    // Outside the view the selection goes on as the view scrolls, on a timer.
    m.autoScrollPos = at;
    m.autoScrollDrag = false;
    if (viewport()->rect().contains(at))
        m.autoScroll.stop();
    else if (!m.autoScroll.isActive())
        m.autoScroll.start(100, this);
    extendMouseSelection(positionAt(event->position()), event->position().x() - Margin);
}

void RichEdit::mouseReleaseEvent(QMouseEvent *event)
{
    Impl &m = *d;
    if (event->button() != Qt::LeftButton)
        return;
    m.autoScroll.stop();
    if (m.mightDrag) { // a click inside the selection
        m.mightDrag = false;
        m.selecting = false;
        setCaret(positionAt(event->position()), false);
        return;
    }
    if (!m.selecting)
        return;
    m.selecting = false;
    offerSelection();
}

void RichEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    emit mouseDown(event->button(), event->modifiers(), event->position().toPoint());
    if (event->button() != Qt::LeftButton)
        return;
    Impl &m = *d;
    const int pos = positionAt(event->position());
    const RowLayout::Row row = m.layout.rowOf(pos);
    m.mightDrag = false;
    m.selecting = true;
    m.word = {-1, -1}; // a paragraph a triple click took stays the unit
    setCaret(pos, false);
    if (row.end > row.start) { // the word under the pointer
        const auto [start, end] = m.motion.wordAt(pos);
        m.anchor = start;
        setCaret(end, true);
        if (end > start)
            m.word = {start, end};
    }
    m.tripleClickPoint = event->position().toPoint();
    m.tripleClick.start(QApplication::doubleClickInterval(), this);
    offerSelection();
}

// Scrolls a row while the pointer stays out of the view (near its edges
// while something is dragged over it), faster the further out it is.
void RichEdit::autoScroll(const QPoint &pos, bool dragging)
{
    Impl &m = *d;
    QRect visible = viewport()->rect();
    if (dragging) {
        const int dx = std::min(visible.width() / 3, 20), dy = std::min(visible.height() / 3, 20);
        visible.adjust(dx, dy, -dx, -dy);
    } else if (m.selecting) {
        extendMouseSelection(positionAt(pos), pos.x() - Margin);
    }
    const int deltaY = std::max(pos.y() - visible.top(), visible.bottom() - pos.y()) - visible.height();
    const int deltaX = std::max(pos.x() - visible.left(), visible.right() - pos.x()) - visible.width();
    int delta = std::max(deltaX, deltaY);
    if (delta < 0)
        return;
    delta = std::max(delta, 7);
    m.autoScroll.start(4900 / (delta * delta), this);
    if (deltaY > 0)
        verticalScrollBar()->triggerAction(pos.y() < visible.center().y() ? QAbstractSlider::SliderSingleStepSub
                                                                          : QAbstractSlider::SliderSingleStepAdd);
}

void RichEdit::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click has opened the menu at its press already.
    event->accept();
    if (event->reason() != QContextMenuEvent::Mouse && m_popupMenu)
        m_popupMenu->popup(event->globalPos());
}

// --- Drag and drop ------------------------------------------------------------

void RichEdit::startDrag()
{
    Impl &m = *d;
    m.mightDrag = false;
    m.selecting = false;
    auto *data = new QMimeData;
    data->setText(platformText(selectedText()));
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(data);
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // Moved elsewhere: it goes from here (a move inside the pane took it already).
    if (action == Qt::MoveAction && drag && drag->target() != viewport() && drag->target() != this)
        replaceSelection(QString(), Record::Block);
}

void RichEdit::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasText())
        return event->ignore();
    event->acceptProposedAction();
    dragMoveEvent(event);
}

void RichEdit::dragMoveEvent(QDragMoveEvent *event)
{
    Impl &m = *d;
    if (!event->mimeData()->hasText())
        return event->ignore();
    event->acceptProposedAction();
    const int pos = positionAt(event->position());
    if (pos != m.dropCaret) {
        m.dropCaret = pos;
        viewport()->update();
    }
    m.autoScrollPos = event->position().toPoint();
    m.autoScrollDrag = true;
    const int dx = std::min(viewport()->width() / 3, 20), dy = std::min(viewport()->height() / 3, 20);
    if (!viewport()->rect().adjusted(dx, dy, -dx, -dy).contains(m.autoScrollPos)) {
        if (!m.autoScroll.isActive())
            m.autoScroll.start(100, this);
    } else {
        m.autoScroll.stop();
    }
}

void RichEdit::dragLeaveEvent(QDragLeaveEvent *)
{
    d->dropCaret = -1;
    d->autoScroll.stop();
    viewport()->update();
}

void RichEdit::dropEvent(QDropEvent *event)
{
    Impl &m = *d;
    m.dropCaret = -1;
    m.autoScroll.stop();
    viewport()->update();
    if (!event->mimeData()->hasText())
        return event->ignore();
    int at = positionAt(event->position());
    const bool moving = event->dropAction() == Qt::MoveAction && event->source() == this && m.anchor != m.caret;
    bool join = false;
    if (moving) {
        // Taken from where it was, put in where it is dropped: one step.
        const int start = m.selStart(), length = selLength();
        if (at > start + length)
            at -= length;
        else if (at > start)
            at = start;
        replaceSelection(QString(), Record::Block);
        join = true;
    }
    setCaret(at, false);
    m_joinNextEdit = join;
    try {
        replaceSelection(event->mimeData()->text(), Record::Block);
    } catch (...) {
        m_joinNextEdit = false;
        throw;
    }
    m_joinNextEdit = false;
    event->acceptProposedAction();
}

// --- Focus, timers, size -------------------------------------------------------

void RichEdit::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    d->caretShown = true;
    const int flash = QApplication::cursorFlashTime();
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
        d->layout.setFont(font());
        d->layout.relayoutAll(d->layout.width(), d->exact());
        d->topRow = 0;
        scheduleHeightCheck();
        updateScrollBar();
        viewport()->update();
    }
}

} // namespace tk
