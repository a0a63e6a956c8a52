#include "executor.h"

namespace pelmora {

Executor::Executor(int workers)
{
    try {
        for (int i = 0; i < workers; ++i)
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
        t.join();
}

void Executor::wake()
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
    if (m_idle > 0)
        m_wake.notify_all();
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
    {
        std::lock_guard lock(executor.m_mutex);
        m_entry = executor.m_jobs.insert(executor.m_jobs.begin(), Entry{&job});
    }
    executor.wake();
}

Executor::Lend::~Lend()
{
    std::unique_lock lock(m_executor.m_mutex);
    m_executor.m_left.wait(lock, [&] { return m_entry->running == 0; });
    m_executor.m_jobs.erase(m_entry);
}

} // namespace pelmora
