#pragma once

#include "encoding.h"

#include <QByteArrayView>

#include <optional>

namespace pelmora {

// The bytes at a page's start in which a declaration counts.
inline constexpr qsizetype PrescanBytes = 1024;

// The encoding a page declares: a <meta charset> or <meta http-equiv
// content> within its first 1024 bytes, found as an HTML parser's prescan
// finds it (comments, other tags and their quoted values passed over, a tag
// cut off by the limit not counted); else the encoding of an XML declaration
// at the very start. A label of replacement counts as none; UTF-16 labels
// mean UTF-8 and x-user-defined means windows-1252, as in HTML.
std::optional<Encoding> declaredEncoding(QByteArrayView head);

// A label as a declaration, the page's or its carrier's (a web archive's
// HTTP charset): replacement refused, the rest mapped as HTML maps them.
std::optional<Encoding> declaredByLabel(QByteArrayView label);

// Whether the bytes hold an ISO-2022-JP escape into one of its Japanese
// character sets (ESC $ @, ESC $ B, ESC ( J, ESC ( I).
bool holdsIso2022JpEscapes(QByteArrayView bytes);

} // namespace pelmora
