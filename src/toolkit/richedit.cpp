#include "richedit.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QtAlgorithms>

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
#define PELMORA_PANE_SSE2 1
#include <emmintrin.h>
#endif

namespace tk {

namespace {

const QString CrLf = QStringLiteral("\r\n");
constexpr QChar ParagraphSeparator = QChar::ParagraphSeparator;

// Besides CR LF and a lone CR or LF, Qt also breaks the line at the
// paragraph separator and at the two frame marks.
constexpr char16_t FrameStart = 0xFDD0, FrameEnd = 0xFDD1;

// The index of the first of the eight characters at `p` that may end a
// line, 8 if none. It tests a superset (\n \v \f \r, the separator, the
// frame marks): it only picks the characters that get the exact look.
int firstMayBreakOf8(const char16_t *p)
{
#ifdef PELMORA_PANE_SSE2
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i controls = _mm_cmpeq_epi16(
        _mm_subs_epu16(_mm_sub_epi16(v, _mm_set1_epi16(u'\n')), _mm_set1_epi16(3)),
        _mm_setzero_si128()); // \n..\r
    const __m128i separator = _mm_cmpeq_epi16(v, _mm_set1_epi16(short(ParagraphSeparator.unicode())));
    const __m128i frame = _mm_cmpeq_epi16(_mm_or_si128(v, _mm_set1_epi16(1)), _mm_set1_epi16(short(FrameEnd)));
    const auto mask = quint32(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(controls, separator), frame)));
    return mask ? int(qCountTrailingZeroBits(mask) / 2) : 8; // two bits per character
#else
    for (int k = 0; k < 8; ++k) {
        const char16_t c = p[k];
        if (char16_t(c - u'\n') < 4 || c == ParagraphSeparator.unicode() || (c | 1) == FrameEnd)
            return k;
    }
    return 8;
#endif
}

struct BreakScan {
    qint64 crlfLength = 0; // length once every break is CR LF
    qint64 breaks = 0;
    bool onlyCrLf = true;  // every break is CR LF already
};

// One pass over `text`, eight characters at a time up to the next one that
// may end a line.
BreakScan scanBreaks(QStringView text)
{
    const char16_t *p = text.utf16();
    const qsizetype size = text.size();
    qint64 added = 0, breaks = 0;
    qsizetype i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            const int k = firstMayBreakOf8(p + i);
            i += k;
            if (k == 8)
                continue;
        }
        const char16_t c = p[i++];
        if (c == u'\r') {
            ++breaks;
            if (i < size && p[i] == u'\n')
                ++i;
            else
                ++added;
        } else if (c == u'\n' || c == ParagraphSeparator.unicode() || c == FrameStart
                   || c == FrameEnd) {
            ++breaks;
            ++added;
        }
    }
    return {qint64(size) + added, breaks, added == 0};
}

qint64 crlfLength(QStringView text)
{
    return scanBreaks(text).crlfLength;
}

// `raw` with each paragraph separator (`breaks` of them) made CR LF; one
// pass, as QString::replace() takes half a second on 20 MB.
QString withCrLf(const QString &raw, int breaks)
{
    if (breaks <= 0)
        return raw;
    QString out(raw.size() + breaks, Qt::Uninitialized);
    QChar *o = out.data();
    const QChar *p = raw.constData();
    const QChar *const end = p + raw.size();
    while (p != end) {
        const QChar *sep = std::find(p, end, ParagraphSeparator);
        o = std::copy(p, sep, o);
        if (sep == end)
            break;
        *o++ = QLatin1Char('\r');
        *o++ = QLatin1Char('\n');
        p = sep + 1;
    }
    out.truncate(o - out.constData());
    return out;
}

bool endsWithBreak(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QChar c = text.back();
    return c == u'\n' || c == u'\r' || c == ParagraphSeparator;
}

} // namespace

struct RichEdit::Impl {
    mutable QString text;          // CR LF text, valid while textValid
    mutable bool textValid = false;

    // Counts edits and relayouts; the caches below hold for one value.
    int generation = 0;

    // Last block found by toDocument(), for calls in increasing order.
    mutable int cachedGeneration = -1;
    mutable int cachedBlock = -1;
    mutable int cachedBlockPos = 0;   // document position of its start
    mutable int cachedBlockStart = 0; // CR LF position of its start
    mutable int cachedBlockLength = 0; // QTextBlock::length()

    // When every block was last laid out (wrapped model).
    mutable int laidOutGeneration = -1;
    mutable int laidOutWidth = -1;

    int reportedLines = 0;      // content height last reported
    bool inEdit = false;        // between contentsChange and contentsChanged
    bool programmatic = false;  // an edit of ours, whose room is ensured
    bool heightCheckPosted = false;

    // A selection set while redraw is off, in document positions, moved
    // along by edits. Not a QTextCursor: placing one lays out its block,
    // which costs tens of microseconds per snippet and keeps the layouts.
    bool hasPending = false;
    int pendingAnchor = 0;
    int pendingPosition = 0;

    void movePending(int from, int removed, int added)
    {
        auto move = [&](int &p) {
            if (p >= from + removed)
                p += added - removed;
            else if (p > from)
                p = from;
        };
        move(pendingAnchor);
        move(pendingPosition);
    }
    int pendingStart() const { return std::min(pendingAnchor, pendingPosition); }
    int pendingEnd() const { return std::max(pendingAnchor, pendingPosition); }
};

RichEdit::RichEdit(QWidget *parent) : QPlainTextEdit(parent), d(std::make_unique<Impl>())
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextColor(palette().color(QPalette::Text));

    QTextDocument *doc = document();
    d->reportedLines = doc->lineCount();
    connect(doc, &QTextDocument::contentsChange, this, [this](int from, int removed, int added) {
        d->inEdit = true;
        ++d->generation;
        if (d->hasPending)
            d->movePending(from, removed, added);
    });
    connect(doc, &QTextDocument::contentsChanged, this, [this] {
        d->inEdit = false;
        contentChanged();
    });
    // Lines wrapped anew outside an edit (painting, resizing) change the
    // height too; report those from the event loop.
    connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF &) {
                if (!d->inEdit)
                    scheduleHeightCheck();
            });
}

RichEdit::~RichEdit() = default;

// --- Positions ----------------------------------------------------------

// CR LF position -> document position.
int RichEdit::toDocument(int pos) const
{
    Impl &dd = *d;
    QTextDocument *doc = document();
    pos = std::clamp(pos, 0, textLength());
    const int generation = dd.generation;
    auto inBlock = [&](int blockPos, int start, int length) {
        // length includes the separator, which takes two positions
        const int textLen = length - 1;
        return blockPos + std::min(pos - start, textLen);
    };
    if (dd.cachedGeneration == generation && dd.cachedBlock >= 0) {
        // The cached block, then the next one.
        for (int step = 0; step < 2; ++step) {
            const int end = dd.cachedBlockStart + dd.cachedBlockLength + 1; // start of next
            if (pos >= dd.cachedBlockStart && (pos < end || dd.cachedBlock == doc->blockCount() - 1))
                return inBlock(dd.cachedBlockPos, dd.cachedBlockStart, dd.cachedBlockLength);
            if (pos < end || step == 1)
                break;
            const QTextBlock next = doc->findBlockByNumber(dd.cachedBlock + 1);
            if (!next.isValid())
                break;
            dd.cachedBlock += 1;
            dd.cachedBlockPos = next.position();
            dd.cachedBlockStart = next.position() + dd.cachedBlock;
            dd.cachedBlockLength = next.length();
        }
    }
    // The block holding document position `pos` is the last candidate: its
    // CR LF start is at least its document start.
    const QTextBlock last = doc->findBlock(std::min(pos, doc->characterCount() - 1));
    int hi = last.isValid() ? last.blockNumber() : doc->blockCount() - 1;
    int lo = 0;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (doc->findBlockByNumber(mid).position() + mid <= pos)
            lo = mid;
        else
            hi = mid - 1;
    }
    const QTextBlock block = doc->findBlockByNumber(lo);
    dd.cachedGeneration = generation;
    dd.cachedBlock = lo;
    dd.cachedBlockPos = block.position();
    dd.cachedBlockStart = block.position() + lo;
    dd.cachedBlockLength = block.length();
    return inBlock(dd.cachedBlockPos, dd.cachedBlockStart, dd.cachedBlockLength);
}

// Document position -> CR LF position.
static int toCrlf(const QTextDocument *doc, int pos)
{
    return pos + doc->findBlock(pos).blockNumber();
}

// --- Text ---------------------------------------------------------------

QString RichEdit::text() const
{
    if (!d->textValid) {
        // Raw text: toPlainText() would turn no-break spaces into blanks.
        d->text = withCrLf(document()->toRawText(), document()->blockCount() - 1);
        d->textValid = true;
    }
    return d->text;
}

void RichEdit::setText(const QString &text)
{
    const BreakScan scan = scanBreaks(text);
    ensureRoom(scan.crlfLength);
    showScrollBarBefore(scan.breaks + 1);
    d->hasPending = false;
    d->programmatic = true;
    // The document's own replace: QPlainTextEdit::setPlainText() would also
    // set the (plain) character format over the whole new text again, a
    // tenth of the time on a large file. The rest of what it does follows.
    QTextDocument *doc = document();
    doc->setPlainText(text); // one edit; clears the undo history
    doc->setModified(false);
    setTextCursor(QTextCursor(doc)); // caret at the start, scrolled there
    d->programmatic = false;
    // A text with CR LF breaks only is what text() would build: keep it
    // (shared, not copied) instead of building it anew at the first call.
    if (scan.onlyCrLf) {
        d->text = text;
        d->textValid = true;
    }
}

int RichEdit::textLength() const
{
    const QTextDocument *doc = document();
    return doc->characterCount() - 1 + doc->blockCount() - 1;
}

int RichEdit::find(const QString &marker, int from, int count) const
{
    const int length = textLength();
    if (marker.isEmpty() || count < 0 || from > length)
        return -1;
    from = std::max(from, 0);
    const qint64 end = std::min<qint64>(qint64(from) + count, length);
    if (end - from < marker.size())
        return -1;
    const QString all = text();
    const qsizetype at = QStringView(all).first(end).indexOf(marker, from, Qt::CaseInsensitive);
    return int(at);
}

// --- Selection ----------------------------------------------------------

void RichEdit::setSelection(int start, int length)
{
    const qint64 endPos = std::clamp<qint64>(qint64(start) + length, 0, textLength());
    const int anchor = toDocument(start), position = toDocument(int(endPos));
    if (m_redraw) {
        d->hasPending = false;
        QTextCursor c(document());
        c.setPosition(anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        setTextCursor(c);
    } else {
        d->hasPending = true;
        d->pendingAnchor = anchor;
        d->pendingPosition = position;
    }
}

QTextCursor RichEdit::currentSelection() const
{
    QTextCursor c = textCursor();
    if (d->hasPending) {
        c.setPosition(d->pendingAnchor);
        c.setPosition(d->pendingPosition, QTextCursor::KeepAnchor);
    }
    return c;
}

// The pane takes over a selection noted while redraw was off, without
// scrolling to it.
void RichEdit::takeOverSelection()
{
    if (!d->hasPending)
        return;
    const QTextCursor c = currentSelection();
    d->hasPending = false;
    const int h = horizontalScrollBar()->value(), v = verticalScrollBar()->value();
    setTextCursor(c);
    horizontalScrollBar()->setValue(h);
    verticalScrollBar()->setValue(v);
}

int RichEdit::selStart() const
{
    if (d->hasPending)
        return toCrlf(document(), d->pendingStart());
    return toCrlf(document(), textCursor().selectionStart());
}

int RichEdit::selLength() const
{
    if (d->hasPending)
        return toCrlf(document(), d->pendingEnd()) - toCrlf(document(), d->pendingStart());
    const QTextCursor c = textCursor();
    return toCrlf(document(), c.selectionEnd()) - toCrlf(document(), c.selectionStart());
}

QString RichEdit::selectedText() const
{
    if (d->hasPending) {
        const int start = selStart();
        return text().mid(start, selLength());
    }
    QString s = textCursor().selectedText();
    s.replace(ParagraphSeparator, CrLf);
    return s;
}

// --- Lines --------------------------------------------------------------

namespace {

QPlainTextDocumentLayout *plainLayout(const QTextDocument *doc)
{
    return qobject_cast<QPlainTextDocumentLayout *>(doc->documentLayout());
}

} // namespace

// Lays out every block at the current width, unless done since the last change.
void RichEdit::ensureAllLaidOut() const
{
    Impl &dd = *d;
    QTextDocument *doc = document();
    QPlainTextDocumentLayout *layout = plainLayout(doc);
    if (!layout)
        return;
    if (dd.laidOutGeneration == dd.generation && dd.laidOutWidth == viewport()->width())
        return;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        layout->ensureBlockLayout(b);
    dd.laidOutGeneration = dd.generation;
    dd.laidOutWidth = viewport()->width();
}

int RichEdit::lineCount() const
{
    const QTextDocument *doc = document();
    const bool emptyLast = doc->lastBlock().length() == 1; // only its separator
    if (textLength() > LaidOutLinesLimit)
        return doc->blockCount() - (emptyLast ? 1 : 0);
    ensureAllLaidOut();
    return doc->lineCount() - (emptyLast ? 1 : 0);
}

int RichEdit::lineFromChar(int pos) const
{
    const QTextDocument *doc = document();
    const int docPos = pos < 0 ? (d->hasPending ? d->pendingStart() : textCursor().selectionStart())
                               : toDocument(pos);
    const QTextBlock block = doc->findBlock(docPos);
    if (textLength() > LaidOutLinesLimit)
        return block.blockNumber();
    ensureAllLaidOut();
    if (QPlainTextDocumentLayout *layout = plainLayout(doc))
        layout->ensureBlockLayout(block);
    const QTextLayout *tl = block.layout();
    const int inBlock = tl && tl->lineCount() > 0
                            ? tl->lineForTextPosition(docPos - block.position()).lineNumber()
                            : 0;
    return block.firstLineNumber() + std::max(0, inBlock);
}

void RichEdit::moveCaretToEndOfFirstLine()
{
    const QTextDocument *doc = document();
    const QTextBlock first = doc->firstBlock();
    int end = first.length() - 1;
    if (textLength() <= LaidOutLinesLimit) {
        if (QPlainTextDocumentLayout *layout = plainLayout(doc))
            layout->ensureBlockLayout(first);
        const QTextLayout *tl = first.layout();
        if (tl && tl->lineCount() > 1) {
            const QTextLine line = tl->lineAt(0);
            end = line.textStart() + line.textLength();
        }
    }
    // Rewriting the line with its own text would change nothing but the
    // undo history; placing the caret is the whole effect.
    QTextCursor c(document());
    c.setPosition(first.position() + std::max(0, end));
    d->hasPending = false;
    setTextCursor(c);
}

// --- Painting -----------------------------------------------------------

void RichEdit::setRedraw(bool on)
{
    if (on == m_redraw)
        return;
    m_redraw = on;
    setUpdatesEnabled(on);
    if (on)
        takeOverSelection();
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
    // The selection is painted with the inactive colours while the pane has
    // no focus: make them the plain ones, so it does not show.
    p.setBrush(QPalette::Inactive, QPalette::Highlight, p.brush(QPalette::Inactive, QPalette::Base));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, color);
    setPalette(p);
}

QColor RichEdit::textColor() const
{
    return palette().color(QPalette::Active, QPalette::Text);
}

// --- Line list ----------------------------------------------------------

void RichEdit::loadFromFile(const QString &path)
{
    pelmora::TextEncoding encoding = pelmora::TextEncoding::Utf8;
    const QString content = pelmora::loadTextFile(path, &encoding);
    setText(content);
    m_encoding = encoding;
}

void RichEdit::saveToFile(const QString &path, pelmora::TextEncoding encoding) const
{
    pelmora::saveFileAtomically(path, pelmora::encodeText(text(), encoding));
}

namespace {

// An insertion at the end of the text as one edit (one document change, one
// layout update), not recorded for undo: recording would add a tenth or more
// to the time of a large insertion and some 75 bytes a line. A history
// cannot step over an edit it did not record, so Qt ends it there; edits
// after it are recorded again.
class EndInsertion {
public:
    EndInsertion(QTextDocument *doc, bool &programmatic)
        : m_doc(doc), m_cursor(doc), m_undo(doc->isUndoRedoEnabled()), m_programmatic(programmatic)
    {
        m_programmatic = true;
        m_doc->setUndoRedoEnabled(false);
        m_cursor.movePosition(QTextCursor::End);
        m_cursor.beginEditBlock();
    }
    ~EndInsertion()
    {
        m_cursor.endEditBlock(); // the document reports the change here
        m_doc->setUndoRedoEnabled(m_undo);
        m_programmatic = false;
    }
    EndInsertion(const EndInsertion &) = delete;
    EndInsertion &operator=(const EndInsertion &) = delete;

    void insert(const QString &text) { m_cursor.insertText(text); }

private:
    QTextDocument *m_doc;
    QTextCursor m_cursor;
    bool m_undo;
    bool &m_programmatic;
};

bool atLineStart(const QTextDocument *doc)
{
    return doc->characterCount() == 1 || (doc->blockCount() > 1 && doc->lastBlock().length() == 1);
}

} // namespace

void RichEdit::appendLine(const QString &line)
{
    const QString text = atLineStart(document()) ? line + CrLf : CrLf + line;
    ensureRoom(qint64(textLength()) + crlfLength(text));
    EndInsertion(document(), d->programmatic).insert(text);
}

void RichEdit::appendLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    if (m_maxLength > 0) {
        qint64 added = 0; // each line brings one break of its own
        for (const QString &line : lines)
            added += crlfLength(line) + 2;
        ensureRoom(qint64(textLength()) + added);
    }

    // Exactly what appendLine() would do line by line, passed on in pieces
    // of about ChunkSize characters, so that no copy of the whole is made.
    // A line that ends with a lone CR gets its LF: on its own the CR is a
    // break all the same, but an LF at the start of the next line would
    // join it into one.
    constexpr qsizetype ChunkSize = 1 << 16;
    showScrollBarBefore(document()->blockCount() + lines.size());
    EndInsertion insertion(document(), d->programmatic);
    bool lineStart = atLineStart(document());
    QString chunk;
    chunk.reserve(ChunkSize + 256);
    for (const QString &line : lines) {
        if (!lineStart)
            chunk += CrLf;
        chunk += line;
        const bool endsWithCr = !line.isEmpty() && line.back() == u'\r';
        if (endsWithCr)
            chunk += QLatin1Char('\n');
        if (lineStart)
            chunk += CrLf;
        else
            lineStart = line.isEmpty() || endsWithBreak(line);
        if (chunk.size() >= ChunkSize) {
            insertion.insert(chunk);
            chunk.truncate(0); // keeps the buffer
        }
    }
    if (!chunk.isEmpty())
        insertion.insert(chunk);
}

void RichEdit::cut()
{
    takeOverSelection();
    QPlainTextEdit::cut();
}

void RichEdit::copy()
{
    takeOverSelection();
    QPlainTextEdit::copy();
}

void RichEdit::paste()
{
    takeOverSelection();
    QPlainTextEdit::paste();
}

void RichEdit::selectAll()
{
    d->hasPending = false;
    QPlainTextEdit::selectAll();
}

void RichEdit::clear()
{
    d->hasPending = false;
    d->programmatic = true;
    QPlainTextEdit::clear();
    d->programmatic = false;
}

// Qt gives every line a layout object of its own (some 200 bytes) when the
// pane's width changes, as it does when the vertical scroll bar appears. A
// pane that will need the bar shows it before a large text goes in, while
// there is little to rewrap.
void RichEdit::showScrollBarBefore(qint64 lines)
{
    QScrollBar *bar = verticalScrollBar();
    if (!isVisible() || bar->isVisible() || verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded)
        return;
    // Every line is one line high at least; twice the height is sure to
    // need the bar whatever the margins.
    if (lines * fontMetrics().lineSpacing() <= 2 * qint64(viewport()->height()))
        return;
    bar->setRange(0, std::max(1, bar->maximum())); // the real range follows the insertion
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded); // lays the pane out at once
}

// --- Text limit and resize requests ------------------------------------

namespace {

// The area the content fills at the pane's width.
QRect contentRect(const RichEdit *edit)
{
    const int margin = int(edit->document()->documentMargin());
    return QRect(0, 0, edit->viewport()->width(),
                 edit->document()->lineCount() * edit->fontMetrics().lineSpacing() + 2 * margin);
}

} // namespace

void RichEdit::ensureRoom(qint64 newLength)
{
    while (m_maxLength > 0 && newLength > m_maxLength) {
        const int before = m_maxLength;
        emit requestResize(contentRect(this));
        if (m_maxLength <= before)
            break; // nobody raises it: the text goes in all the same
    }
}

void RichEdit::contentChanged()
{
    d->textValid = false;
    d->text.clear();
    if (!d->programmatic && m_maxLength > 0 && textLength() > m_maxLength)
        ensureRoom(textLength()); // typed or cut-and-pasted: it is in already
    checkContentHeight();
}

void RichEdit::checkContentHeight()
{
    const int lines = document()->lineCount();
    if (lines == d->reportedLines)
        return;
    d->reportedLines = lines;
    emit requestResize(contentRect(this));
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

// --- Events -------------------------------------------------------------

bool RichEdit::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
        takeOverSelection();
        break;
    default:
        break;
    }
    return QPlainTextEdit::event(event);
}

void RichEdit::mousePressEvent(QMouseEvent *event)
{
    takeOverSelection();
    emit mouseDown(event->button(), event->modifiers(), event->position().toPoint());
    QPlainTextEdit::mousePressEvent(event);
    // The shortcut menu opens at the press itself, the same on every platform
    // (some send the context-menu event only at the release).
    if (event->button() == Qt::RightButton) {
        event->accept();
        if (m_popupMenu)
            m_popupMenu->popup(event->globalPosition().toPoint());
    }
}

void RichEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    takeOverSelection();
    emit mouseDown(event->button(), event->modifiers(), event->position().toPoint());
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

void RichEdit::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click has opened the menu at its press already.
    event->accept();
    if (event->reason() != QContextMenuEvent::Mouse && m_popupMenu)
        m_popupMenu->popup(event->globalPos());
}

void RichEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText())
        return;
    takeOverSelection();
    const QString incoming = source->text();
    ensureRoom(qint64(textLength()) - selLength() + crlfLength(incoming));
    d->programmatic = true;
    QPlainTextEdit::insertFromMimeData(source);
    d->programmatic = false;
}

QMimeData *RichEdit::createMimeDataFromSelection() const
{
    // The selection as it stands; Qt's own copy turns no-break spaces into
    // blanks. Line breaks as the platform's clipboard expects them.
    QString s = textCursor().selectedText(); // taken over before any copy
    s.replace(ParagraphSeparator, QLatin1Char('\n'));
    auto *data = new QMimeData;
    data->setText(s);
    return data;
}

void RichEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    ++d->generation; // rewrapped
    scheduleHeightCheck();
}

void RichEdit::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        ++d->generation; // laid out anew
        scheduleHeightCheck();
    }
}

void RichEdit::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
}

} // namespace tk
