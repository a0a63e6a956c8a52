#include "passes.h"

#include "core/error.h"

#include <QThread>

#include <algorithm>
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
std::unique_ptr<TextReader> openInput(const QString &name, PassEvents &events)
{
    try {
        return std::make_unique<TextReader>(std::make_unique<FileSource>(name), displayName(name));
    } catch (const CopyError &) {
        throw;
    } catch (const Error &e) {
        events.unreadable(name, e.text());
        return nullptr;
    }
}

void runReader(const QString &name, TextReader &reader, const std::vector<Pass> &passes, PassEvents &events)
{
    for (const Pass &pass : passes) {
        events.passStarted(name, pass);
        const FilePassResult result =
            reader.pass(pass.start, pass.end, [&events](const FoundSnippet &s) { events.snippet(s); });
        events.passEnded(name, result);
    }
}

// The events of one input, kept by a worker until their turn, with the
// copied snippets' bytes in one buffer.
class Recording final : public PassEvents {
public:
    void passStarted(const QString &, const Pass &pass) override { m_events.push_back({Started, {}, {}, 0, &pass}); }
    void snippet(const FoundSnippet &s) override
    {
        Event e{Found, s, {}, m_bytes.size(), nullptr};
        e.snippet.bytes = {};
        m_bytes.append(s.bytes);
        m_events.push_back(e);
    }
    void passEnded(const QString &, const FilePassResult &result) override
    {
        m_events.push_back({Ended, {}, result, 0, nullptr});
    }
    void unreadable(const QString &, const QString &message) override
    {
        m_message = message;
        m_events.push_back({Unreadable, {}, {}, 0, nullptr});
    }

    void replay(const QString &name, PassEvents &to) const
    {
        for (const Event &e : m_events) {
            switch (e.kind) {
            case Started:
                to.passStarted(name, *e.pass);
                break;
            case Found: {
                FoundSnippet s = e.snippet;
                if (s.copied)
                    s.bytes = QByteArrayView(m_bytes).sliced(e.bytesAt, s.size);
                to.snippet(s);
                break;
            }
            case Ended:
                to.passEnded(name, e.result);
                break;
            case Unreadable:
                to.unreadable(name, m_message);
                break;
            }
        }
    }

    // An input too large to be held: its passes run in their turn.
    std::unique_ptr<TextReader> large;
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
};

// Workers read the inputs in parallel, each keeping what it found; the
// caller's thread hands it on in the inputs' order. Only so many inputs are
// read ahead of the one being handed on, which bounds the memory.
class ParallelRun {
public:
    ParallelRun(const QStringList &names, const std::vector<Pass> &passes, int threads)
        : m_names(names), m_passes(passes), m_slots(size_t(names.size())),
          m_ahead(size_t(std::max(4, 2 * threads)))
    {
        for (auto &slot : m_slots)
            slot = std::make_unique<Slot>();
        for (int i = 0; i < threads; ++i)
            m_workers.emplace_back([this] { work(); });
    }

    ~ParallelRun()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread &t : m_workers)
            t.join();
    }

    void run(PassEvents &events)
    {
        for (size_t i = 0; i < m_slots.size(); ++i) {
            Slot &slot = *m_slots[i];
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&slot] { return slot.ready; });
            }
            if (slot.recording.failure)
                throw *slot.recording.failure;
            slot.recording.replay(m_names[qsizetype(i)], events);
            if (slot.recording.large)
                runReader(m_names[qsizetype(i)], *slot.recording.large, m_passes, events);
            slot.recording = Recording(); // frees it
            {
                std::lock_guard lock(m_mutex);
                m_done = i + 1;
            }
            m_changed.notify_all();
        }
    }

private:
    struct Slot {
        bool ready = false;
        Recording recording;
    };

    void work()
    {
        for (;;) {
            const size_t i = m_next++;
            if (i >= m_slots.size())
                return;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || i < m_done + m_ahead; });
                if (m_stop)
                    return;
            }
            Recording &rec = m_slots[i]->recording;
            const QString &name = m_names[qsizetype(i)];
            try {
                if (std::unique_ptr<TextReader> reader = openInput(name, rec)) {
                    if (reader->heldInMemory())
                        runReader(name, *reader, m_passes, rec);
                    else
                        rec.large = std::move(reader);
                }
            } catch (const CopyError &e) {
                rec.failure = e;
            } catch (const Error &e) {
                rec.failure = e;
            }
            {
                std::lock_guard lock(m_mutex);
                m_slots[i]->ready = true;
            }
            m_changed.notify_all();
        }
    }

    const QStringList &m_names;
    const std::vector<Pass> &m_passes;
    std::vector<std::unique_ptr<Slot>> m_slots;
    const size_t m_ahead;
    std::atomic<size_t> m_next{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_done = 0;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};

} // namespace

QString displayName(const QString &name)
{
    return name == u"-" ? QStringLiteral("(standard input)") : name;
}

void runPasses(const QStringList &names, const std::vector<Pass> &passes, int threads, PassEvents &events)
{
    if (threads <= 0)
        threads = QThread::idealThreadCount();
    threads = std::min<int>(threads, int(names.size()));
    if (threads <= 1) {
        for (const QString &name : names)
            if (std::unique_ptr<TextReader> reader = openInput(name, events))
                runReader(name, *reader, passes, events);
        return;
    }
    ParallelRun(names, passes, threads).run(events);
}

} // namespace pelmora::cli
