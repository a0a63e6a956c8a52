/*
 * Presents the pane's text to screen readers through Qt's accessibility interfaces. Qt's clients
 * count a line break as one character while the pane stores CR LF, so offsets are converted on the
 * way in and out, and returned text has its breaks shortened to match. No text or selection is
 * kept here: queries read the pane and its model afresh, and selection changes go through the
 * pane's own setSelection(). The textual lookups at, before and after an offset all rest on
 * around(), which works in pane positions. The factory takes effect only once install() has run.
 */
#include "accessible.h"

#include "motion.h"

#include "../richedit.h"
#include "../textmodel.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tk::richedit {

namespace {

constexpr int Context = 1024; // characters each side of an offset looked at for words

QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (auto *edit = qobject_cast<RichEdit *>(object))
        return new Accessible(edit);
    // Null leaves objects of other classes to the remaining factories.
    return nullptr;
}

} // namespace

// In "a\r\nb" the b is at position 3 in paragraph 1, so its offset is 2. Snapping first makes a
// position inside a break count as the start of that break.
int accessibleOffset(const TextModel &model, int pos)
{
    pos = model.snap(pos);
    return pos - model.paragraphOf(pos); // each break before it counts one
}

int panePosition(const TextModel &model, int offset)
{
    // Paragraph p starts at offset paragraphStart(p) - p, which grows with p.
    int lo = 0, hi = model.paragraphCount() - 1;
    while (lo < hi) {
        // Rounding up keeps mid above lo, so that lo = mid always shrinks the range; rounding down
        // would loop forever at hi == lo + 1.
        const int mid = lo + (hi - lo + 1) / 2;
        if (model.paragraphStart(mid) - mid <= offset)
            lo = mid;
        else
            hi = mid - 1;
    }
    const int start = model.paragraphStart(lo);
    // With "ab\r\ncd", offset 3 finds paragraph 1 (start 4, first offset 3) and gives 4; offset 2
    // gives 2, before the break. The clamp holds negative offsets at 0 and too large ones at the
    // end of the last paragraph.
    return std::clamp(start + (offset - (start - lo)), start, start + model.paragraphLength(lo));
}

QString accessibleText(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

Accessible::Accessible(RichEdit *edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

void Accessible::install()
{
    // The static initializer runs once, so repeated calls do not register the factory again.
    static const bool installed = (QAccessible::installFactory(factory), true);
    Q_UNUSED(installed);
}

RichEdit *Accessible::edit() const
{
    return static_cast<RichEdit *>(widget());
}

const TextModel &Accessible::model() const
{
    return edit()->model();
}

void *Accessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast must come before the conversion to void *, since the text interface is a base at
    // its own address within the object.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString Accessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return accessibleText(edit()->text());
    return QAccessibleWidget::text(t);
}

QAccessible::State Accessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

void Accessible::selection(int index, int *start, int *end) const
{
    *start = *end = 0;
    if (index == 0 && edit()->selLength() > 0) {
        *start = offset(edit()->selStart());
        *end = offset(edit()->selStart() + edit()->selLength());
    }
}

int Accessible::selectionCount() const
{
    return edit()->selLength() > 0 ? 1 : 0;
}

void Accessible::addSelection(int start, int end)
{
    setSelection(0, start, end);
}

void Accessible::removeSelection(int index)
{
    // Collapses to the caret, not to the selection's start, so the caret stays where it is.
    if (index == 0)
        edit()->setSelection(edit()->caretPosition(), 0);
}

void Accessible::setSelection(int, int start, int end)
{
    const int from = pos(start);
    edit()->setSelection(from, pos(end) - from);
}

int Accessible::cursorPosition() const
{
    return offset(edit()->caretPosition());
}

void Accessible::setCursorPosition(int position)
{
    edit()->setSelection(pos(position), 0);
}

QString Accessible::text(int start, int end) const
{
    const int from = pos(start);
    return accessibleText(model().mid(from, pos(end) - from));
}

int Accessible::characterCount() const
{
    return offset(model().length());
}

QRect Accessible::characterRect(int at) const
{
    RichEdit *e = edit();
    const int p = pos(at);
    const QRect here = e->caretRect(p);
    const QRect next = e->caretRect(Motion(model()).next(p, QTextLayout::SkipCharacters));
    // The next caret may lie to the left in right-to-left text, hence the absolute distance and
    // the smaller left edge. If it is on another row, the distance means nothing and the width is
    // 1.
    const int width = next.top() == here.top() ? std::abs(next.left() - here.left()) : 1;
    const QRect r(std::min(here.left(), next.top() == here.top() ? next.left() : here.left()), here.top(),
                  std::max(1, width), here.height());
    return QRect(e->viewport()->mapToGlobal(r.topLeft()), r.size());
}

int Accessible::offsetAtPoint(const QPoint &point) const
{
    return offset(edit()->positionAt(edit()->viewport()->mapFromGlobal(point)));
}

void Accessible::scrollToSubstring(int start, int end)
{
    // Relies on setSelection() scrolling to what it selects, so the user's selection is replaced.
    setSelection(0, start, end);
}

QString Accessible::attributes(int at, int *start, int *end) const
{
    *start = *end = at;
    return QString();
}

// Returns the half-open range, in pane positions, of the piece of text around p.
std::pair<int, int> Accessible::around(int p, QAccessible::TextBoundaryType type) const
{
    const TextModel &m = model();
    const Motion motion(m);
    const int first = motion.startOfParagraph(p), last = motion.endOfParagraph(p);
    switch (type) {
    case QAccessible::CharBoundary: {
        const int to = motion.next(p, QTextLayout::SkipCharacters);
        // Stepping forward and then back finds the start of the character even when p lies inside
        // it.
        const int from = to > p ? motion.previous(to, QTextLayout::SkipCharacters) : p;
        return {from, to};
    }
    case QAccessible::WordBoundary: {
        // The window bounds the work on very long lines: at p = 5000 in a paragraph of 10000
        // characters starting at 0, only 3976 to 6024 is examined. A word reaching beyond it is
        // cut there.
        const int from = std::max(first, p - Context), to = std::min(last, p + Context);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, m.mid(from, to - from));
        finder.setPosition(p - from);
        int start = finder.isAtBoundary() ? p - from : int(finder.toPreviousBoundary());
        // The search backwards may have moved the finder, so it is put back before looking
        // forwards.
        finder.setPosition(p - from);
        int end = int(finder.toNextBoundary());
        if (start < 0)
            start = 0;
        if (end < 0)
            end = to - from;
        if (p == last && last > first) // at the end: the word before
            return around(p - 1, type);
        return {from + start, from + end};
    }
    default: // sentences, lines and paragraphs: the paragraph with its break
        // The 2 takes in the CR LF; the last paragraph has none, so the text's length is the
        // limit.
        return {first, std::min(m.length(), last + 2)};
    }
}

// Qt's defaults would copy the whole text for each call; these look at the
// offset's paragraph only.
QString Accessible::textAtOffset(int at, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    const int length = characterCount();
    if (type == QAccessible::NoBoundary) {
        *start = 0;
        *end = length;
        return text(QAccessible::Value);
    }
    const auto [from, to] = around(pos(std::clamp(at, 0, length)), type);
    *start = offset(from);
    *end = offset(to);
    return accessibleText(model().mid(from, to - from));
}

QString Accessible::textBeforeOffset(int at, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    int s = 0, e = 0;
    textAtOffset(at, type, &s, &e);
    if (s == 0 || type == QAccessible::NoBoundary) {
        *start = *end = 0;
        return QString();
    }
    // Offset s - 1 is the last character before the current piece. For words in "ab cd" at offset
    // 3, s is 3 and the result is the space, 2 to 3.
    return textAtOffset(s - 1, type, start, end);
}

QString Accessible::textAfterOffset(int at, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    int s = 0, e = 0;
    textAtOffset(at, type, &s, &e);
    const int length = characterCount();
    if (e >= length || type == QAccessible::NoBoundary) {
        *start = *end = length;
        return QString();
    }
    return textAtOffset(e, type, start, end);
}

} // namespace tk::richedit
