#pragma once

#include "core/textfile.h"

#include <QColor>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTextCursor>

#include <memory>

namespace tk {

// The rich-edit pane in plain-text mode.
//
// Positions: every position and length of this class counts from 0 in the
// pane's text taken as one string whose line breaks are the two characters
// CR LF (the document itself keeps one separator per break). A position that
// falls between the CR and the LF of a break is taken as the start of that
// break.
//
// Lines: lineCount(), lineFromChar() and moveCaretToEndOfFirstLine() number
// the lines as the pane wraps them at its width, as long as the text has at
// most LaidOutLinesLimit characters; a longer text is not laid out as a
// whole (that would cost seconds), and there each paragraph counts as one
// line. Either way the two calls agree with each other, and lineFromChar()
// is cheap (logarithmic), so it can be called once per snippet.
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
// resize or a repaint is reported from the event loop.
class RichEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    // Longest text, in CR LF characters, whose wrapped lines are counted.
    static constexpr int LaidOutLinesLimit = 262144;

    explicit RichEdit(QWidget *parent = nullptr);
    ~RichEdit() override;

    // --- Text ---------------------------------------------------------
    // The whole text with CR LF line breaks (cached until the next edit).
    QString text() const;
    // Replaces the whole text; CR LF, lone LF and lone CR all break lines.
    // The caret goes to the start and the undo history starts anew. A text
    // whose breaks are all CR LF already is kept as text() (shared).
    void setText(const QString &text);
    // Length of text(), without building it.
    int textLength() const;

    // Case-insensitive search for `marker` starting at `from` within the
    // `count` characters from there: the position of the first occurrence
    // that lies wholly inside the range, or -1 (also for a negative count,
    // a start behind the end of the text, or an empty marker).
    int find(const QString &marker, int from, int count) const;

    // --- Selection ----------------------------------------------------
    // Selects `length` characters from `start` (clamped to the text); a
    // length of 0 places the caret. While redraw is off the selection is
    // only noted (cheap, and the pane does not scroll to it); the pane takes
    // it over when redraw is switched on, at any input, and before cut,
    // copy, paste and select all. selStart(), selLength(), selectedText()
    // and lineFromChar(-1) always see it; QPlainTextEdit::textCursor()
    // does not until then.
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

    // Appends `line` as a line of its own at the end: if the text is empty or
    // ends with a line break, `line` and a break are inserted; otherwise a
    // break and then `line`. Line breaks inside `line` are kept. An append
    // is not recorded for undo and so ends the undo history; edits after it
    // are recorded as before (if the pane records any).
    void appendLine(const QString &line);
    // The same as appendLine() for each of `lines` in turn, as ONE edit
    // (one document change, one resize request at most from the height).
    // A block of several lines in one string gives the same text through
    // appendLine(block), which is one edit too.
    void appendLines(const QStringList &lines);
    // Empties the pane.
    void clear();


public slots:
    // The pane's standard clipboard commands; the clipboard gets the
    // selected text exactly as it stands (no-break spaces kept).
    void cut();
    void copy();
    void paste();
    void selectAll();

public:
    // --- Text limit ---------------------------------------------------
    int maxLength() const { return m_maxLength; }
    void setMaxLength(int length) { m_maxLength = length; }

    // --- Shortcut menu ------------------------------------------------
    // Shown at a right-button press (after mouseDown) or by the menu key; none by
    // default, and then no menu opens. The menu is not owned.
    void setPopupMenu(QMenu *menu) { m_popupMenu = menu; }
    QMenu *popupMenu() const { return m_popupMenu; }

signals:
    // Any mouse button pressed (or double-clicked) in the pane, with `pos`
    // in the pane's client (viewport) coordinates; emitted before the pane
    // handles the press.
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint &pos);
    // The height the content needs changed; `rect` is the area it would fill.
    void requestResize(const QRect &rect);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    bool m_redraw = true;
    int m_maxLength = 0;
    pelmora::TextEncoding m_encoding = pelmora::TextEncoding::Utf8;
    QPointer<QMenu> m_popupMenu;

    QTextCursor currentSelection() const;
    void takeOverSelection();
    int toDocument(int pos) const;
    void ensureAllLaidOut() const;
    void ensureRoom(qint64 newLength);
    void showScrollBarBefore(qint64 lines);
    void contentChanged();
    void checkContentHeight();
    void scheduleHeightCheck();
};

} // namespace tk
