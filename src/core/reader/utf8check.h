#pragma once

#include "core/textfile.h"
#include "core/utf8.h"

#include <QByteArrayView>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace pelmora {

// Strict UTF-8 validation of a text seen block by block: a sequence cut by
// the end of a block is checked with the next one.
class Utf8Check {
public:
    void feed(const char *data, qint64 n)
    {
        if (!m_valid || n == 0)
            return;
        const uchar *p = reinterpret_cast<const uchar *>(data);
        qint64 from = 0;
        if (m_carried > 0) {
            // Complete the cut sequence from the front of this block.
            const int need = utf8::sequenceLength(m_carry[0]) - m_carried;
            const int take = int(std::min<qint64>(std::max(need, 0), n));
            std::memcpy(m_carry + m_carried, p, size_t(take));
            m_carried += take;
            from = take;
            if (m_carried < utf8::sequenceLength(m_carry[0]) && from == n)
                return; // still cut: a block of one or two bytes
            m_valid = isValidUtf8(QByteArrayView(reinterpret_cast<const char *>(m_carry), m_carried));
            m_carried = 0;
            if (!m_valid)
                return;
        }
        // Hold back a sequence that the block's end cuts off.
        qint64 cut = n;
        for (qint64 i = n - 1; i >= std::max(from, n - 3); --i) {
            if ((p[i] & 0xC0) == 0x80)
                continue;
            if (p[i] >= 0xC0 && i + utf8::sequenceLength(p[i]) > n)
                cut = i;
            break;
        }
        m_valid = isValidUtf8(QByteArrayView(data + from, cut - from));
        m_carried = int(n - cut);
        std::memcpy(m_carry, p + cut, size_t(m_carried));
    }
    bool valid() const
    {
        return m_valid && (m_carried == 0 || isValidUtf8(QByteArrayView(reinterpret_cast<const char *>(m_carry), m_carried)));
    }

private:

    bool m_valid = true;
    uchar m_carry[4] = {};
    int m_carried = 0;
};

// Whether the sequences that begin in the segment [a, b) are valid UTF-8,
// from its bytes read in pieces, front to back: the continuation bytes at a
// are the segment before's, and a sequence that begins before b may run
// past it.
class SegmentCheck {
public:
    SegmentCheck(qint64 a, qint64 b) : m_a(a), m_b(b), m_from(a), m_to(b) {}

    // The bytes [lo, hi) of the text at `p`, right behind the piece before:
    // the first holds the three before a, and `last` the three behind b
    // unless the text ends at hi.
    void feed(const uchar *p, qint64 lo, qint64 hi, bool last)
    {
        const auto at = [&](qint64 i) { return p[i - lo]; };
        if (m_first) {
            m_first = false;
            for (qint64 j = m_a - 1; j >= lo; --j)
                if ((at(j) & 0xC0) != 0x80) {
                    m_from = std::max(m_a, j + utf8::sequenceLength(at(j)));
                    break;
                }
        }
        if (last) {
            m_to = std::min(m_b, hi);
            for (qint64 j = m_to - 1; j >= std::max({m_from, m_to - 3, lo}); --j)
                if ((at(j) & 0xC0) != 0x80) {
                    if (j + utf8::sequenceLength(at(j)) > hi)
                        m_cut = true; // cut off by the end
                    else
                        m_to = std::max(m_to, j + utf8::sequenceLength(at(j)));
                    break;
                }
            m_done = true;
        }
        const qint64 from = std::max(lo, m_from);
        const qint64 to = std::min(hi, m_to);
        if (from < to)
            m_check.feed(reinterpret_cast<const char *>(p + (from - lo)), to - from);
    }
    bool done() const { return m_done; }
    bool valid() const { return !m_cut && m_check.valid(); }

private:
    const qint64 m_a;
    const qint64 m_b;
    qint64 m_from;
    qint64 m_to;
    bool m_first = true;
    bool m_done = false;
    bool m_cut = false;
    Utf8Check m_check;
};

// UTF-16 units of valid UTF-8.
inline qint64 utf16Units(const uchar *p, qint64 n)
{
    qint64 units = 0;
    for (qint64 i = 0; i < n; ++i)
        units += ((p[i] & 0xC0) != 0x80) + (p[i] >= 0xF0);
    return units;
}

} // namespace pelmora
