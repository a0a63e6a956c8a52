/*
 * Undoes deflate with ISA-L, one isal_inflate call for each run(). The state lives on between
 * calls, so a stream can be fed in pieces, and reset() readies it for the next one.
 */
#include "inflate.h"

#include <isa-l/igzip_lib.h>

#include <limits>

namespace pelmora::archive {

// The flag is kept beside the library's state because reset() needs it again for each stream.
struct Inflater::State {
    inflate_state s;
    uint32_t flag;
};

namespace {

uint32_t flagFor(Inflater::Wrapper wrapper)
{
    switch (wrapper) {
    case Inflater::Wrapper::Gzip: return ISAL_GZIP;
    case Inflater::Wrapper::Zlib: return ISAL_ZLIB;
    case Inflater::Wrapper::Raw: break;
    }
    return ISAL_DEFLATE;
}

QString reasonFor(int code)
{
    switch (code) {
    case ISAL_INCORRECT_CHECKSUM: return QStringLiteral("wrong checksum");
    case ISAL_INVALID_WRAPPER: return QStringLiteral("bad header");
    case ISAL_UNSUPPORTED_METHOD: return QStringLiteral("unknown compression method");
    case ISAL_NEED_DICT: return QStringLiteral("needs a preset dictionary");
    default: return QStringLiteral("damaged compressed data");
    }
}

} // namespace

Inflater::Inflater(Wrapper wrapper) : m_state(std::make_unique<State>())
{
    m_state->flag = flagFor(wrapper);
    reset();
}

Inflater::~Inflater() = default;

void Inflater::reset()
{
    // The order matters: isal_inflate_init clears crc_flag, which selects the wrapper.
    isal_inflate_init(&m_state->s);
    m_state->s.crc_flag = m_state->flag;
}

Inflater::Step Inflater::run(const uchar *in, qsizetype inSize, uchar *out, qsizetype outSize, QString *error)
{
    inflate_state &s = m_state->s;
    // The library counts in 32 bits. Of 3 GiB of input 2147483647 bytes are offered, and
    // `consumed` tells the caller where to go on.
    constexpr qsizetype Most = std::numeric_limits<uint32_t>::max() / 2;
    s.next_in = const_cast<uint8_t *>(in);
    s.avail_in = uint32_t(std::min(inSize, Most));
    s.next_out = out;
    s.avail_out = uint32_t(std::min(outSize, Most));
    const uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
    const int code = isal_inflate(&s);
    Step step;
    step.consumed = inBefore - s.avail_in;
    step.produced = outBefore - s.avail_out;
    // ISAL_NEED_DICT is not negative, so it is tested by name. Other codes from 0 up, such as
    // running out of input, are no damage.
    if (code < 0 || code == ISAL_NEED_DICT)
        *error = reasonFor(code);
    else
        step.ended = s.block_state == ISAL_BLOCK_FINISH;
    return step;
}

} // namespace pelmora::archive
