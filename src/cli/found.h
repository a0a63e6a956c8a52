#pragma once

#include "core/reader.h"

namespace pelmora::cli {

// A snippet as a pass met it, in the terms of the file it came from: its
// line, its offset and size in the file's bytes, its length as the limit
// counts it and, when copied, its bytes as the file holds them.
using FoundSnippet = FileSnippet;

} // namespace pelmora::cli
