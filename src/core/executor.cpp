#include "executor.h"

#include <algorithm>

namespace pelmora {

Executor::Executor(int workers) : m_workers(std::max(0, workers)) {}

void Executor::startWorkers()
{
    if (!m_threads.empty() || m_workers == 0)
        return;
    try {
        for (int i = 0; i < m_workers; ++i)
            m_threads.emplace_back([this] { work(); });
    } catch (...) { // a thread the system would not start: the others end first
        stop();
        throw;
    }
}

Executor::~Executor()
{
    stop();
}

void Executor::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        if (t.joinable())
            t.join();
}

void Executor::wake(int units)
{
    std::lock_guard lock(m_mutex);
    ++m_generation; // a worker looking for work looks again
    // Each idle worker woken takes a unit, or looks and sleeps again:
    // waking more than the units costs every one a switch for nothing.
    if (units >= m_idle) {
        m_wake.notify_all();
    } else {
        for (int i = 0; i < units; ++i)
            m_wake.notify_one();
    }
}

void Executor::work()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const unsigned long long seen = m_generation;
        bool ran = false;
        // An entry in use is not removed, so `it` stays valid unlocked.
        for (auto it = m_jobs.begin(); it != m_jobs.end() && !ran;) {
            ++it->running;
            lock.unlock();
            ran = it->job->runOne();
            lock.lock();
            if (--it->running == 0)
                m_left.notify_all();
            ++it;
        }
        if (!ran) {
            ++m_idle;
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            --m_idle;
        }
    }
}

Executor::Lend::Lend(Executor &executor, Job &job) : m_executor(executor)
{
    executor.startWorkers();
    {
        std::lock_guard lock(executor.m_mutex);
        m_entry = executor.m_jobs.insert(executor.m_jobs.begin(), Entry{&job});
    }
    executor.wake(executor.m_workers);
}

Executor::Lend::~Lend()
{
    std::unique_lock lock(m_executor.m_mutex);
    m_executor.m_left.wait(lock, [&] { return m_entry->running == 0; });
    m_executor.m_jobs.erase(m_entry);
}

} // namespace pelmora
