#include "passes.h"

#include "core/error.h"

#include <QThread>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace pelmora::cli {

namespace {

// Opens an input and reads it a first time; nullptr, and the event, when it
// cannot be read.
std::unique_ptr<TextReader> openInput(const Input &input, PassEvents &events, int threads)
{
    if (!input.failure.isEmpty()) {
        events.unreadable(input, input.failure);
        return nullptr;
    }
    try {
        return std::make_unique<TextReader>(std::make_unique<FileSource>(input.isStandardInput() ? "-" : input.path),
                                            QString::fromUtf8(input.name()), threads);
    } catch (const CopyError &) {
        throw;
    } catch (const Error &e) {
        events.unreadable(input, e.text());
        return nullptr;
    }
}

void runReader(const Input &input, TextReader &reader, const std::vector<Pass> &passes, PassEvents &events)
{
    for (const Pass &pass : passes) {
        events.passStarted(input, pass);
        const FilePassResult result = reader.pass(
            pass.start, pass.end, [&events](const FoundSnippet &s) { events.snippet(s); }, events.wantsLines());
        events.passEnded(input, result);
    }
}

// The events of one input, kept by a worker until their turn, with the
// copied snippets' bytes in one buffer.
class Recording final : public PassEvents {
public:
    bool wantsLines() const override { return m_lines; }
    void setLines(bool lines) { m_lines = lines; }
    void passStarted(const Input &, const Pass &pass) override { m_events.push_back({Started, {}, {}, 0, &pass}); }
    void snippet(const FoundSnippet &s) override
    {
        Event e{Found, s, {}, m_bytes.size(), nullptr};
        e.snippet.bytes = {};
        m_bytes.append(s.bytes);
        m_events.push_back(e);
    }
    void passEnded(const Input &, const FilePassResult &result) override
    {
        m_events.push_back({Ended, {}, result, 0, nullptr});
    }
    void unreadable(const Input &, const QString &message) override
    {
        m_message = message;
        m_events.push_back({Unreadable, {}, {}, 0, nullptr});
    }

    void replay(const Input &input, PassEvents &to) const
    {
        for (const Event &e : m_events) {
            switch (e.kind) {
            case Started:
                to.passStarted(input, *e.pass);
                break;
            case Found: {
                FoundSnippet s = e.snippet;
                if (s.copied)
                    s.bytes = QByteArrayView(m_bytes).sliced(e.bytesAt, s.size);
                to.snippet(s);
                break;
            }
            case Ended:
                to.passEnded(input, e.result);
                break;
            case Unreadable:
                to.unreadable(input, m_message);
                break;
            }
        }
    }

    // An input too large to be held: its passes run in their turn, and
    // it is opened then if it is not open yet.
    std::unique_ptr<TextReader> large;
    bool deferred = false;
    qsizetype heldBytes() const { return m_bytes.size() + qsizetype(m_events.size() * sizeof(Event)); }
    // Reading failed so that the run ends, in its turn.
    std::optional<Error> failure;

private:
    enum Kind { Started, Found, Ended, Unreadable };
    struct Event {
        Kind kind;
        FoundSnippet snippet;
        FilePassResult result;
        qsizetype bytesAt;
        const Pass *pass;
    };
    std::vector<Event> m_events;
    QByteArray m_bytes;
    QString m_message;
    bool m_lines = true;
};

// Workers read the inputs in parallel, each keeping what it found; the
// caller's thread hands it on in the inputs' order, a batch at a time, and
// reads inputs itself while it waits. Inputs are taken only so many batches
// ahead of the one being handed on, which bounds the memory.
class ParallelRun {
public:
    ParallelRun(const std::vector<Input> &inputs, const std::vector<Pass> &passes, int threads, bool lines)
        : m_inputs(inputs), m_passes(passes), m_recordings(inputs.size()),
          m_batches((m_recordings.size() + Batch - 1) / Batch),
          m_left(std::make_unique<std::atomic<int>[]>(m_batches)),
          m_ahead(size_t(threads) + 2), m_threads(threads)
    {
        for (Recording &rec : m_recordings)
            rec.setLines(lines);
        for (size_t b = 0; b < m_batches; ++b)
            m_left[b] = int(std::min(Batch, m_recordings.size() - b * Batch));
        for (int i = 1; i < threads; ++i) // this thread is one of them
            m_workers.emplace_back([this] { work(); });
    }

    ~ParallelRun()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_slotFree.notify_all();
        for (std::thread &t : m_workers)
            t.join();
    }

    void run(PassEvents &events)
    {
        qsizetype freed = 0;
        for (size_t b = 0; b < m_batches; ++b) {
            while (m_left[b] > 0) {
                if (claim(false))
                    continue;
                std::unique_lock lock(m_mutex);
                m_batchDone.wait(lock, [&] { return m_left[b] == 0; });
            }
            for (size_t i = b * Batch; i < std::min(m_recordings.size(), (b + 1) * Batch); ++i) {
                Recording &rec = m_recordings[i];
                if (rec.failure)
                    throw *rec.failure;
                const Input &input = m_inputs[i];
                rec.replay(input, events);
                if (rec.deferred)
                    rec.large = openInput(input, events, m_threads);
                if (rec.large)
                    runReader(input, *rec.large, m_passes, events);
                freed += rec.heldBytes();
                rec = Recording(); // frees it (no worker writes it again)
            }
            {
                std::lock_guard lock(m_mutex);
                m_done = b + 1;
                m_held -= freed;
                freed = 0;
            }
            m_slotFree.notify_all(); // a batch of places
        }
    }

private:
    // Inputs handed on at once: small pages take microseconds each.
    static constexpr size_t Batch = 64;
    // Bytes of snippets kept for later batches before the workers wait.
    static constexpr qsizetype HeldLimit = qsizetype(32) << 20;

    void work()
    {
        while (claim(true)) {
        }
    }

    // Takes the next input and reads it; false when none is left to take
    // (or, for this thread, none may be taken yet).
    bool claim(bool wait)
    {
        size_t i = m_next.load();
        for (;;) {
            if (i >= m_recordings.size())
                return false;
            const size_t b = i / Batch;
            std::unique_lock lock(m_mutex);
            if (m_stop)
                return false;
            const auto mayTake = [&] { return b < m_done + m_ahead && (b == m_done || m_held < HeldLimit); };
            if (!mayTake()) {
                if (!wait)
                    return false;
                m_slotFree.wait(lock, [&] { return m_stop || mayTake(); });
                if (m_stop)
                    return false;
            }
            lock.unlock();
            if (m_next.compare_exchange_weak(i, i + 1))
                break;
        }
        read(i);
        const size_t b = i / Batch;
        std::lock_guard lock(m_mutex);
        m_held += m_recordings[i].heldBytes();
        if (--m_left[b] == 0)
            m_batchDone.notify_one(); // only the handing thread waits for it
        return true;
    }

    void read(size_t i)
    {
        Recording &rec = m_recordings[i];
        const Input &input = m_inputs[i];
        // What is not a small regular file is read in its turn, by one
        // thread, and opened once: a FIFO, say, is not opened to ask.
        std::error_code ec;
        if (input.isStandardInput() || !input.failure.isEmpty() || !std::filesystem::is_regular_file(input.path, ec)
            || std::filesystem::file_size(input.path, ec) > quint64(TextReader::BlockSize) || ec) {
            rec.deferred = true;
            return;
        }
        try {
            if (std::unique_ptr<TextReader> reader = openInput(input, rec, 1)) {
                if (reader->heldInMemory())
                    runReader(input, *reader, m_passes, rec);
                else
                    rec.large = std::move(reader);
            }
        } catch (const Error &e) {
            rec.failure = e;
        }
    }

    const std::vector<Input> &m_inputs;
    const std::vector<Pass> &m_passes;
    std::vector<Recording> m_recordings;
    const size_t m_batches;
    std::unique_ptr<std::atomic<int>[]> m_left; // inputs of each batch not read yet
    const size_t m_ahead;    // batches
    const int m_threads;
    std::atomic<size_t> m_next{0};
    std::mutex m_mutex;
    std::condition_variable m_slotFree;  // the workers wait here
    std::condition_variable m_batchDone; // the handing thread waits here
    size_t m_done = 0;
    qsizetype m_held = 0;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};

} // namespace

void runPasses(const std::vector<Input> &inputs, const std::vector<Pass> &passes, int threads,
               PassEvents &events)
{
    if (threads <= 0)
        threads = QThread::idealThreadCount();
    // One input: its own segments may go to the threads.
    if (threads == 1 || inputs.size() == 1) {
        for (const Input &input : inputs)
            if (std::unique_ptr<TextReader> reader = openInput(input, events, threads))
                runReader(input, *reader, passes, events);
        return;
    }
    ParallelRun(inputs, passes, threads, events.wantsLines()).run(events);
}

} // namespace pelmora::cli
