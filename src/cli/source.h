#pragma once

#include "core/textfile.h"

namespace pelmora::cli {

// The file as the passes read it (see loadByteText); raises Error("Cannot
// open file %s") when it cannot be read.
ByteText loadSource(const QString &path);

} // namespace pelmora::cli
