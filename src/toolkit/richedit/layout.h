#pragma once

#include <QFont>
#include <QString>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QTextLayout>

namespace tk {

class TextModel;

namespace richedit {

// The rows a pane's paragraphs wrap into at a width, and their heights.
//
// A paragraph of at most ExactLimit characters is wrapped by QTextLayout
// itself (shaping, bidirectional text and fallback fonts as Qt's own panes
// have them); a longer one by measuring its characters one by one, so that
// a minified line of megabytes is rewrapped from the row of an edit on. Row
// counts of paragraphs not yet shown are estimates, until makeExact() on a
// text counted exactly (allWrapped()); a row's height is measured from the
// fonts its text takes, the first time it is needed.
class RowLayout {
public:
    static constexpr int ExactLimit = 8192;

    explicit RowLayout(const TextModel &model) : m_model(model) {}

    void setFont(const QFont &font);
    const QFont &font() const { return m_font; }
    int lineSpacing() const { return m_lineSpacing; }

    // Everything anew at `width`; row counts exact for every paragraph when
    // `exact`, else estimated for long paragraphs until they are shown.
    void relayoutAll(qreal width, bool exact);
    qreal width() const { return m_width; }
    bool allWrapped() const { return m_allWrapped; }
    // Every row count exact, where the text is counted exactly (the first
    // call after a change of width lays the paragraphs out).
    void makeExact();
    // After an edit at `inPara` into paragraph `first` that replaced
    // `oldCount` paragraphs by `newCount`, removing `removed` characters and
    // inserting `inserted`; `exact` as for relayoutAll().
    void relayout(int first, int oldCount, int newCount, int inPara, int removed, int inserted, bool exact);

    // --- Rows ------------------------------------------------------------
    struct Row {
        int para, row, start, end; // end: behind the row's last character
    };
    int rowsBefore(int p);
    int totalRows() { return rowsBefore(int(m_rows.size())); }
    // Rows of paragraph `p`, laid out now if need be.
    int rowsIn(int p) { return int(starts(p).size()); }
    // Paragraph and row of the `row`-th row overall.
    std::pair<int, int> rowAt(int row);
    Row rowOf(int pos);
    Row rowSpan(int p, int r);
    bool isLastRow(const Row &row) { return row.row + 1 == rowsIn(row.para); }
    // The row `k` rows after (before, if negative) row (p, r), within the text.
    std::pair<int, int> stepRows(int p, int r, int k);
    int rowHeight(int p, int r);

    // --- Inside a row ------------------------------------------------------
    // Paragraphs take the direction of their first strong character.
    bool rightToLeft(int p) const;
    // The input method's text, shown at `pos` (none while empty).
    void setPreedit(const QString &text, int pos);
    const QString &preedit() const { return m_preedit; }
    int preeditPos() const { return m_preeditPos; }
    // A row as laid out for painting and for positions inside it: a line of
    // a QTextLayout whose first character is pane position `base`. A short
    // paragraph is one layout, so that its rows take their directions from
    // the whole paragraph as in Qt's panes; a long one has one per row. The
    // layout stays valid until the next call.
    struct Line {
        const QTextLayout *layout;
        QTextLine line;
        int base;
        int preeditAt; // where the input method's text is in the layout, or -1
    };
    Line lineOf(const Row &row);
    // The layout position of pane position `pos` in `line`, past the input
    // method's text where that is in front of it.
    int layoutPos(const Line &line, int pos) const;
    // Pane positions and x inside the row's line.
    qreal xOf(const Row &row, int pos);
    int posAtX(const Row &row, qreal x);

private:
    struct Para {
        std::vector<int> starts{0};   // row starts, relative
        std::vector<int> heights;     // per row; 0 where not measured
    };
    const TextModel &m_model;
    QFont m_font;
    qreal m_width = 1;
    bool m_allWrapped = true;
    bool m_exactPending = false; // row counts still estimated where they are to be exact
    std::vector<int> m_rows;   // per paragraph; negative: an estimate
    std::vector<int> m_prefix; // rows before each paragraph, valid up to m_prefixValid
    int m_prefixValid = 0;
    std::unordered_map<int, Para> m_paras; // paragraphs laid out (a bounded cache)
    std::vector<float> m_advances;         // per BMP character, negative: not measured
    std::unordered_map<char32_t, qreal> m_pairAdvances;
    qreal m_spaceAdvance = 0, m_averageAdvance = 1, m_widestAdvance = 1;
    int m_fitChars = 1;    // a paragraph this short is one row for sure
    int m_charsPerRow = 1; // on average, for estimates
    int m_lineSpacing = 1;
    QString m_preedit;
    int m_preeditPos = -1;
    // Layouts of the paragraphs (and rows of long paragraphs) shown lately.
    std::unordered_map<qint64, std::unique_ptr<QTextLayout>> m_laidOut;

    qreal advance(char16_t c);
    qreal pairAdvance(char32_t u);
    template <typename Done>
    void measureWrap(int p, int from, std::vector<int> &out, Done done);
    void exactWrap(int p, Para &para) const;
    Para layOut(int p);
    int rowsFor(int p, bool exact);
    const std::vector<int> &starts(int p);
    Para &para(int p);
    int rowCount(int p) const { return std::abs(m_rows[size_t(p)]); }
    void layOutLine(QTextLayout &layout, const QString &text, bool rtl, bool wrap) const;
};

} // namespace richedit
} // namespace tk
