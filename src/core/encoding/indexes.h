#pragma once

#include "encoding.h"

#include <cstdint>
#include <vector>

// The indexes of the Encoding Standard in the forms the decoders and
// encoders use: pointer to code point as one dense array, code point to
// pointer as a map over the Basic Multilingual Plane. Each is built from the
// generated tables on first use (thread-safe) and lives for the program.
namespace pelmora::indexes {

// Pointer to code point; 0 where the index has none (no index maps to U+0000).
template <typename T>
struct Decoding {
    std::vector<T> codePoints;
    char32_t at(std::uint32_t pointer) const { return pointer < codePoints.size() ? codePoints[pointer] : 0; }
};

// Code point to pointer: the first pointer (or the one the encoder's own
// rule picks), -1 where there is none.
struct Encoding {
    std::vector<std::uint16_t> bmp; // pointer + 1, 0 for none
    std::vector<std::pair<char32_t, std::uint16_t>> astral; // sorted
    int pointer(char32_t c) const;
};

const Decoding<std::uint16_t> &jis0208();
const Decoding<std::uint16_t> &jis0212();
const Decoding<std::uint16_t> &eucKr();
const Decoding<std::uint16_t> &gb18030();
const Decoding<std::uint32_t> &big5();

const Encoding &jis0208Pointers();  // EUC-JP and ISO-2022-JP: the first pointer
const Encoding &shiftJisPointers(); // without the pointers 8272 to 8835
const Encoding &eucKrPointers();
const Encoding &gb18030Pointers();
const Encoding &big5Pointers();     // without Hong Kong's extensions; the last pointer for a few
// Halfwidth katakana U+FF61.. to the fullwidth forms ISO-2022-JP writes.
const std::vector<char16_t> &iso2022JpKatakana();

// gb18030's four-byte pointers and code points; 0 / -1 where there is none.
char32_t gb18030RangesCodePoint(std::uint32_t pointer);
std::int64_t gb18030RangesPointer(char32_t codePoint);

// A single-byte encoding: its bytes 0x80..0xFF, and its byte for a code
// point (0 for none; 0x80..0xFF never map to 0).
struct SingleByte {
    char16_t high[128] = {};
    std::vector<std::uint8_t> bytes; // by BMP code point
};
const SingleByte &singleByte(pelmora::Encoding encoding);

} // namespace pelmora::indexes
