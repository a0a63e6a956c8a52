#include "impl.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

// The pane's mouse: clicks and the selections they make, scrolling while a
// selection is dragged out of the view, dragging the selection and drops.

namespace tk {

using richedit::Margin;
using richedit::platformText;
using richedit::RowLayout;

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
            m.blockX = m.layout.xOf(m.layout.rowOf(block.second), block.second);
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
            m.wantedX = m.blockX;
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
            m.wantedX = m.wordX;
            return;
        }
        // As in Qt, nothing from a paragraph's start, a blank or its end.
        const auto [start, end] = m.motion.wordAt(pos);
        const RowLayout::Row row = m.layout.rowOf(start);
        if (pos == m.motion.startOfParagraph(pos) || end == start || m.layout.rowOf(end).start != row.start)
            return;
        // Only over the word from its start to its end, left to right (as in
        // Qt, never over a word that runs right to left).
        const qreal startX = m.layout.xOf(row, start), endX = m.layout.xOf(row, end);
        if (x < startX || x > endX)
            return;
        m.anchor = pos < m.word.first ? m.word.second : m.word.first;
        setCaret(x - startX < endX - x ? start : end, true);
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
        if (end > start) {
            m.word = {start, end};
            m.wordX = m.layout.xOf(m.layout.rowOf(end), end);
        }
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
    replaceSelection(event->mimeData()->text(), join ? Record::Joined : Record::Block);
    event->acceptProposedAction();
}

} // namespace tk
