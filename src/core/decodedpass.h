#pragma once

#include "encoding/encoding.h"
#include "reader.h"

#include <functional>

namespace pelmora {

// Reads up to `max` bytes of a text in order; fewer at its end.
using ReadBytes = std::function<qint64(char *data, qint64 max)>;

// One pass over a text that the engine reads only decoded (the encodings
// other than UTF-8, Windows-1252 and marked UTF-16): its bytes are decoded
// piece by piece into UTF-16, the pass runs over those units, and each
// snippet is given the bytes of its characters (an ISO-2022-JP escape inside
// it included). `offset`: the file's place of the first byte read.
// `makeBreaks`: every line break is made CR LF first (markers that hold
// them). Where the encoding allows it, `threads` threads decode blocks of
// the text ahead of the pass. Memory stays bounded whatever the text's size.
FilePassResult decodedPass(Encoding encoding, qint64 offset, const ReadBytes &read, int threads,
                           QStringView startMarker, QStringView endMarker, bool makeBreaks,
                           const TextReader::Found &found);

} // namespace pelmora
