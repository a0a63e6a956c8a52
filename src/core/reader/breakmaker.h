#pragma once

#include "buffers.h"

#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace pelmora {

// Turns every lone CR and lone LF of a text seen window by window into CR LF,
// for markers that hold a line break (they match a half break as in the
// window's text). Remembers where units were put in, so that positions map
// back to the file.
template <typename Unit>
class BreakMaker {
public:
    // Appends the converted `in` to `out`; `final` at the end of the text. A
    // CR at the end of `in` waits for the next unit.
    void convert(const Unit *in, qsizetype n, Units<Unit> &out, bool final)
    {
        for (qsizetype i = 0; i < n; ++i) {
            const Unit u = in[i];
            if (m_pendingCr) {
                m_pendingCr = false;
                push(out, Unit('\r'));
                if (u != Unit('\n'))
                    insert(out, Unit('\n'));
            }
            if (u == Unit('\r')) {
                m_pendingCr = true;
            } else if (u == Unit('\n') && m_last != Unit('\r')) {
                insert(out, Unit('\r'));
                push(out, u);
            } else {
                push(out, u);
            }
        }
        if (final && m_pendingCr) {
            m_pendingCr = false;
            push(out, Unit('\r'));
            insert(out, Unit('\n'));
        }
    }
    // Units put in before `pos` of the converted text.
    qint64 insertedBefore(qint64 pos) const
    {
        if (pos == m_pinned)
            return m_pinnedCount;
        return m_dropped + (at(pos) - m_inserted.begin());
    }
    // Keeps the answers for `pos` (the start of a snippet still open) past
    // forget().
    void pin(qint64 pos)
    {
        if (pos != m_pinned) {
            m_pinnedCount = insertedBefore(pos);
            m_pinnedUnit = madeAt(pos);
            m_pinned = pos;
        }
    }
    bool isInserted(qint64 pos) const { return madeAt(pos) != 0; }
    // The unit put in at `pos` (CR before a lone LF, LF behind a lone CR), or 0.
    Unit madeAt(qint64 pos) const
    {
        if (pos == m_pinned)
            return m_pinnedUnit;
        const auto it = at(pos);
        return it != m_inserted.end() && *it >> 1 == pos ? Unit(*it & 1 ? '\n' : '\r') : Unit(0);
    }
    // Forgets the insertions before `pos`, which no snippet will ask for.
    void forget(qint64 pos)
    {
        const auto end = at(pos);
        m_dropped += end - m_inserted.begin();
        m_inserted.erase(m_inserted.begin(), end);
    }

private:
    void push(Units<Unit> &out, Unit u)
    {
        out.push_back(u);
        m_last = u;
        ++m_pos;
    }
    void insert(Units<Unit> &out, Unit u)
    {
        m_inserted.push_back(2 * m_pos + (u == Unit('\n')));
        push(out, u);
    }
    // The first insertion at or behind `pos`.
    std::vector<qint64>::const_iterator at(qint64 pos) const
    {
        return std::lower_bound(m_inserted.begin(), m_inserted.end(), 2 * pos);
    }

    std::vector<qint64> m_inserted; // the units put in: twice the position, +1 for an LF
    qint64 m_dropped = 0;
    qint64 m_pinned = -1;
    qint64 m_pinnedCount = 0;
    Unit m_pinnedUnit = 0;
    qint64 m_pos = 0;
    Unit m_last = 0;
    bool m_pendingCr = false;
};

} // namespace pelmora
