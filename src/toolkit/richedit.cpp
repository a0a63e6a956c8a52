#include "richedit.h"

#include "textmodel.h"

#include "core/error.h"
#include "core/platform/platform.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBasicTimer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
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
#include <unordered_map>

namespace tk {

namespace {

constexpr int Margin = 4;          // around the text, as a document margin
constexpr qreal TabStop = 80;      // pixels between tab stops
constexpr int SurroundingText = 1024; // characters each side for input methods

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t';
}

bool isWordChar(char16_t c)
{
    return QChar(c).isLetterOrNumber() || c == u'_';
}

// The top of the row `k` rows below the first shown, kept within int far
// away from the view.
int rowTop(int k, int lineSpacing)
{
    return int(std::clamp<qint64>(Margin + qint64(k) * lineSpacing, -(1 << 30), 1 << 30));
}

// Room for `n` items in a vector that may be megabytes long, backed by
// large pages where the system can (fewer page faults when it is filled).
void reserveLarge(std::vector<int> &v, size_t n)
{
    if (v.capacity() >= n)
        return;
    v.reserve(n + n / 8);
    pelmora::platform::adviseLargeBuffer(v.data(), qsizetype(v.capacity() * sizeof(int)));
}

} // namespace

struct RichEdit::Impl {
    TextModel model;
    int anchor = 0;
    int caret = 0;
    qreal wantedX = -1; // kept by Up, Down, Page Up and Page Down

    // --- Layout: rows of every paragraph at wrapWidth ----------------------
    qreal wrapWidth = 0;
    bool allWrapped = true;  // every row count exact (a short text)
    std::vector<int> rows;   // per paragraph; negative: an estimate
    std::vector<int> prefix; // rows before each paragraph, valid up to prefixValid
    int prefixValid = 0;
    // Starts of the rows of paragraphs laid out (relative; the first is 0).
    std::unordered_map<int, std::vector<int>> rowStarts;
    std::vector<float> advances; // per BMP character, negative: not measured
    std::unordered_map<char32_t, qreal> pairAdvances; // characters past the BMP
    qreal spaceAdvance = 0, averageAdvance = 1, widestAdvance = 1;
    int fitChars = 1;            // a paragraph this short is one row for sure
    int charsPerRow = 1;         // on average, for estimates
    int lineSpacing = 1;
    QFont font;

    int topPara = 0, topRow = 0; // first row shown
    bool barUpdatePosted = false;

    struct Step {
        int pos;
        QString removed, inserted;
        int anchorBefore, caretBefore;
        bool typing;
    };
    std::vector<Step> undoSteps, redoSteps;

    int reportedRows = 1;
    bool heightCheckPosted = false;
    QString preedit;
    bool caretShown = true;
    QBasicTimer blink;
    bool selecting = false;

    int selStart() const { return std::min(anchor, caret); }
    int selEnd() const { return std::max(anchor, caret); }

    // --- Measuring ---------------------------------------------------------
    void setFont(const QFont &f)
    {
        font = f;
        font.setKerning(false); // rows are measured character by character
        const QFontMetricsF fm(font);
        advances.assign(0x10000, -1.0f);
        pairAdvances.clear();
        spaceAdvance = fm.horizontalAdvance(QLatin1Char(' '));
        averageAdvance = std::max<qreal>(1, fm.averageCharWidth());
        widestAdvance = std::max<qreal>(1, fm.maxWidth());
        lineSpacing = std::max(1, int(std::ceil(fm.lineSpacing())));
    }
    qreal pairAdvance(char32_t u)
    {
        auto it = pairAdvances.find(u);
        if (it == pairAdvances.end())
            it = pairAdvances.emplace(u, QFontMetricsF(font).horizontalAdvance(QString::fromUcs4(&u, 1))).first;
        return it->second;
    }
    qreal advance(char16_t c)
    {
        float &a = advances[c];
        if (a < 0)
            a = QChar(c).isMark() ? 0.0f : float(QFontMetricsF(font).horizontalAdvance(QChar(c)));
        return a;
    }

    // --- Wrapping ------------------------------------------------------------
    // Row starts of paragraph `p` from the row starting at `from`, appended
    // to `out`, at word boundaries where one fits, else anywhere; blanks
    // hang at the end of a row. `done(start)` may end the run early.
    template <typename Done>
    void wrap(int p, int from, std::vector<int> &out, Done done)
    {
        const int len = model.paragraphLength(p);
        const TextModel::Pieces chars = model.pieces(model.paragraphStart(p), len);
        qreal x = 0;
        int rowStart = from, lastBreak = -1;
        for (int i = from; i < len;) {
            const char16_t c = chars[i];
            if (c == u' ') {
                x += spaceAdvance;
                lastBreak = ++i;
                continue;
            }
            if (c == u'\t') {
                x = (std::floor(x / TabStop) + 1) * TabStop;
                lastBreak = ++i;
                continue;
            }
            int n = 1;
            qreal w;
            if (QChar::isHighSurrogate(c) && i + 1 < len && QChar::isLowSurrogate(chars[i + 1])) {
                n = 2;
                w = pairAdvance(QChar::surrogateToUcs4(c, chars[i + 1]));
            } else {
                w = advance(c);
            }
            if (x + w > wrapWidth && i > rowStart && w > 0) {
                const int at = lastBreak > rowStart ? lastBreak : i;
                out.push_back(at);
                if (done(at))
                    return;
                rowStart = at;
                lastBreak = -1;
                x = 0;
                for (int j = at; j < i; ++j)
                    x += advance(chars[j]);
            }
            x += w;
            i += n;
        }
    }
    int countRows(int p)
    {
        std::vector<int> starts{0};
        wrap(p, 0, starts, [](int) { return false; });
        const int n = int(starts.size());
        if (n > 1)
            rowStarts[p] = std::move(starts);
        return n;
    }
    // Rows of a paragraph not laid out yet: exact where that is cheap.
    int rowsFor(int p, bool exact)
    {
        const int length = model.paragraphLength(p);
        if (length <= fitChars)
            return 1;
        if (exact)
            return countRows(p);
        return -std::max(1, (length + charsPerRow - 1) / charsPerRow);
    }
    // The row starts of paragraph `p`, laid out now if need be.
    const std::vector<int> &starts(int p)
    {
        static const std::vector<int> one{0};
        if (model.paragraphLength(p) <= fitChars)
            return one;
        auto it = rowStarts.find(p);
        if (it == rowStarts.end()) {
            if (rowStarts.size() > 4096)
                rowStarts.clear();
            std::vector<int> s{0};
            wrap(p, 0, s, [](int) { return false; });
            it = rowStarts.emplace(p, std::move(s)).first;
        }
        // An estimate made exact moves the rows behind it only if it was off.
        const int n = int(it->second.size());
        if (std::abs(rows[size_t(p)]) != n)
            prefixValid = std::min(prefixValid, p);
        rows[size_t(p)] = n;
        return it->second;
    }
    int rowCount(int p) const { return std::abs(rows[size_t(p)]); }

    void relayoutAll(qreal width)
    {
        wrapWidth = std::max<qreal>(1, width);
        fitChars = std::max(1, int(wrapWidth / widestAdvance));
        charsPerRow = std::max(1, int(wrapWidth / averageAdvance));
        allWrapped = model.length() <= LaidOutLinesLimit;
        rowStarts.clear();
        const int n = model.paragraphCount();
        reserveLarge(rows, size_t(n));
        reserveLarge(prefix, size_t(n) + 1);
        rows.resize(size_t(n));
        for (int p = 0; p < n; ++p)
            rows[size_t(p)] = rowsFor(p, allWrapped);
        prefix.resize(size_t(n) + 1);
        prefixValid = 0;
        topPara = std::min(topPara, n - 1);
        topRow = 0;
    }

    // After an edit at `pos` (offset `inPara` into paragraph `first`) that
    // replaced `oldCount` paragraphs from `first` by `newCount`, removing
    // `removed` characters and inserting `inserted`.
    void relayout(int first, int oldCount, int newCount, int inPara, int removed, int inserted)
    {
        if (allWrapped != (model.length() <= LaidOutLinesLimit)) {
            relayoutAll(wrapWidth);
            return;
        }
        std::vector<int> kept;
        bool incremental = false;
        if (oldCount == 1 && newCount == 1) {
            auto it = rowStarts.find(first);
            if (it != rowStarts.end()) {
                kept = std::move(it->second);
                incremental = true;
            }
        }
        if (oldCount != newCount) {
            std::unordered_map<int, std::vector<int>> moved;
            for (auto &[p, s] : rowStarts) {
                if (p < first)
                    moved.emplace(p, std::move(s));
                else if (p >= first + oldCount)
                    moved.emplace(p + newCount - oldCount, std::move(s));
            }
            rowStarts = std::move(moved);
        } else {
            for (int p = first; p < first + oldCount; ++p)
                rowStarts.erase(p);
        }
        rows.erase(rows.begin() + first, rows.begin() + first + oldCount);
        rows.insert(rows.begin() + first, size_t(newCount), 1);
        prefix.resize(rows.size() + 1);
        prefixValid = std::min(prefixValid, first);

        if (incremental && model.paragraphLength(first) > fitChars) {
            // Wrap again from the row before the edit up to the first row
            // that starts where it did (moved by the edit).
            const int delta = inserted - removed;
            const int row = int(std::upper_bound(kept.begin(), kept.end(), inPara) - kept.begin()) - 1;
            const int restart = std::max(0, row - 1);
            std::vector<int> s(kept.begin(), kept.begin() + restart + 1);
            size_t tail = kept.size();
            wrap(first, kept[size_t(restart)], s, [&](int at) {
                if (at <= inPara + inserted)
                    return false;
                const int old = at - delta;
                const auto j = std::lower_bound(kept.begin(), kept.end(), old);
                if (j == kept.end() || *j != old || old <= inPara + removed)
                    return false;
                tail = size_t(j - kept.begin()) + 1;
                return true;
            });
            for (size_t j = tail; j < kept.size(); ++j)
                s.push_back(kept[j] + delta);
            rows[size_t(first)] = int(s.size());
            if (s.size() > 1)
                rowStarts[first] = std::move(s);
        } else {
            // A few paragraphs, as typed or pasted, are laid out now; a large
            // insertion exactly only when the whole text is.
            const bool exact = allWrapped || newCount <= 16;
            for (int p = first; p < first + newCount; ++p)
                rows[size_t(p)] = rowsFor(p, exact);
        }
        topPara = std::min(topPara, int(rows.size()) - 1);
        topRow = std::min(topRow, rowCount(topPara) - 1);
    }

    int rowsBefore(int p)
    {
        if (prefixValid < p) {
            int sum = prefix[size_t(prefixValid)];
            for (int i = prefixValid; i < p; ++i) {
                sum += std::abs(rows[size_t(i)]);
                prefix[size_t(i) + 1] = sum;
            }
            prefixValid = p;
        }
        return prefix[size_t(p)];
    }
    int totalRows() { return rowsBefore(int(rows.size())); }
    // Paragraph and row of the `row`-th row overall.
    std::pair<int, int> rowAt(int row)
    {
        const int n = int(rows.size());
        rowsBefore(n);
        row = std::clamp(row, 0, std::max(0, prefix[size_t(n)] - 1));
        const int p = int(std::upper_bound(prefix.begin(), prefix.begin() + n, row) - prefix.begin()) - 1;
        return {p, std::min(row - prefix[size_t(p)], rowCount(p) - 1)};
    }

    // Row of position `pos` in its paragraph, and the span of that row.
    struct Row {
        int para, row, start, end; // end: behind the row's last character
    };
    Row rowOf(int pos)
    {
        const int p = model.paragraphOf(pos);
        const int base = model.paragraphStart(p);
        const std::vector<int> &s = starts(p);
        const int r = int(std::upper_bound(s.begin(), s.end(), pos - base) - s.begin()) - 1;
        return rowSpan(p, r);
    }
    Row rowSpan(int p, int r)
    {
        const std::vector<int> &s = starts(p);
        r = std::clamp(r, 0, int(s.size()) - 1);
        const int base = model.paragraphStart(p);
        const int end = size_t(r) + 1 < s.size() ? s[size_t(r) + 1] : model.paragraphLength(p);
        return {p, r, base + s[size_t(r)], base + end};
    }
    // The row `k` rows after (before, if negative) the row (p, r), within the text.
    std::pair<int, int> stepRows(int p, int r, int k)
    {
        const int n = int(rows.size());
        while (k > 0) {
            const int left = int(starts(p).size()) - 1 - r;
            if (k <= left)
                return {p, r + k};
            if (p + 1 >= n)
                return {p, r + left};
            k -= left + 1;
            ++p;
            r = 0;
        }
        r += k;
        while (r < 0) {
            if (p == 0)
                return {0, 0};
            --p;
            r += int(starts(p).size());
        }
        return {p, r};
    }

    // The layout of one row as painted: its text (with the input method's
    // text at the caret) in one line.
    void layoutRow(QTextLayout &layout, const Row &row, int *preeditAt) const
    {
        QString t = model.mid(row.start, row.end - row.start);
        *preeditAt = -1;
        if (!preedit.isEmpty() && caret >= row.start && caret <= row.end) {
            *preeditAt = caret - row.start;
            t.insert(*preeditAt, preedit);
        }
        layout.setText(t);
        layout.setFont(font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTabStopDistance(TabStop);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setLineWidth(1e7);
            line.setPosition(QPointF(0, 0));
        }
        layout.endLayout();
    }
    qreal xOf(const Row &row, int pos) const
    {
        QTextLayout layout;
        int preeditAt;
        layoutRow(layout, row, &preeditAt);
        const QTextLine line = layout.lineAt(0);
        int at = pos - row.start;
        if (preeditAt >= 0 && at > preeditAt)
            at += int(preedit.size());
        return line.isValid() ? line.cursorToX(at) : 0;
    }
    int posAtX(const Row &row, qreal x) const
    {
        QTextLayout layout;
        int preeditAt;
        layoutRow(layout, row, &preeditAt);
        const QTextLine line = layout.lineAt(0);
        int at = line.isValid() ? line.xToCursor(x) : 0;
        if (preeditAt >= 0 && at > preeditAt)
            at = std::max(preeditAt, at - int(preedit.size()));
        return std::clamp(row.start + at, row.start, row.end);
    }

    // --- Moving by characters and words ---------------------------------------
    int next(int pos) const
    {
        const int len = model.length();
        if (pos >= len)
            return len;
        const char16_t c = model.at(pos);
        if ((c == u'\r' || QChar::isHighSurrogate(c)) && pos + 2 <= len)
            return pos + 2 - (c != u'\r' && !QChar::isLowSurrogate(model.at(pos + 1)));
        int n = pos + 1;
        while (n < len && QChar::isMark(model.at(n)))
            ++n;
        return n;
    }
    int previous(int pos) const
    {
        if (pos <= 0)
            return 0;
        const char16_t c = model.at(pos - 1);
        if (pos >= 2 && ((c == u'\n' && model.at(pos - 2) == u'\r')
                         || (QChar::isLowSurrogate(c) && QChar::isHighSurrogate(model.at(pos - 2)))))
            return pos - 2;
        int n = pos - 1;
        while (n > 0 && QChar::isMark(model.at(n)))
            --n;
        return n;
    }
    int nextWord(int pos) const
    {
        const int len = model.length();
        if (pos < len && model.at(pos) == u'\r')
            return next(pos);
        if (pos < len && isWordChar(model.at(pos)))
            while (pos < len && isWordChar(model.at(pos)))
                ++pos;
        else if (pos < len && !isSpace(model.at(pos)))
            pos = next(pos);
        while (pos < len && isSpace(model.at(pos)))
            ++pos;
        return pos;
    }
    int previousWord(int pos) const
    {
        while (pos > 0 && isSpace(model.at(pos - 1)))
            --pos;
        if (pos > 0 && isWordChar(model.at(pos - 1))) {
            while (pos > 0 && isWordChar(model.at(pos - 1)))
                --pos;
            return pos;
        }
        return previous(pos);
    }
};

// The accessible text interface of a pane, over its own model.
class RichEditAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit RichEditAccessible(RichEdit *edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return edit()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index == 0 && edit()->selLength() > 0) {
            *start = edit()->selStart();
            *end = *start + edit()->selLength();
        }
    }
    int selectionCount() const override { return edit()->selLength() > 0 ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            edit()->setSelection(cursorPosition(), 0);
    }
    void setSelection(int, int start, int end) override { edit()->setSelection(start, end - start); }
    int cursorPosition() const override { return edit()->d->caret; }
    void setCursorPosition(int position) override { edit()->setSelection(position, 0); }
    QString text(int start, int end) const override
    {
        return edit()->d->model.mid(start, end - start);
    }
    int characterCount() const override { return edit()->textLength(); }
    QRect characterRect(int offset) const override
    {
        RichEdit *e = edit();
        RichEdit::Impl &d = *e->d;
        const int pos = d.model.snap(offset);
        const RichEdit::Impl::Row row = d.rowOf(pos);
        const int rowsFromTop = d.rowsBefore(row.para) + row.row - (d.rowsBefore(d.topPara) + d.topRow);
        const qreal x = d.xOf(row, pos), x2 = d.xOf(row, std::min(d.next(pos), row.end));
        const QRect r(int(Margin + x), rowTop(rowsFromTop, d.lineSpacing),
                      std::max(1, int(x2 - x)), d.lineSpacing);
        return QRect(e->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return edit()->positionAt(edit()->viewport()->mapFromGlobal(point));
    }
    void scrollToSubstring(int start, int end) override
    {
        edit()->setSelection(start, end - start);
    }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return QString();
    }
    // Qt's defaults would copy the whole text for each call; these look at
    // the offset's paragraph only.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        const RichEdit::Impl &d = *edit()->d;
        const int length = d.model.length();
        offset = std::clamp(offset, 0, length);
        const int p = d.model.paragraphOf(d.model.snap(offset));
        int from = offset, to = offset;
        switch (type) {
        case QAccessible::CharBoundary:
            to = d.next(offset);
            break;
        case QAccessible::WordBoundary:
            while (from > d.model.paragraphStart(p) && isWordChar(d.model.at(from - 1)))
                --from;
            while (to < length && isWordChar(d.model.at(to)))
                ++to;
            if (from == to)
                to = d.next(offset);
            break;
        case QAccessible::NoBoundary:
            *start = 0;
            *end = length;
            return edit()->text(); // shared, not copied
        default: // sentences, lines and paragraphs: the paragraph
            from = d.model.paragraphStart(p);
            to = from + d.model.paragraphLength(p);
            break;
        }
        *start = from;
        *end = to;
        return d.model.mid(from, to - from);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        int s = 0, e = 0;
        textAtOffset(offset, type, &s, &e);
        if (s == 0) {
            *start = *end = 0;
            return QString();
        }
        return textAtOffset(edit()->d->previous(s), type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        int s = 0, e = 0;
        textAtOffset(offset, type, &s, &e);
        const int length = edit()->textLength();
        if (e >= length) {
            *start = *end = length;
            return QString();
        }
        return textAtOffset(edit()->d->next(e), type, start, end);
    }

private:
    RichEdit *edit() const { return static_cast<RichEdit *>(widget()); }
};

namespace {

QAccessibleInterface *accessibleFactory(const QString &, QObject *object)
{
    if (auto *edit = qobject_cast<RichEdit *>(object))
        return new RichEditAccessible(edit);
    return nullptr;
}

} // namespace

RichEdit::RichEdit(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<Impl>())
{
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // rows wrap at the width
    verticalScrollBar()->setSingleStep(1);
    setTextColor(palette().color(QPalette::Text));
    d->setFont(font());
    d->relayoutAll(viewport()->width() - 2 * Margin);
    d->reportedRows = d->totalRows();
}

RichEdit::~RichEdit() = default;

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
    d->undoSteps.clear();
    d->redoSteps.clear();
    d->topPara = d->topRow = 0;
    d->relayoutAll(d->wrapWidth);
    afterEdit();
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
    return int(QStringView(all).first(end).indexOf(marker, from, Qt::CaseInsensitive));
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
        QAccessibleTextCursorEvent event(this, d->caret);
        QAccessible::updateAccessibility(&event);
    }
}

// --- Lines --------------------------------------------------------------

int RichEdit::lineCount() const
{
    const int n = d->model.paragraphCount();
    const bool emptyLast = d->model.paragraphLength(n - 1) == 0;
    const int lines = d->allWrapped ? d->totalRows() : n;
    return lines - (emptyLast ? 1 : 0);
}

int RichEdit::lineFromChar(int pos) const
{
    pos = pos < 0 ? d->selStart() : d->model.snap(pos);
    if (!d->allWrapped)
        return d->model.paragraphOf(pos);
    const Impl::Row row = d->rowOf(pos);
    return d->rowsBefore(row.para) + row.row;
}

void RichEdit::moveCaretToEndOfFirstLine()
{
    // The first row as laid out, whatever the text's length.
    const int end = d->rowSpan(0, 0).end;
    d->anchor = d->caret = end;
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

int RichEdit::viewRows() const
{
    return std::max(1, (viewport()->height() - Margin) / d->lineSpacing);
}

void RichEdit::paintEvent(QPaintEvent *event)
{
    Impl &m = *d;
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
    const int before = m.totalRows();
    int p = m.topPara, r = m.topRow;
    for (int y = Margin; y < viewport()->height() && p < n; y += m.lineSpacing) {
        const Impl::Row row = m.rowSpan(p, r);
        if (y + m.lineSpacing >= event->rect().top() && y <= event->rect().bottom()) {
            QTextLayout layout;
            int preeditAt;
            m.layoutRow(layout, row, &preeditAt);
            QList<QTextLayout::FormatRange> formats;
            const auto shown = [&](int pos) {
                int at = pos - row.start;
                return preeditAt >= 0 && at > preeditAt ? at + int(m.preedit.size()) : at;
            };
            const int from = std::max(m.selStart(), row.start), to = std::min(m.selEnd(), row.end);
            if (focused && from < to)
                formats.append({shown(from), shown(to) - shown(from), selected});
            if (preeditAt >= 0)
                formats.append({preeditAt, int(m.preedit.size()), underline});
            layout.draw(&painter, QPointF(Margin, y), formats);
            const bool caretHere = m.caret >= row.start
                                   && (m.caret < row.end || (m.caret == row.end && row.row == int(m.starts(p).size()) - 1));
            if (focused && m.caretShown && caretHere)
                layout.drawCursor(&painter, QPointF(Margin, y), shown(m.caret) + int(m.preedit.size()), 1);
        }
        if (++r >= int(m.starts(p).size())) {
            ++p;
            r = 0;
        }
    }
    // Rows counted anew while painting (estimates made exact) move the bar.
    if (m.totalRows() != before && !m.barUpdatePosted) {
        m.barUpdatePosted = true;
        QTimer::singleShot(0, this, [this] {
            d->barUpdatePosted = false;
            updateScrollBar();
        });
    }
}

void RichEdit::scrollContentsBy(int, int)
{
    const auto [p, r] = d->rowAt(verticalScrollBar()->value());
    d->topPara = p;
    d->topRow = r;
    viewport()->update();
}

void RichEdit::updateScrollBar()
{
    QScrollBar *bar = verticalScrollBar();
    const int total = d->totalRows();
    const int page = viewRows();
    const bool wasShown = bar->isVisibleTo(this);
    {
        const QSignalBlocker block(bar);
        bar->setRange(0, std::max(0, total - page));
        bar->setPageStep(page);
        bar->setValue(d->rowsBefore(d->topPara) + d->topRow);
    }
    // Shown or hidden at once, so that the width the rows wrap at is known.
    if (isVisible() && (bar->maximum() > 0) != wasShown && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded)
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void RichEdit::ensureCaretVisible()
{
    const Impl::Row row = d->rowOf(d->caret);
    const int at = d->rowsBefore(row.para) + row.row;
    const int top = d->rowsBefore(d->topPara) + d->topRow;
    const int page = viewRows();
    int newTop = top;
    if (at < top)
        newTop = at;
    else if (at >= top + page)
        newTop = at - page + 1;
    if (newTop != top) {
        const auto [p, r] = d->stepRows(row.para, row.row, newTop - at);
        d->topPara = p;
        d->topRow = r;
    }
    updateScrollBar();
}

int RichEdit::positionAt(const QPointF &point) const
{
    Impl &m = *d;
    const int k = int(std::floor((point.y() - Margin) / m.lineSpacing));
    if (m.rowsBefore(m.topPara) + m.topRow + k >= m.totalRows())
        return m.model.length(); // below the last row
    const auto [p, r] = m.stepRows(m.topPara, m.topRow, k);
    return m.posAtX(m.rowSpan(p, r), point.x() - Margin);
}

QRect RichEdit::caretRect() const
{
    const Impl::Row row = d->rowOf(d->caret);
    const int k = d->rowsBefore(row.para) + row.row - (d->rowsBefore(d->topPara) + d->topRow);
    const qreal x = d->xOf(row, d->caret);
    return QRect(int(Margin + x), rowTop(k, d->lineSpacing), 1, d->lineSpacing);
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

void RichEdit::appendLine(const QString &line)
{
    appendLines({line});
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
    d->undoSteps.clear();
    d->redoSteps.clear();
    const int added = model.length() - start;
    d->relayout(first, 1, model.paragraphCount() - first, start - firstStart, 0, added);
    for (int *p : {&d->anchor, &d->caret})
        if (*p >= start)
            *p += added;
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, start, model.mid(start, added));
        QAccessible::updateAccessibility(&event);
    }
    afterEdit();
}

void RichEdit::clear()
{
    d->undoSteps.clear();
    d->redoSteps.clear();
    if (textLength() > 0)
        edit(0, textLength(), QStringView(), Record::No);
}

// --- Editing --------------------------------------------------------------

void RichEdit::edit(int pos, int removed, QStringView inserted, Record record)
{
    Impl &m = *d;
    TextModel &model = m.model;
    const int first = model.paragraphOf(pos);
    const int oldCount = model.paragraphOf(pos + removed) - first + 1;
    const int inPara = pos - model.paragraphStart(first);
    const int anchorBefore = m.anchor, caretBefore = m.caret;
    const QString removedText = record != Record::No && m_undoEnabled ? model.mid(pos, removed) : QString();
    const int added = model.replace(pos, removed, inserted);
    const int newCount = model.paragraphOf(pos + added) - first + 1;
    m.relayout(first, oldCount, newCount, inPara, removed, added);
    for (int *p : {&m.anchor, &m.caret}) {
        if (*p >= pos + removed)
            *p += added - removed;
        else if (*p > pos)
            *p = pos;
    }
    if (record != Record::No && m_undoEnabled) {
        m.redoSteps.clear();
        Impl::Step *last = m.undoSteps.empty() ? nullptr : &m.undoSteps.back();
        if (record == Record::Typing && removed == 0 && last && last->typing
            && pos == last->pos + last->inserted.size()) {
            last->inserted += model.mid(pos, added);
        } else {
            m.undoSteps.push_back({pos, removedText, model.mid(pos, added), anchorBefore, caretBefore,
                                   record == Record::Typing});
        }
    }
    if (QAccessible::isActive()) {
        if (removed > 0) {
            QAccessibleTextRemoveEvent event(this, pos, removedText.isNull() ? QString(removed, u' ') : removedText);
            QAccessible::updateAccessibility(&event);
        }
        if (added > 0) {
            QAccessibleTextInsertEvent event(this, pos, model.mid(pos, added));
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
    ensureRoom(qint64(textLength()) - removed + TextModel::scan(text).normalizedLength);
    const int before = textLength();
    edit(start, removed, text, record);
    setCaret(start + (textLength() - before + removed), false);
}

bool RichEdit::isUndoAvailable() const
{
    return !d->undoSteps.empty();
}

void RichEdit::setUndoRedoEnabled(bool on)
{
    m_undoEnabled = on;
    if (!on) {
        d->undoSteps.clear();
        d->redoSteps.clear();
    }
}

void RichEdit::undo()
{
    if (d->undoSteps.empty())
        return;
    const Impl::Step step = d->undoSteps.back();
    d->undoSteps.pop_back();
    ensureRoom(qint64(textLength()) - step.inserted.size() + step.removed.size());
    edit(step.pos, int(step.inserted.size()), step.removed, Record::No);
    d->redoSteps.push_back(step);
    d->anchor = d->model.snap(step.anchorBefore);
    setCaret(step.caretBefore, true);
}

void RichEdit::redo()
{
    if (d->redoSteps.empty())
        return;
    const Impl::Step step = d->redoSteps.back();
    d->redoSteps.pop_back();
    ensureRoom(qint64(textLength()) - step.removed.size() + step.inserted.size());
    edit(step.pos, int(step.removed.size()), step.inserted, Record::No);
    d->undoSteps.push_back(step);
    setCaret(step.pos + int(step.inserted.size()), false);
}

void RichEdit::cut()
{
    if (selLength() == 0)
        return;
    copy();
    replaceSelection(QString(), Record::Step);
}

void RichEdit::copy()
{
    if (selLength() == 0)
        return;
    // Line breaks as the platform's clipboard expects them.
    QString s = selectedText();
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QApplication::clipboard()->setText(s);
}

void RichEdit::paste()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return;
    const QString incoming = data->text();
    if (incoming.isEmpty())
        return;
    replaceSelection(incoming, Record::Step);
}

void RichEdit::selectAll()
{
    d->anchor = 0;
    d->caret = textLength();
    viewport()->update();
}

// --- Text limit and resize requests ------------------------------------

// The area `rows` rows fill at the pane's width (at most INT_MAX high).
QRect RichEdit::contentRect(int rows) const
{
    const qint64 height = qint64(rows) * d->lineSpacing + 2 * Margin;
    return QRect(0, 0, viewport()->width(), int(std::min<qint64>(height, std::numeric_limits<int>::max())));
}

void RichEdit::ensureRoom(qint64 newLength)
{
    if (newLength > MaxTextLength)
        throw pelmora::Error(QStringLiteral("The text is too long for the pane"));
    while (m_maxLength > 0 && newLength > m_maxLength) {
        const int before = m_maxLength;
        emit requestResize(contentRect(d->totalRows()));
        if (m_maxLength <= before)
            break; // nobody raises it: the text goes in all the same
    }
}

void RichEdit::checkContentHeight()
{
    const int rows = d->totalRows();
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

// --- Events -------------------------------------------------------------

namespace {

// Keys the pane takes for itself even where a shortcut would have them.
bool isEditingKey(const QKeyEvent *e)
{
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier || mods == Qt::ShiftModifier) {
        if (e->key() < Qt::Key_Escape)
            return true; // printable
        switch (e->key()) {
        case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Delete: case Qt::Key_Home:
        case Qt::Key_End: case Qt::Key_Backspace: case Qt::Key_Left: case Qt::Key_Right:
        case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Tab: case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            return true;
        default:
            break;
        }
    }
    for (QKeySequence::StandardKey k :
         {QKeySequence::Copy, QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Redo,
          QKeySequence::Undo, QKeySequence::SelectAll, QKeySequence::MoveToNextWord,
          QKeySequence::MoveToPreviousWord, QKeySequence::MoveToStartOfDocument,
          QKeySequence::MoveToEndOfDocument, QKeySequence::SelectNextWord,
          QKeySequence::SelectPreviousWord, QKeySequence::SelectStartOfDocument,
          QKeySequence::SelectEndOfDocument, QKeySequence::DeleteStartOfWord,
          QKeySequence::DeleteEndOfWord})
        if (e->matches(k))
            return true;
    return false;
}

} // namespace

bool RichEdit::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (isEditingKey(key)) {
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
    Impl &m = *d;
    const int len = textLength();
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    auto move = [&](int pos, bool keep) { setCaret(pos, keep); };
    auto vertical = [&](int k) {
        const Impl::Row row = m.rowOf(m.caret);
        if (m.wantedX < 0)
            m.wantedX = m.xOf(row, m.caret);
        const qreal x = m.wantedX;
        const auto [p, r] = m.stepRows(row.para, row.row, k);
        const int pos = (p == row.para && r == row.row) ? (k < 0 ? m.model.paragraphStart(p) + m.starts(p)[size_t(r)] : m.rowSpan(p, r).end)
                                                       : m.posAtX(m.rowSpan(p, r), x);
        setCaret(pos, shift);
        m.wantedX = x;
    };
    if (e == QKeySequence::Copy) return copy();
    if (e == QKeySequence::Cut) return cut();
    if (e == QKeySequence::Paste) return paste();
    if (e == QKeySequence::SelectAll) return selectAll();
    if (e == QKeySequence::Undo) return undo();
    if (e == QKeySequence::Redo) return redo();
    if (e == QKeySequence::MoveToNextWord || e == QKeySequence::SelectNextWord)
        return move(m.nextWord(m.caret), shift);
    if (e == QKeySequence::MoveToPreviousWord || e == QKeySequence::SelectPreviousWord)
        return move(m.previousWord(m.caret), shift);
    if (e == QKeySequence::MoveToStartOfDocument || e == QKeySequence::SelectStartOfDocument)
        return move(0, shift);
    if (e == QKeySequence::MoveToEndOfDocument || e == QKeySequence::SelectEndOfDocument)
        return move(len, shift);
    if (e == QKeySequence::DeleteStartOfWord || e == QKeySequence::DeleteEndOfWord) {
        if (selLength() == 0) {
            const int to = e == QKeySequence::DeleteStartOfWord ? m.previousWord(m.caret) : m.nextWord(m.caret);
            m.anchor = to;
        }
        return replaceSelection(QString(), Record::Step);
    }
    switch (e->key()) {
    case Qt::Key_Left:
        if (!shift && selLength() > 0)
            return move(selStart(), false);
        return move(m.previous(m.caret), shift);
    case Qt::Key_Right:
        if (!shift && selLength() > 0)
            return move(d->selEnd(), false);
        return move(m.next(m.caret), shift);
    case Qt::Key_Up:
        return vertical(-1);
    case Qt::Key_Down:
        return vertical(1);
    case Qt::Key_PageUp:
        return vertical(-viewRows());
    case Qt::Key_PageDown:
        return vertical(viewRows());
    case Qt::Key_Home: {
        const Impl::Row row = m.rowOf(m.caret);
        return move(row.start, shift);
    }
    case Qt::Key_End: {
        const Impl::Row row = m.rowOf(m.caret);
        const bool wrapped = row.row + 1 < int(m.starts(row.para).size());
        // A wrapped row's end is the next row's start; stop in front of
        // the blank it was wrapped at.
        return move(wrapped && row.end > row.start && isSpace(m.model.at(row.end - 1)) ? row.end - 1 : row.end,
                    shift);
    }
    case Qt::Key_Backspace:
        if (selLength() == 0)
            m.anchor = m.previous(m.caret);
        return replaceSelection(QString(), Record::Step);
    case Qt::Key_Delete:
        if (selLength() == 0)
            m.anchor = m.next(m.caret);
        return replaceSelection(QString(), Record::Step);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return replaceSelection(QStringLiteral("\r\n"), Record::Step);
    default:
        break;
    }
    const QString t = e->text();
    const bool command = (e->modifiers() & Qt::ControlModifier) && !(e->modifiers() & Qt::AltModifier);
    if (!t.isEmpty() && !command && (t.at(0).isPrint() || t.at(0) == u'\t')) {
        replaceSelection(t, Record::Typing);
        return;
    }
    e->ignore();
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
        replaceSelection(e->commitString(), Record::Typing);
    }
    m.preedit = e->preeditString();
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
        return caretRect();
    case Qt::ImFont:
        return m.font;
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

void RichEdit::mousePressEvent(QMouseEvent *event)
{
    emit mouseDown(event->button(), event->modifiers(), event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        d->selecting = true;
        setCaret(positionAt(event->position()), event->modifiers() & Qt::ShiftModifier);
    } else if (event->button() == Qt::MiddleButton && QApplication::clipboard()->supportsSelection()) {
        // X11: the middle button pastes the text last selected anywhere.
        const QString selected = QApplication::clipboard()->text(QClipboard::Selection);
        if (!selected.isEmpty()) {
            setCaret(positionAt(event->position()), false);
            replaceSelection(selected, Record::Step);
        }
    }
    event->accept();
    // The shortcut menu opens at the press itself, the same on every platform
    // (some send the context-menu event only at the release).
    if (event->button() == Qt::RightButton && m_popupMenu)
        m_popupMenu->popup(event->globalPosition().toPoint());
}

void RichEdit::mouseMoveEvent(QMouseEvent *event)
{
    if (d->selecting && (event->buttons() & Qt::LeftButton))
        setCaret(positionAt(event->position()), true);
}

void RichEdit::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    d->selecting = false;
    offerSelection();
}

// X11 hands a selection made with the mouse to the middle button anywhere.
void RichEdit::offerSelection()
{
    QClipboard *clipboard = QApplication::clipboard();
    if (clipboard->supportsSelection() && selLength() > 0)
        clipboard->setText(selectedText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                           QClipboard::Selection);
}

void RichEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    emit mouseDown(event->button(), event->modifiers(), event->position().toPoint());
    if (event->button() != Qt::LeftButton)
        return;
    // The word under the pointer.
    Impl &m = *d;
    const int pos = positionAt(event->position());
    int start = pos, end = pos;
    while (start > 0 && isWordChar(m.model.at(start - 1)))
        --start;
    while (end < textLength() && isWordChar(m.model.at(end)))
        ++end;
    m.anchor = start;
    setCaret(end, true);
    offerSelection();
}

void RichEdit::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click has opened the menu at its press already.
    event->accept();
    if (event->reason() != QContextMenuEvent::Mouse && m_popupMenu)
        m_popupMenu->popup(event->globalPos());
}

void RichEdit::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void RichEdit::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void RichEdit::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    setCaret(positionAt(event->position()), false);
    replaceSelection(event->mimeData()->text(), Record::Step);
    event->acceptProposedAction();
}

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
    if (event->timerId() != d->blink.timerId())
        return QAbstractScrollArea::timerEvent(event);
    d->caretShown = !d->caretShown;
    viewport()->update(caretRect().adjusted(-2, 0, 2, 0));
}

void RichEdit::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    const qreal width = viewport()->width() - 2 * Margin;
    if (width != d->wrapWidth) {
        const int anchorPos = d->model.paragraphStart(d->topPara);
        d->relayoutAll(width);
        d->topPara = d->model.paragraphOf(anchorPos);
        scheduleHeightCheck();
    }
    updateScrollBar();
}

void RichEdit::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        d->setFont(font());
        d->relayoutAll(d->wrapWidth);
        scheduleHeightCheck();
        updateScrollBar();
        viewport()->update();
    }
}

} // namespace tk
