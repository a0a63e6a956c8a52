#pragma once

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmora {

// The worker threads of a run, shared by every part of it that works in
// parallel (the inputs, a large text's segments, the decoding ahead), so a
// run never holds more than its workers and the caller's thread. Work comes
// as jobs that hand out units one at a time; a unit never waits for
// another, and a job's caller that waits for its units may run them itself,
// so every unit claimed is run.
class Executor {
public:
    class Job {
    public:
        virtual ~Job() = default;
        // Claims one unit and runs it; false when none may be claimed now.
        virtual bool runOne() = 0;
    };

private:
    struct Entry {
        Job *job;
        int running = 0; // units in progress
    };

public:

    // Lends the workers to a job while it lives; the newest job is served
    // first (it is the one a waiting caller needs). The job must outlive it.
    class Lend {
    public:
        Lend(Executor &executor, Job &job);
        ~Lend();
        Lend(const Lend &) = delete;
        Lend &operator=(const Lend &) = delete;

    private:
        Executor &m_executor;
        std::list<Entry>::iterator m_entry;
    };

    // The workers start when the first job is lent them: a run that never
    // needs them starts none.
    explicit Executor(int workers);
    ~Executor();
    Executor(const Executor &) = delete;
    Executor &operator=(const Executor &) = delete;

    int workers() const { return m_workers; }
    // A job has `units` more units to claim: wakes as many idle workers.
    void wake(int units = 1);

private:
    void startWorkers();
    void stop();
    void work();

    const int m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_left; // a job's last unit in progress ended
    std::list<Entry> m_jobs; // newest first
    unsigned long long m_generation = 0;
    int m_idle = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace pelmora
