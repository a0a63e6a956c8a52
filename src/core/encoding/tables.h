#pragma once

#include <cstdint>

// The Encoding Standard's data as the build generates it (encoding_tables.cpp
// in the build tree, from third_party/whatwg-encoding). Other code reads it
// through indexes.h.
namespace pelmora::tables {

struct IndexEntry {
    std::uint32_t pointer;
    std::uint32_t codePoint;
};

struct IndexTable {
    const char *name; // as in the file's name: "jis0208", "windows-1251"
    const IndexEntry *entries;
    int size;
};

struct LabelEntry {
    const char *label;
    const char *encoding; // the encoding's name
};

extern const IndexTable indexes[];
extern const int indexCount;
extern const LabelEntry labels[];
extern const int labelCount;

} // namespace pelmora::tables
