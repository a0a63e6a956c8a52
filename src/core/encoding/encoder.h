#pragma once

#include "encoding.h"

#include <QByteArray>
#include <QStringView>

namespace pelmora {

// `text` in `encoding`, as the Encoding Standard's encoder writes it. A
// character the encoding cannot hold is written as an HTML character
// reference ("&#8364;"), as a form's submission does, and clears *ok; so is
// a lone surrogate, taken as U+FFFD. UTF-16BE and UTF-16LE are written as
// their code units without a mark; replacement, which has no encoder, as
// UTF-8.
QByteArray encodeAll(Encoding encoding, QStringView text, bool *ok = nullptr);

} // namespace pelmora
