#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace pelmora {

// A growing buffer of units that, unlike a vector, does not clear what it
// grows by: the reader reads into it at once.
template <typename Unit>
class Units {
public:
    Unit *data() { return m_data.get(); }
    const Unit *data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    void clear() { m_size = 0; }
    void reserve(size_t n)
    {
        if (n <= m_capacity)
            return;
        std::unique_ptr<Unit[]> more(new Unit[n]);
        if (m_size)
            std::memcpy(more.get(), m_data.get(), m_size * sizeof(Unit));
        m_data = std::move(more);
        m_capacity = n;
    }
    void resize(size_t n)
    {
        if (n > m_capacity)
            reserve(std::max(n, 2 * m_capacity));
        m_size = n;
    }
    void push_back(Unit u)
    {
        resize(m_size + 1);
        m_data[m_size - 1] = u;
    }
    void dropFront(size_t n)
    {
        std::memmove(m_data.get(), m_data.get() + n, (m_size - n) * sizeof(Unit));
        m_size -= n;
    }

private:
    std::unique_ptr<Unit[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Buffers that the segments of one run hand on to each other: fresh memory
// for each segment would fault its pages in, and threads that fault wait
// for one another. (Not thread_local: MinGW destroys thread_local objects
// wrongly when a thread ends, and the heap breaks.)
template <typename T>
class Reusable {
public:
    class Lease {
    public:
        explicit Lease(Reusable &from) : m_from(from), m_item(from.take()) {}
        ~Lease() { m_from.give(std::move(m_item)); }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        T &operator*() const { return *m_item; }

    private:
        Reusable &m_from;
        std::unique_ptr<T> m_item;
    };

private:
    std::unique_ptr<T> take()
    {
        std::lock_guard lock(m_mutex);
        if (m_free.empty())
            return std::make_unique<T>();
        std::unique_ptr<T> item = std::move(m_free.back());
        m_free.pop_back();
        return item;
    }
    void give(std::unique_ptr<T> item)
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(item));
    }

    std::mutex m_mutex;
    std::vector<std::unique_ptr<T>> m_free;
};

} // namespace pelmora
