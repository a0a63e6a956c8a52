#include "motion.h"

#include "../textmodel.h"

#include <algorithm>

namespace tk::richedit {

namespace {

constexpr int Context = 1024; // characters each side of a position looked at

} // namespace

bool Motion::isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == QChar::Nbsp || c == QChar::LineSeparator;
}

bool Motion::isWordSeparator(char16_t c)
{
    switch (c) {
    case u'.': case u',': case u'?': case u'!': case u'@': case u'#': case u'$': case u':':
    case u';': case u'-': case u'<': case u'>': case u'[': case u']': case u'(': case u')':
    case u'{': case u'}': case u'=': case u'/': case u'+': case u'%': case u'&': case u'^':
    case u'*': case u'\'': case u'"': case u'`': case u'~': case u'|':
        return true;
    default:
        return false;
    }
}

int Motion::startOfParagraph(int pos) const
{
    return m_model.paragraphStart(m_model.paragraphOf(pos));
}

int Motion::endOfParagraph(int pos) const
{
    const int p = m_model.paragraphOf(pos);
    return m_model.paragraphStart(p) + m_model.paragraphLength(p);
}

int Motion::next(int pos, QTextLayout::CursorMode mode) const
{
    if (pos >= m_model.length())
        return m_model.length();
    const int end = endOfParagraph(pos);
    if (pos >= end)
        return end + 2; // over the break
    // A word may run on past the window: the scan goes on from where it stopped.
    while (true) {
        const int from = std::max(startOfParagraph(pos), pos - Context);
        const int to = std::min(end, pos + Context);
        const QTextLayout layout(m_model.mid(from, to - from));
        const int at = from + layout.nextCursorPosition(pos - from, mode);
        if (at < to || to == end || mode == QTextLayout::SkipCharacters || at == pos)
            return at;
        pos = at;
    }
}

int Motion::previous(int pos, QTextLayout::CursorMode mode) const
{
    if (pos <= 0)
        return 0;
    const int start = startOfParagraph(pos);
    if (pos <= start)
        return start - 2; // over the break
    while (true) {
        const int from = std::max(start, pos - Context);
        const int to = std::min(endOfParagraph(pos), pos + Context);
        const QTextLayout layout(m_model.mid(from, to - from));
        const int at = from + layout.previousCursorPosition(pos - from, mode);
        if (at > from || from == start || mode == QTextLayout::SkipCharacters || at == pos)
            return at;
        pos = at;
    }
}

int Motion::previousCodePoint(int pos) const
{
    if (pos <= 0)
        return 0;
    if (pos == startOfParagraph(pos))
        return pos - 2;
    if (pos >= 2 && QChar::isLowSurrogate(m_model.at(pos - 1)) && QChar::isHighSurrogate(m_model.at(pos - 2)))
        return pos - 2;
    return pos - 1;
}

std::pair<int, int> Motion::wordAt(int pos) const
{
    const int start = startOfParagraph(pos);
    const int end = endOfParagraph(pos);
    const auto stop = [&](int at) { return isSpace(m_model.at(at)) || isWordSeparator(m_model.at(at)); };
    // The start of the word: a step back by words from behind the character
    // at `pos`, except at the paragraph's start, or at its end after a blank.
    int first = pos;
    if (pos > start) {
        if (pos == end && stop(pos - 1))
            return {pos, pos};
        first = previous(pos < end ? pos + 1 : pos, QTextLayout::SkipWords);
    }
    // Its end: a run of separators, or of anything else but blanks.
    int last = first;
    if (last < end && isWordSeparator(m_model.at(last))) {
        while (last < end && isWordSeparator(m_model.at(last)))
            ++last;
    } else {
        while (last < end && !stop(last))
            ++last;
    }
    return {first, last};
}

} // namespace tk::richedit
