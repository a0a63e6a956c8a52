#pragma once

#include "core/encoding/encoding.h"
#include "core/executor.h"
#include "core/reader.h"
#include "sink.h"

#include <functional>

namespace pelmora {

// Reads up to `max` bytes of a text in order; fewer at its end.
using ReadBytes = std::function<qint64(char *data, qint64 max)>;

// A text that the engine reads only decoded (the encodings other than
// UTF-8, Windows-1252 and marked UTF-16).
struct DecodedText {
    Encoding encoding;
    qint64 offset; // the file's place of the first byte read
    const ReadBytes &read;
    Executor *executor; // its workers decode ahead, where the encoding allows it
};

// One pass over a decoded text: its bytes are decoded piece by piece into
// UTF-16, the pass runs over those units, and each snippet is given the
// bytes of its characters (an ISO-2022-JP escape inside it included).
// Memory stays bounded whatever the text's size.
FilePassResult decodedPass(const DecodedText &text, const PassMarkers &markers, PassSink &sink);

} // namespace pelmora
