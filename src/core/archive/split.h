#pragma once

#include "core/reader.h"

#include <vector>

namespace pelmora::archive {

// Places in a gzip-compressed WARC file where threads may start reading it,
// each in a part of its own: 0, then for each further equal share of the
// file the first place in it where a gzip member begins whose output begins
// as a WARC record does. A guess (compressed bytes may look like a member):
// it holds once the reading from the place before reaches it at a member's
// start. `file` must read at places.
std::vector<qint64> warcMemberGuesses(ByteSource &file, qint64 size, int parts);

} // namespace pelmora::archive
