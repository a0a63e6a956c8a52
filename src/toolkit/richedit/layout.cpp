#include "layout.h"

#include "../textmodel.h"

#include "core/platform/platform.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tk::richedit {

namespace {

constexpr qreal TabStop = 80; // pixels between tab stops, as Qt's panes have them
constexpr size_t CachedParagraphs = 4096;
constexpr int EagerLimit = 32768; // characters of a text whose rows are all counted at once

// Room for `n` items in a vector that may be megabytes long, backed by
// large pages where the system can (fewer page faults when it is filled).
void reserveLarge(std::vector<int> &v, size_t n)
{
    if (v.capacity() >= n)
        return;
    v.reserve(n + n / 8);
    pelmora::platform::adviseLargeBuffer(v.data(), qsizetype(v.capacity() * sizeof(int)));
}

QTextOption rowOption(bool wrap, bool rightToLeft)
{
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(TabStop);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    return option;
}

int heightOf(const QTextLine &line)
{
    return std::max(1, int(std::ceil(line.height())));
}

} // namespace

void RowLayout::setFont(const QFont &f)
{
    m_font = f;
    // Long paragraphs are measured character by character; rows laid out by
    // QTextLayout keep the font's kerning, as Qt's panes do.
    const QFontMetricsF fm(m_font);
    m_advances.assign(0x10000, -1.0f);
    m_pairAdvances.clear();
    m_spaceAdvance = fm.horizontalAdvance(QLatin1Char(' '));
    m_averageAdvance = std::max<qreal>(1, fm.averageCharWidth());
    // Glyphs from fallback fonts (emoji, CJK) may be wider than the font's own.
    m_widestAdvance = std::max<qreal>(1, 2 * fm.maxWidth());
    m_lineSpacing = std::max(1, int(std::ceil(fm.lineSpacing())));
    m_paras.clear();
    m_laidOut.clear();
}

qreal RowLayout::pairAdvance(char32_t u)
{
    auto it = m_pairAdvances.find(u);
    if (it == m_pairAdvances.end())
        it = m_pairAdvances.emplace(u, QFontMetricsF(m_font).horizontalAdvance(QString::fromUcs4(&u, 1))).first;
    return it->second;
}

qreal RowLayout::advance(char16_t c)
{
    float &a = m_advances[c];
    if (a < 0)
        a = QChar(c).isMark() ? 0.0f : float(QFontMetricsF(m_font).horizontalAdvance(QChar(c)));
    return a;
}

// Row starts of paragraph `p` from the row starting at `from`, appended to
// `out`, at word boundaries where one fits, else anywhere; blanks hang at
// the end of a row. `done(start)` may end the run early.
template <typename Done>
void RowLayout::measureWrap(int p, int from, std::vector<int> &out, Done done)
{
    const int len = m_model.paragraphLength(p);
    const TextModel::Pieces chars = m_model.pieces(m_model.paragraphStart(p), len);
    qreal x = 0;
    int rowStart = from, lastBreak = -1;
    for (int i = from; i < len;) {
        const char16_t c = chars[i];
        if (c == u' ') {
            x += m_spaceAdvance;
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
        if (x + w > m_width && i > rowStart && w > 0) {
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

void RowLayout::exactWrap(int p, Para &para) const
{
    QTextLayout layout(m_model.mid(m_model.paragraphStart(p), m_model.paragraphLength(p)), m_font);
    layout.setTextOption(rowOption(true, rightToLeft(p)));
    para.starts.clear();
    para.heights.clear();
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(m_width);
        para.starts.push_back(line.textStart());
        para.heights.push_back(heightOf(line));
    }
    layout.endLayout();
    if (para.starts.empty()) {
        para.starts.push_back(0);
        para.heights.push_back(0);
    }
}

RowLayout::Para RowLayout::layOut(int p)
{
    Para para;
    const int length = m_model.paragraphLength(p);
    if (length <= m_fitChars) {
        para.heights.assign(1, 0);
    } else if (length <= ExactLimit) {
        exactWrap(p, para);
    } else {
        measureWrap(p, 0, para.starts, [](int) { return false; });
        para.heights.assign(para.starts.size(), 0);
    }
    return para;
}

RowLayout::Para &RowLayout::para(int p)
{
    auto it = m_paras.find(p);
    if (it == m_paras.end()) {
        if (m_paras.size() >= CachedParagraphs)
            m_paras.clear();
        it = m_paras.emplace(p, layOut(p)).first;
    }
    // An estimate made exact moves the rows behind it only if it was off.
    const int n = int(it->second.starts.size());
    if (std::abs(m_rows[size_t(p)]) != n)
        m_prefixValid = std::min(m_prefixValid, p);
    m_rows[size_t(p)] = n;
    return it->second;
}

const std::vector<int> &RowLayout::starts(int p)
{
    static const std::vector<int> one{0};
    if (m_model.paragraphLength(p) <= m_fitChars)
        return one;
    return para(p).starts;
}

// Rows of a paragraph not laid out yet: exact where that is cheap.
int RowLayout::rowsFor(int p, bool exact)
{
    const int length = m_model.paragraphLength(p);
    if (length <= m_fitChars)
        return 1;
    if (exact)
        return int(para(p).starts.size());
    return -std::max(1, (length + m_charsPerRow - 1) / m_charsPerRow);
}

void RowLayout::relayoutAll(qreal width, bool exact)
{
    m_width = std::max<qreal>(1, width);
    m_fitChars = std::max(1, int(m_width / m_widestAdvance));
    m_charsPerRow = std::max(1, int(m_width / m_averageAdvance));
    m_allWrapped = exact;
    m_paras.clear();
    m_laidOut.clear();
    const int n = m_model.paragraphCount();
    reserveLarge(m_rows, size_t(n));
    reserveLarge(m_prefix, size_t(n) + 1);
    m_rows.assign(size_t(n), 1);
    m_prefix.resize(size_t(n) + 1);
    m_prefixValid = 0;
    // A short text is counted exactly now (its scroll bar must not come and
    // go with estimates); a longer one that is to be exact gets estimates
    // first, so a resize stays quick, and is counted when that is asked for.
    const bool now = exact && m_model.length() <= EagerLimit;
    for (int p = 0; p < n; ++p)
        m_rows[size_t(p)] = rowsFor(p, now);
    m_exactPending = exact && !now;
}

void RowLayout::makeExact()
{
    if (!m_exactPending)
        return;
    m_exactPending = false;
    const int n = int(m_rows.size());
    for (int p = 0; p < n; ++p) {
        if (m_rows[size_t(p)] >= 0)
            continue;
        const auto it = m_paras.find(p);
        m_rows[size_t(p)] = int(it != m_paras.end() ? it->second.starts.size() : layOut(p).starts.size());
    }
    m_prefixValid = 0;
}

void RowLayout::relayout(int first, int oldCount, int newCount, int inPara, int removed, int inserted, bool exact)
{
    if (m_allWrapped != exact) {
        relayoutAll(m_width, exact);
        return;
    }
    m_laidOut.clear();
    Para kept;
    bool incremental = false;
    if (oldCount == 1 && newCount == 1) {
        auto it = m_paras.find(first);
        if (it != m_paras.end() && m_model.paragraphLength(first) - inserted + removed > ExactLimit) {
            kept = std::move(it->second);
            incremental = true;
        }
    }
    if (oldCount != newCount) {
        std::unordered_map<int, Para> moved;
        for (auto &[p, s] : m_paras) {
            if (p < first)
                moved.emplace(p, std::move(s));
            else if (p >= first + oldCount)
                moved.emplace(p + newCount - oldCount, std::move(s));
        }
        m_paras = std::move(moved);
    } else {
        for (int p = first; p < first + oldCount; ++p)
            m_paras.erase(p);
    }
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + first + oldCount);
    m_rows.insert(m_rows.begin() + first, size_t(newCount), 1);
    m_prefix.resize(m_rows.size() + 1);
    m_prefixValid = std::min(m_prefixValid, first);

    if (incremental && m_model.paragraphLength(first) > ExactLimit) {
        // Wrap again from the row before the edit up to the first row that
        // starts where it did (moved by the edit).
        const std::vector<int> &old = kept.starts;
        const int delta = inserted - removed;
        const int row = int(std::upper_bound(old.begin(), old.end(), inPara) - old.begin()) - 1;
        const int restart = std::max(0, row - 1);
        Para s;
        s.starts.assign(old.begin(), old.begin() + restart + 1);
        size_t tail = old.size();
        measureWrap(first, old[size_t(restart)], s.starts, [&](int at) {
            if (at <= inPara + inserted)
                return false;
            const int was = at - delta;
            const auto j = std::lower_bound(old.begin(), old.end(), was);
            if (j == old.end() || *j != was || was <= inPara + removed)
                return false;
            tail = size_t(j - old.begin()) + 1;
            return true;
        });
        for (size_t j = tail; j < old.size(); ++j)
            s.starts.push_back(old[j] + delta);
        // Heights of the rows kept stay; the others are measured again.
        s.heights.assign(s.starts.size(), 0);
        for (size_t j = 0; j < size_t(restart) && j < kept.heights.size(); ++j)
            s.heights[j] = kept.heights[j];
        m_rows[size_t(first)] = int(s.starts.size());
        m_paras[first] = std::move(s);
    } else {
        // A few paragraphs, as typed or pasted, are laid out now; a large
        // insertion exactly only when the whole text is.
        const bool now = exact || newCount <= 16;
        for (int p = first; p < first + newCount; ++p)
            m_rows[size_t(p)] = rowsFor(p, now);
    }
}

int RowLayout::rowsBefore(int p)
{
    if (m_prefixValid < p) {
        int sum = m_prefix[size_t(m_prefixValid)];
        for (int i = m_prefixValid; i < p; ++i) {
            sum += std::abs(m_rows[size_t(i)]);
            m_prefix[size_t(i) + 1] = sum;
        }
        m_prefixValid = p;
    }
    return m_prefix[size_t(p)];
}

std::pair<int, int> RowLayout::rowAt(int row)
{
    const int n = int(m_rows.size());
    rowsBefore(n);
    row = std::clamp(row, 0, std::max(0, m_prefix[size_t(n)] - 1));
    const int p = int(std::upper_bound(m_prefix.begin(), m_prefix.begin() + n, row) - m_prefix.begin()) - 1;
    return {p, std::min(row - m_prefix[size_t(p)], rowCount(p) - 1)};
}

RowLayout::Row RowLayout::rowOf(int pos)
{
    const int p = m_model.paragraphOf(pos);
    const int base = m_model.paragraphStart(p);
    const std::vector<int> &s = starts(p);
    const int r = int(std::upper_bound(s.begin(), s.end(), pos - base) - s.begin()) - 1;
    return rowSpan(p, r);
}

RowLayout::Row RowLayout::rowSpan(int p, int r)
{
    const std::vector<int> &s = starts(p);
    r = std::clamp(r, 0, int(s.size()) - 1);
    const int base = m_model.paragraphStart(p);
    const int end = size_t(r) + 1 < s.size() ? s[size_t(r) + 1] : m_model.paragraphLength(p);
    return {p, r, base + s[size_t(r)], base + end};
}

std::pair<int, int> RowLayout::stepRows(int p, int r, int k)
{
    const int n = int(m_rows.size());
    while (k > 0) {
        const int left = rowsIn(p) - 1 - r;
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
        r += rowsIn(p);
    }
    return {p, r};
}

int RowLayout::rowHeight(int p, int r)
{
    Para &entry = para(p);
    r = std::clamp(r, 0, int(entry.starts.size()) - 1);
    if (entry.heights.size() != entry.starts.size())
        entry.heights.assign(entry.starts.size(), 0);
    if (entry.heights[size_t(r)] > 0)
        return entry.heights[size_t(r)];
    const Line l = lineOf(rowSpan(p, r));
    const int h = l.line.isValid() ? heightOf(l.line) : m_lineSpacing;
    if (l.preeditAt < 0) // the input method's text is not kept
        entry.heights[size_t(r)] = h;
    return h;
}

// The direction of the first strong character outside isolates, as Qt
// finds a paragraph's.
bool RowLayout::rightToLeft(int p) const
{
    const int n = std::min(m_model.paragraphLength(p), ExactLimit);
    const TextModel::Pieces chars = m_model.pieces(m_model.paragraphStart(p), n);
    int isolates = 0;
    for (int i = 0; i < n; ++i) {
        char32_t c = chars[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(chars[i + 1]))
            c = QChar::surrogateToUcs4(char16_t(c), chars[++i]);
        switch (QChar::direction(c)) {
        case QChar::DirRLI: case QChar::DirLRI: case QChar::DirFSI:
            ++isolates;
            break;
        case QChar::DirPDI:
            isolates = std::max(0, isolates - 1);
            break;
        case QChar::DirL:
            if (isolates == 0)
                return false;
            break;
        case QChar::DirR: case QChar::DirAL:
            if (isolates == 0)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

void RowLayout::setPreedit(const QString &text, int pos)
{
    if (text == m_preedit && pos == m_preeditPos)
        return;
    // The rows it was and is shown in are measured again.
    for (int at : {m_preeditPos, pos}) {
        if (at < 0 || at > m_model.length())
            continue;
        const auto it = m_paras.find(m_model.paragraphOf(m_model.snap(at)));
        if (it != m_paras.end())
            std::fill(it->second.heights.begin(), it->second.heights.end(), 0);
    }
    m_preedit = text;
    m_preeditPos = text.isEmpty() ? -1 : pos;
    m_laidOut.clear();
}

// One line of `text` at the width, so that the blanks it ends with hang
// (not counted in its width) as in Qt's lines; a row measured character by
// character that comes out too wide is laid out unwrapped.
void RowLayout::layOutLine(QTextLayout &layout, const QString &text, bool rtl, bool wrap) const
{
    layout.setText(text);
    layout.setFont(m_font);
    layout.setCacheEnabled(true);
    for (const bool wrapped : {wrap, false}) {
        layout.setTextOption(rowOption(wrapped, rtl));
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(m_width);
            line.setPosition(QPointF(0, 0));
        }
        const bool whole = !line.isValid() || line.textLength() >= text.size();
        layout.endLayout();
        if (whole)
            break;
    }
}

RowLayout::Line RowLayout::lineOf(const Row &row)
{
    const int start = m_model.paragraphStart(row.para);
    const int length = m_model.paragraphLength(row.para);
    const bool preeditHere = !m_preedit.isEmpty() && m_preeditPos >= start && m_preeditPos <= start + length;
    // A short paragraph whole, unless the input method's text would wrap it
    // anew; else the row alone.
    const bool whole = length <= ExactLimit && !preeditHere;
    const qint64 key = whole ? qint64(row.para) << 32 | 0xffffffffLL : qint64(row.para) << 32 | row.row;
    const int base = whole ? start : row.start;
    int preeditAt = preeditHere && m_preeditPos >= row.start && m_preeditPos <= row.end ? m_preeditPos - base : -1;
    auto it = m_laidOut.find(key);
    if (it == m_laidOut.end()) {
        if (m_laidOut.size() >= 64)
            m_laidOut.clear();
        auto layout = std::make_unique<QTextLayout>();
        const bool rtl = rightToLeft(row.para);
        if (whole) {
            layout->setText(m_model.mid(start, length));
            layout->setFont(m_font);
            layout->setCacheEnabled(true);
            QTextOption option = rowOption(true, rtl);
            layout->setTextOption(option);
            layout->beginLayout();
            qreal y = 0;
            for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
                line.setLeadingIncluded(true);
                line.setLineWidth(m_width);
                line.setPosition(QPointF(0, y));
                y += line.height();
            }
            layout->endLayout();
        } else {
            QString text = m_model.mid(row.start, row.end - row.start);
            if (preeditAt >= 0)
                text.insert(preeditAt, m_preedit);
            layOutLine(*layout, text, rtl, true);
        }
        it = m_laidOut.emplace(key, std::move(layout)).first;
    }
    const QTextLayout *layout = it->second.get();
    const int index = whole ? std::min(row.row, layout->lineCount() - 1) : 0;
    return {layout, layout->lineAt(index), base, preeditAt};
}

int RowLayout::layoutPos(const Line &line, int pos) const
{
    const int at = pos - line.base;
    return line.preeditAt >= 0 && at > line.preeditAt ? at + int(m_preedit.size()) : at;
}

qreal RowLayout::xOf(const Row &row, int pos)
{
    const Line l = lineOf(row);
    return l.line.isValid() ? l.line.cursorToX(layoutPos(l, pos)) : 0;
}

int RowLayout::posAtX(const Row &row, qreal x)
{
    const Line l = lineOf(row);
    if (!l.line.isValid())
        return row.start;
    int at = l.line.xToCursor(x);
    if (l.preeditAt >= 0 && at > l.preeditAt)
        at = std::max(l.preeditAt, at - int(m_preedit.size()));
    // Right of a row that wraps on, the caret stays in front of the
    // character it wrapped at, as Qt has it (a paragraph's own layout does
    // that itself).
    const int length = row.end - row.start;
    const bool alone = l.base == row.start && l.layout->lineCount() == 1;
    if (alone && at >= length && length > 0 && !isLastRow(row)) {
        const QString &text = l.layout->text();
        if (QChar(text.at(text.size() - 1)).isSpace() || x >= l.line.naturalTextRect().right())
            at = l.layout->previousCursorPosition(int(text.size()));
    }
    // A paragraph's own layout may answer a place in the row before, as Qt's does.
    if (!alone)
        return std::clamp(l.base + at, l.base, l.base + m_model.paragraphLength(row.para));
    return std::clamp(l.base + at, row.start, row.end);
}

} // namespace tk::richedit
