#pragma once

#include "core/executor.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace pelmora {

// Runs `work(i)` for i in [0, count) on the executor's workers, the i in
// order of their claim, at most `most` at once; a claim may run `ahead` of
// the segment the caller's thread waits for (waitFor), which bounds what
// the segments done and not yet taken hold.
class SegmentPool final : public Executor::Job {
public:
    struct Limits {
        size_t ahead;
        int most;
    };
    SegmentPool(Executor &executor, size_t count, Limits limits, std::function<void(size_t)> work);
    ~SegmentPool() override;

    // Waits until segment i is done; then lets the claims run on past it.
    // `help`: runs segments on this thread meanwhile; it always runs those
    // up to i that no worker has taken.
    void waitFor(size_t i, bool help);

    bool runOne() override;

private:
    bool claimable() const;

    Executor &m_executor;
    const size_t m_count;
    const Limits m_limits;
    std::function<void(size_t)> m_work;
    std::vector<char> m_ready;
    std::mutex m_mutex; // guards what follows
    std::condition_variable m_segmentDone;
    size_t m_next = 0;
    size_t m_done = 0;
    int m_running = 0;
    bool m_stop = false;
    Executor::Lend m_lend; // last: ends first, waiting for the segments in progress
};

} // namespace pelmora
