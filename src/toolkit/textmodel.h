#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace tk {

// The text of a pane: UTF-16 in one buffer with a gap where the last edit
// was, every line break the two characters CR LF, and the start of every
// paragraph (the text between two breaks). Positions count in that text, so
// they are the pane's own positions.
class TextModel {
public:
    struct Scan {
        qint64 normalizedLength = 0; // once every break is CR LF
        qint64 breaks = 0;
        bool onlyCrLf = true;        // every break is CR LF already
    };
    // CR LF, a lone CR or LF, U+2029 and the two frame marks U+FDD0 and
    // U+FDD1 all break lines.
    static bool isBreak(char16_t c);
    static Scan scan(QStringView text);
    static QString normalized(QStringView text);

    // Replaces the whole text. A text whose breaks are all CR LF is kept
    // as it is (shared, not copied).
    void setText(const QString &text);
    // The whole text; shared with the buffer until the next edit.
    QString text() const;
    int length() const { return int(m_buf.size() - m_gapLength); }
    char16_t at(int pos) const { return char16_t(m_buf.utf16()[pos < m_gap ? pos : pos + m_gapLength]); }
    QString mid(int pos, int n) const;

    // Positions clamped to the text; one between the CR and the LF of a
    // break is taken as the start of that break.
    int snap(int pos) const;

    // Replaces `removed` characters at `pos` (both snapped by the caller)
    // by `inserted` with its breaks made CR LF; returns the length put in.
    int replace(int pos, int removed, QStringView inserted);
    // Room for `n` more characters at `pos` without moving the text again.
    void reserve(int pos, qint64 n);
    // replace(length(), 0, text), quicker for many small pieces.
    void append(QStringView text);

    // --- Paragraphs -------------------------------------------------
    int paragraphCount() const { return int(m_starts.size()); }
    int paragraphStart(int p) const { return m_starts[size_t(p)]; }
    int paragraphLength(int p) const // without its break
    {
        const size_t next = size_t(p) + 1;
        return next < m_starts.size() ? m_starts[next] - 2 - m_starts[size_t(p)] : length() - m_starts[size_t(p)];
    }
    int paragraphOf(int pos) const;

    // The characters of [pos, pos + n) in at most two pieces, for scans.
    struct Pieces {
        const char16_t *first;
        qsizetype firstSize;
        const char16_t *second;
        char16_t operator[](qsizetype i) const { return i < firstSize ? first[i] : second[i - firstSize]; }
    };
    Pieces pieces(int pos, int n) const;

private:
    mutable QString m_buf;      // text before the gap, the gap, text after it
    mutable int m_gap = 0;      // where the gap starts
    mutable int m_gapLength = 0;
    std::vector<int> m_starts{0}; // start of each paragraph

    void moveGap(int pos) const;
};

} // namespace tk
