#pragma once

#include "core/textfile.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

namespace tk {

class TextModel;
namespace richedit {
class Accessible;
}

// The rich-edit pane in plain-text mode: a text model and a view of its
// own, which lay out and paint only what is on the screen (a long line only
// in the rows shown), so that pages of a hundred megabytes and minified
// lines of several keep up with the user.
//
// Positions: every position and length of this class counts from 0 in the
// pane's text taken as one string whose line breaks are the two characters
// CR LF (the pane keeps it that way). A position that falls between the CR
// and the LF of a break is taken as the start of that break.
//
// Lines: lineCount(), lineFromChar() and moveCaretToEndOfFirstLine() number
// the lines as the pane wraps them at its width, as long as the text has at
// most LaidOutLinesLimit characters (the first of these calls after a change
// of the text or the width lays it out); a longer text is not wrapped as a
// whole ahead of time (only where it is shown), and there each paragraph
// counts as one line. Either way the two calls agree with each other, and
// lineFromChar() is cheap (logarithmic), so it can be called once per
// snippet.
//
// Editing: keys, the mouse, undo and what screen readers are told behave as
// in Qt's QPlainTextEdit (moves by its cursor positions, rows as its lines,
// undo steps merged as it merges them, a break counted as one character for
// the platform's accessibility), but for what this pane does its own way:
// Tab by tabChangesFocus(), plain text only, the text limit and resize
// requests, CR LF positions, the shortcut menu and the repaint switch.
//
// Capacity: MaxTextLength characters. An edit or load past it raises
// pelmora::Error("The text is too long for the pane") and changes nothing.
//
// Text limit: maxLength() is 0 at start, meaning no limit of the pane's own.
// The limit never makes the pane drop text: when an edit would take the text
// past a non-zero limit, the pane first emits requestResize() (whose handler
// may raise the limit) until the limit suffices or stops growing, and then
// makes the edit whole anyway.
//
// Resize requests: requestResize() is emitted once per edit whose outcome
// changes the height the content needs (lines added, removed or wrapped
// anew), with the rectangle the content would fill; rewrapping after a
// resize or a font change is reported from the event loop.
class RichEdit : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Longest text, in CR LF characters, whose wrapped lines are counted.
    static constexpr int LaidOutLinesLimit = 262144;
    static constexpr int MaxTextLength = 1 << 30;

    explicit RichEdit(QWidget *parent = nullptr);
    ~RichEdit() override;

    // --- Text ---------------------------------------------------------
    // The whole text with CR LF line breaks (shared, not copied, until the
    // next edit).
    QString text() const;
    // Replaces the whole text; CR LF, lone LF and lone CR (and U+2029,
    // U+FDD0, U+FDD1) all break lines. The caret goes to the start and the
    // undo history starts anew. A text whose breaks are all CR LF already
    // is kept as text() (shared).
    void setText(const QString &text);
    int textLength() const;

    // --- Selection ----------------------------------------------------
    // Selects `length` characters from `start` (clamped to the text); a
    // length of 0 places the caret. The pane scrolls to it while redraw is
    // on; while redraw is off it does not.
    void setSelection(int start, int length);
    int selStart() const;
    int selLength() const;
    QString selectedText() const; // CR LF line breaks

    // --- Lines (see the class comment for the model) ------------------
    // Lines of the text, an empty last line (after a final break) not
    // counted: "" has 0 lines, "a" and "a\r\n" 1, "a\r\nb" 2.
    int lineCount() const;
    // Line of position `pos`; -1 means the start of the selection.
    int lineFromChar(int pos = -1) const;
    // Puts the caret (an empty selection) behind the last character of the
    // first line, without its break, and scrolls it into view. The text and
    // the undo history stay as they are.
    void moveCaretToEndOfFirstLine();

    // --- Painting -----------------------------------------------------
    // Off: nothing of the pane is repainted (selection changes included)
    // until it is switched on again. Switching on does not paint at once.
    void setRedraw(bool on);
    bool redraw() const { return m_redraw; }
    // Paints the pane now, without waiting for the event loop.
    void repaintNow();

    // The text colour (the palette's Text); the selection shows only while
    // the pane has the focus.
    void setTextColor(const QColor &color);
    QColor textColor() const;

    // --- Line list ----------------------------------------------------
    // Replaces the text by the file's; raises pelmora::Error("Cannot open
    // file %s") and keeps the text when it cannot be read. The file's
    // encoding is remembered (encoding()).
    void loadFromFile(const QString &path);
    // Writes text() (CR LF breaks) in `encoding`, replacing the file only
    // once complete; raises pelmora::Error on failure.
    void saveToFile(const QString &path, pelmora::TextEncoding encoding) const;
    void saveToFile(const QString &path) const { saveToFile(path, m_encoding); }
    // The encoding of the last file loaded; Utf8 before any load.
    pelmora::TextEncoding encoding() const { return m_encoding; }
    void setEncoding(pelmora::TextEncoding encoding) { m_encoding = encoding; }

    // Appends each of `lines` as a line of its own at the end, as ONE edit
    // (one textChanged(), one resize request at most from the height): if
    // the text is empty or ends with a line break, the line and a break go
    // in; otherwise a break and then the line. Line breaks inside a line are
    // kept. An append is not recorded for undo and so ends the undo history.
    void appendLines(const QStringList &lines);
    // Empties the pane; the undo history starts anew.
    void clear();

    // --- Editing --------------------------------------------------------
    // Tab moves the focus on instead of typing a tab.
    void setTabChangesFocus(bool on) { m_tabChangesFocus = on; }
    bool tabChangesFocus() const { return m_tabChangesFocus; }
    // Typing, Backspace, Delete, cut, paste, drops and input-method text are
    // recorded for undo (steps merged as Qt's panes merge them) unless
    // switched off.
    void setUndoRedoEnabled(bool on);
    bool isUndoRedoEnabled() const;
    bool isUndoAvailable() const;

public slots:
    // The pane's standard clipboard commands; the clipboard gets the
    // selected text exactly as it stands (no-break spaces kept).
    void cut();
    void copy();
    void paste();
    void selectAll();
    void undo();
    void redo();

public:
    // --- Text limit ---------------------------------------------------
    int maxLength() const { return m_maxLength; }
    void setMaxLength(int length) { m_maxLength = length; }

    // --- Shortcut menu ------------------------------------------------
    // Shown at a right-button press (after mouseDown) or by the menu key; none by
    // default, and then no menu opens. The menu is not owned.
    void setPopupMenu(QMenu *menu) { m_popupMenu = menu; }
    QMenu *popupMenu() const { return m_popupMenu; }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // Any mouse button pressed (or double-clicked) in the pane, with `pos`
    // in the pane's client (viewport) coordinates; emitted before the pane
    // handles the press.
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint &pos);
    // The height the content needs changed; `rect` is the area it would fill.
    void requestResize(const QRect &rect);
    // Once per edit of the text, whoever made it.
    void textChanged();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class richedit::Accessible;
    const TextModel &model() const;
    int caretPosition() const;
    struct Impl;
    std::unique_ptr<Impl> d;
    bool m_redraw = true;
    bool m_tabChangesFocus = false;
    int m_maxLength = 0;
    pelmora::TextEncoding m_encoding = pelmora::TextEncoding::Utf8;
    QPointer<QMenu> m_popupMenu;

    enum class Record { No, Typing, Erasing, Block, Joined /* part of the step recorded last */ };
    // The one way the text changes: replaces [pos, pos + removed) by
    // `inserted` and moves the selection along (what stands at `pos` too,
    // unless `keep`).
    void edit(int pos, int removed, QStringView inserted, Record record, bool keep = false);
    void replaceSelection(const QString &text, Record record);
    void runCommand(int command, bool select);
    void moveVertically(int rows, bool select);
    void setCaret(int pos, bool keepAnchor);
    void offerSelection();
    void ensureRoom(qint64 newLength);
    QRect contentRect(int rows) const;
    void afterEdit();
    void checkContentHeight();
    void scheduleHeightCheck();
    void updateScrollBar();
    void ensureCaretVisible();
    void extendMouseSelection(int pos, qreal x);
    void autoScroll(const QPoint &pos, bool dragging);
    void startDrag();
    int positionAt(const QPointF &point) const;
    QRect caretRect(int pos) const;
    int viewRows() const;
    void replay(bool undo);
};

} // namespace tk
