#pragma once

#include <QtGlobal>

namespace pelmora::utf8 {

// The bytes of the sequence a lead byte begins (1 for ASCII), by its lead
// alone; 0 for a continuation byte. Whether the sequence is valid is
// another question.
constexpr int sequenceLength(uchar lead)
{
    return lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Writes the UTF-8 form of c (a lone surrogate in the three-byte form of its
// value) to out, which has room for 4; returns the bytes written.
inline int encode(char32_t c, char *out)
{
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

} // namespace pelmora::utf8
