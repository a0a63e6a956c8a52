/*
 * Undoes deflate with zlib, one inflate call for each run(). The stream's state lives on between
 * calls; once it is damaged, run() only repeats an error until reset().
 */
#include "inflate.h"

#include <zlib.h>

#include <cstring>
#include <limits>

namespace pelmora::archive {

struct Inflater::State {
    z_stream z;
    int windowBits;
    bool broken = false;
};

Inflater::Inflater(Wrapper wrapper) : m_state(std::make_unique<State>())
{
    // Null allocator fields make zlib use its own; inflateInit2 reads them, so they are cleared
    // first.
    std::memset(&m_state->z, 0, sizeof m_state->z);
    // The sign and the added 16 choose the wrapper: 31 for gzip, 15 for zlib, -15 for raw deflate,
    // each with a 32 KiB window.
    m_state->windowBits = wrapper == Wrapper::Gzip ? 16 + 15 : wrapper == Wrapper::Zlib ? 15 : -15;
    if (inflateInit2(&m_state->z, m_state->windowBits) != Z_OK)
        throw std::bad_alloc();
}

Inflater::~Inflater()
{
    inflateEnd(&m_state->z);
}

void Inflater::reset()
{
    // Keeps the window bits, so the wrapper stays as the constructor chose it.
    inflateReset(&m_state->z);
    m_state->broken = false;
}

Inflater::Step Inflater::run(const uchar *in, qsizetype inSize, uchar *out, qsizetype outSize, QString *error)
{
    z_stream &z = m_state->z;
    Step step;
    if (m_state->broken) {
        *error = QStringLiteral("damaged compressed data");
        return step;
    }
    // zlib's counters are of type uInt, so a larger buffer is worked off over several calls.
    constexpr qsizetype Most = std::numeric_limits<uInt>::max() / 2;
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = uInt(std::min(inSize, Most));
    z.next_out = out;
    z.avail_out = uInt(std::min(outSize, Most));
    const uInt inBefore = z.avail_in, outBefore = z.avail_out;
    const int code = ::inflate(&z, Z_NO_FLUSH);
    step.consumed = inBefore - z.avail_in;
    step.produced = outBefore - z.avail_out;
    // Z_BUF_ERROR is left out on purpose below: it only means that no progress was possible with
    // this input or room.
    if (code == Z_STREAM_END) {
        step.ended = true;
    } else if (code == Z_DATA_ERROR || code == Z_NEED_DICT || code == Z_MEM_ERROR || code == Z_STREAM_ERROR) {
        m_state->broken = true;
        const bool checksum = z.msg && std::strstr(z.msg, "check");
        *error = code == Z_NEED_DICT ? QStringLiteral("needs a preset dictionary")
                 : checksum          ? QStringLiteral("wrong checksum")
                                     : QStringLiteral("damaged compressed data");
    }
    return step;
}

} // namespace pelmora::archive
