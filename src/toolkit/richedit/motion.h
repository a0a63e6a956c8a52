#pragma once

#include <QTextLayout>

#include <utility>

namespace tk {

class TextModel;

namespace richedit {

// Where Qt's text cursor goes in a pane's text (CR LF breaks, which a move
// steps over whole): characters are grapheme clusters and words are found
// as QTextLayout finds them, looked up in a window around the position so
// that a line of megabytes costs no more than a short one.
class Motion {
public:
    explicit Motion(const TextModel &model) : m_model(model) {}

    int next(int pos, QTextLayout::CursorMode mode) const;
    int previous(int pos, QTextLayout::CursorMode mode) const;
    // Backspace takes one code point, as Qt's panes do (a break whole).
    int previousCodePoint(int pos) const;
    // The word a double click at `pos` selects (start == end: none).
    std::pair<int, int> wordAt(int pos) const;
    int startOfParagraph(int pos) const;
    int endOfParagraph(int pos) const;

    static bool isSpace(char16_t c);
    static bool isWordSeparator(char16_t c);

private:
    const TextModel &m_model;
};

} // namespace richedit
} // namespace tk
