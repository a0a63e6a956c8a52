#include "textmodel.h"

#include "core/platform/platform.h"
#include "core/simd.h"

#include <algorithm>
#include <cstring>

namespace tk {

namespace {

constexpr char16_t ParagraphSeparator = 0x2029, FrameStart = 0xFDD0, FrameEnd = 0xFDD1;

// Calls onBreak(at, length) for every break of `text`, in order: `at` is
// where it starts, `length` 2 for CR LF, else 1.
template <typename F>
void forEachBreak(QStringView text, F onBreak)
{
    const char16_t *p = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    qsizetype done = 0; // everything before this is reported
    const auto at = [&](qsizetype k) {
        if (k < done)
            return; // the LF of a CR LF already reported
        const char16_t c = p[k];
        if (c == u'\r' && k + 1 < size && p[k + 1] == u'\n') {
            onBreak(k, 2);
            done = k + 2;
        } else if (TextModel::isBreak(c)) {
            onBreak(k, 1);
            done = k + 1;
        }
    };
#ifdef PELMORA_SSE2
    // Sixteen characters at a time; only controls up to U+000D, the
    // separator and the frame marks (a superset of the breaks) are looked at
    // one by one.
    const __m128i low = _mm_set1_epi16(0x0D), zero = _mm_setzero_si128();
    const __m128i separator = _mm_set1_epi16(short(ParagraphSeparator)), frame = _mm_set1_epi16(short(FrameEnd));
    const __m128i one = _mm_set1_epi16(1);
    const auto candidates = [&](__m128i v) {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(v, low), zero), _mm_cmpeq_epi16(v, separator)),
                            _mm_cmpeq_epi16(_mm_or_si128(v, one), frame));
    };
    for (; i + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 8));
        for (auto mask = quint32(_mm_movemask_epi8(_mm_packs_epi16(candidates(a), candidates(b)))); mask;
             mask &= mask - 1)
            at(i + pelmora::simd::lowestBit(mask));
    }
#endif
    for (; i < size; ++i)
        at(i);
}

} // namespace

bool TextModel::isBreak(char16_t c)
{
    return c == u'\r' || c == u'\n' || c == ParagraphSeparator || c == FrameStart || c == FrameEnd;
}

TextModel::Scan TextModel::scan(QStringView text)
{
    Scan s;
    qint64 added = 0;
    forEachBreak(text, [&](qsizetype, int length) {
        ++s.breaks;
        added += 2 - length;
    });
    s.normalizedLength = text.size() + added;
    s.onlyCrLf = added == 0;
    return s;
}

QString TextModel::normalized(QStringView text)
{
    const Scan s = scan(text);
    if (s.onlyCrLf)
        return text.toString();
    QString out(qsizetype(s.normalizedLength), Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    const char16_t *p = text.utf16();
    qsizetype done = 0;
    forEachBreak(text, [&](qsizetype at, int length) {
        o = std::copy(p + done, p + at, o);
        *o++ = u'\r';
        *o++ = u'\n';
        done = at + length;
    });
    std::copy(p + done, p + text.size(), o);
    return out;
}

void TextModel::setText(const QString &text)
{
    // One pass for a text with CR LF breaks only, the usual case. Room for
    // a paragraph per 40 characters, in large pages where that is a lot.
    std::vector<int> starts;
    starts.reserve(size_t(text.size() / 40) + 16);
    pelmora::platform::adviseLargeBuffer(starts.data(), qsizetype(starts.capacity() * sizeof(int)));
    starts.push_back(0);
    bool onlyCrLf = true;
    forEachBreak(text, [&](qsizetype at, int length) {
        starts.push_back(int(at + length));
        onlyCrLf = onlyCrLf && length == 2;
    });
    m_buf = onlyCrLf ? text : normalized(text);
    if (!onlyCrLf) {
        starts.assign(1, 0);
        forEachBreak(m_buf, [&](qsizetype at, int) { starts.push_back(int(at + 2)); });
    }
    m_gap = int(m_buf.size());
    m_gapLength = 0;
    m_starts = std::move(starts);
}

QString TextModel::text() const
{
    if (m_gapLength > 0) {
        moveGap(length());
        m_buf.truncate(length()); // keeps the allocation for the next gap
        m_gapLength = 0;
    }
    return m_buf;
}

QString TextModel::mid(int pos, int n) const
{
    pos = std::clamp(pos, 0, length());
    n = std::clamp(n, 0, length() - pos);
    const Pieces p = pieces(pos, n);
    QString out(n, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    std::copy(p.first, p.first + p.firstSize, o);
    std::copy(p.second, p.second + (n - p.firstSize), o + p.firstSize);
    return out;
}

int TextModel::snap(int pos) const
{
    pos = std::clamp(pos, 0, length());
    if (pos > 0 && pos < length() && at(pos) == u'\n' && at(pos - 1) == u'\r')
        --pos;
    return pos;
}

TextModel::Pieces TextModel::pieces(int pos, int n) const
{
    const char16_t *b = reinterpret_cast<const char16_t *>(m_buf.utf16());
    if (pos + n <= m_gap)
        return {b + pos, n, nullptr};
    if (pos >= m_gap)
        return {b + pos + m_gapLength, n, nullptr};
    return {b + pos, m_gap - pos, b + m_gap + m_gapLength};
}

void TextModel::moveGap(int pos) const
{
    if (pos == m_gap || m_gapLength == 0) {
        m_gap = pos;
        return;
    }
    char16_t *b = reinterpret_cast<char16_t *>(m_buf.data()); // detaches if shared
    if (pos < m_gap)
        std::memmove(b + pos + m_gapLength, b + pos, size_t(m_gap - pos) * 2);
    else
        std::memmove(b + m_gap, b + m_gap + m_gapLength, size_t(pos - m_gap) * 2);
    m_gap = pos;
}

void TextModel::reserve(int pos, qint64 n)
{
    if (m_gapLength >= n && m_buf.isDetached()) {
        moveGap(pos);
        return;
    }
    // Room to spare, so that typing does not move the whole text each time.
    const int len = length();
    const qint64 spare = std::clamp<qint64>(len / 16, 4096, 8 << 20);
    const qint64 size = qint64(len) + std::max<qint64>(n, 0) + spare;
    if (m_buf.isDetached()) {
        // Grown where it lies (a large buffer is not copied), then the
        // text behind the gap goes to the new end.
        moveGap(pos);
        const int after = len - pos;
        const qsizetype oldSize = m_buf.size();
        m_buf.resize(qsizetype(size));
        char16_t *b = reinterpret_cast<char16_t *>(m_buf.data());
        std::memmove(b + size - after, b + oldSize - after, size_t(after) * 2);
        m_gapLength = int(size - len);
        return;
    }
    QString grown(qsizetype(size), Qt::Uninitialized);
    pelmora::platform::adviseLargeBuffer(grown.data(), grown.size() * 2);
    char16_t *g = reinterpret_cast<char16_t *>(grown.data());
    const auto copy = [](const Pieces &p, int count, char16_t *to) {
        std::copy(p.first, p.first + p.firstSize, to);
        std::copy(p.second, p.second + (count - p.firstSize), to + p.firstSize);
    };
    const int after = len - pos;
    copy(pieces(0, pos), pos, g);
    copy(pieces(pos, after), after, g + size - after);
    m_buf = grown;
    m_gap = pos;
    m_gapLength = int(size - len);
}

int TextModel::replace(int pos, int removed, QStringView inserted)
{
    // One pass finds the breaks; only a text with other breaks than CR LF
    // is copied (made CR LF) and passed again.
    std::vector<int> added;
    bool onlyCrLf = true;
    forEachBreak(inserted, [&](qsizetype at, int length) {
        added.push_back(pos + int(at) + length);
        onlyCrLf = onlyCrLf && length == 2;
    });
    QString fixed;
    if (!onlyCrLf) {
        fixed = normalized(inserted);
        inserted = fixed;
        added.clear();
        forEachBreak(inserted, [&](qsizetype at, int) { added.push_back(pos + int(at) + 2); });
    }
    reserve(pos, qint64(inserted.size()) - removed);
    // The removed text follows the gap: the gap takes it in.
    m_gapLength += removed;
    char16_t *b = reinterpret_cast<char16_t *>(m_buf.data());
    std::copy(inserted.utf16(), inserted.utf16() + inserted.size(), b + m_gap);
    m_gap += int(inserted.size());
    m_gapLength -= int(inserted.size());

    // Paragraphs starting inside the removed text (behind a removed break)
    // go; those behind it move; the inserted breaks add their own.
    auto first = std::upper_bound(m_starts.begin(), m_starts.end(), pos);
    auto last = std::upper_bound(first, m_starts.end(), pos + removed);
    first = m_starts.erase(first, last);
    const int delta = int(inserted.size()) - removed;
    if (delta != 0)
        for (auto it = first; it != m_starts.end(); ++it)
            *it += delta;
    m_starts.insert(first, added.begin(), added.end());
    return int(inserted.size());
}

void TextModel::append(QStringView text)
{
    const int pos = length();
    const size_t before = m_starts.size();
    bool onlyCrLf = true;
    forEachBreak(text, [&](qsizetype at, int length) {
        m_starts.push_back(pos + int(at) + length);
        onlyCrLf = onlyCrLf && length == 2;
    });
    if (!onlyCrLf) {
        m_starts.resize(before);
        replace(pos, 0, text);
        return;
    }
    reserve(pos, text.size());
    char16_t *b = reinterpret_cast<char16_t *>(m_buf.data());
    std::copy(text.utf16(), text.utf16() + text.size(), b + m_gap);
    m_gap += int(text.size());
    m_gapLength -= int(text.size());
}

int TextModel::paragraphOf(int pos) const
{
    return int(std::upper_bound(m_starts.begin(), m_starts.end(), pos) - m_starts.begin()) - 1;
}

} // namespace tk
