/*
 * Moves the gathered output to a larger block when an append outgrows it.
 */
#include "outputbuffer.h"

#include <algorithm>

namespace pelmora {

void OutputBuffer::grow(qsizetype n)
{
    // A first append of 5000 bytes gets 5000, not 4096.
    const qsizetype capacity = std::max({m_capacity * 2, m_size + n, qsizetype(4096)});
    std::unique_ptr<char[]> data(new char[size_t(capacity)]);
    if (m_size)
        std::memcpy(data.get(), m_data.get(), size_t(m_size));
    m_data = std::move(data);
    m_capacity = capacity;
}

} // namespace pelmora
