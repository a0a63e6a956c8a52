#include "segmentpool.h"

#include <algorithm>

namespace pelmora {

SegmentPool::SegmentPool(Executor &executor, size_t count, Limits limits, std::function<void(size_t)> work)
    : m_executor(executor), m_count(count), m_limits(limits), m_work(std::move(work)), m_ready(count, 0),
      m_lend(executor, *this)
{
}

SegmentPool::~SegmentPool()
{
    std::lock_guard lock(m_mutex);
    m_stop = true; // no more claims; m_lend waits for those in progress
}

bool SegmentPool::claimable() const
{
    return !m_stop && m_next < m_count && m_next < m_done + m_limits.ahead && m_running < m_limits.most;
}

bool SegmentPool::runOne()
{
    size_t i;
    {
        std::lock_guard lock(m_mutex);
        if (!claimable())
            return false;
        i = m_next++;
        ++m_running;
    }
    m_work(i);
    {
        std::lock_guard lock(m_mutex);
        m_ready[i] = 1;
        --m_running;
    }
    m_segmentDone.notify_all();
    return true;
}

void SegmentPool::waitFor(size_t i, bool help)
{
    size_t freed = 0;
    {
        std::lock_guard lock(m_mutex);
        freed = i > m_done ? i - m_done : 0;
        m_done = i;
    }
    if (freed > 0)
        m_executor.wake(int(std::min<size_t>(freed, size_t(m_limits.most)))); // more segments may be claimed
    std::unique_lock lock(m_mutex);
    // A segment no worker has taken yet (they are all busy elsewhere, or
    // there are none) is run here, with those before it.
    const auto runHere = [&] { return (help || m_next <= i) && claimable(); };
    while (!m_ready[i]) {
        if (runHere()) {
            lock.unlock();
            runOne();
            lock.lock();
            continue;
        }
        m_segmentDone.wait(lock, [&] { return bool(m_ready[i]) || runHere(); });
    }
}

} // namespace pelmora
