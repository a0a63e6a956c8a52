#pragma once

#include "core/reader.h"

#include <memory>

namespace pelmora::archive {

class CompressedSource;

// An input as the passes read it: decompressed where its first bytes say
// gzip or zstd, and told apart as a web archive (WARC) or a text.
struct InputForm {
    std::unique_ptr<ByteSource> source;
    CompressedSource *compressed = nullptr; // inside `source`, when it is compressed
    ByteSource *file = nullptr;             // the file under it all, inside `source`
    qint64 size = -1;                       // the file's, where it tells one
    bool warc = false;
};

// Looks at the first bytes of `file`; a plain text's file comes back as it
// was, so its reads at any place stay. Raises Error with the reason when
// they cannot be read.
InputForm inputForm(std::unique_ptr<ByteSource> file);

} // namespace pelmora::archive
