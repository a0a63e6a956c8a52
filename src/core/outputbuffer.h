#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <cstring>
#include <memory>
#include <utility>

namespace pelmora {

// Where formatted output gathers: appends inline, without the checks of
// QByteArray's, since a run makes several for every snippet.
class OutputBuffer {
public:
    OutputBuffer() = default;
    OutputBuffer(OutputBuffer &&other) noexcept { *this = std::move(other); }
    OutputBuffer &operator=(OutputBuffer &&other) noexcept
    {
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        return *this;
    }

    void append(const char *p, qsizetype n)
    {
        if (n == 0) // memcpy takes no null pointer, even for nothing
            return;
        if (m_size + n > m_capacity)
            grow(n);
        std::memcpy(m_data.get() + m_size, p, size_t(n));
        m_size += n;
    }
    void append(QByteArrayView bytes) { append(bytes.data(), bytes.size()); }
    void append(char c)
    {
        if (m_size == m_capacity)
            grow(1);
        m_data[m_size++] = c;
    }
    template <size_t N>
    void appendLiteral(const char (&s)[N])
    {
        append(s, N - 1);
    }
    QByteArrayView view() const { return {m_data.get(), m_size}; }
    qsizetype size() const { return m_size; }
    qsizetype capacity() const { return m_capacity; }
    void clear() { m_size = 0; }

private:
    void grow(qsizetype n);

    std::unique_ptr<char[]> m_data;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};

} // namespace pelmora
