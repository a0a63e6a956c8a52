#pragma once

#include "encoding.h"

#include <QByteArrayView>

#include <functional>

namespace pelmora {

// The encoding a text is read in; the first that applies decides:
// 1. a UTF-16 mark; 2. valid UTF-8 (behind a UTF-8 mark or none), unless the
// page declares ISO-2022-JP and `holdsIso2022JpEscapes()` (asked only
// then); 3. the encoding its carrier declares (`carried`: a web archive
// record's HTTP charset), else the one the page declares in its first
// bytes, unless that is UTF-8; 4. windows-1252. `head`: the text's first
// PrescanBytes bytes, or all of it.
Encoding readingEncoding(QByteArrayView head, bool validUtf8, const std::function<bool()> &holdsIso2022JpEscapes,
                         std::optional<Encoding> carried = std::nullopt);

// Whether a text starts with a UTF-16 mark: its validity is then no question.
bool startsWithUtf16Mark(QByteArrayView head);

} // namespace pelmora
