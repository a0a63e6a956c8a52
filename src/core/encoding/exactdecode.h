#pragma once

#include "encoding.h"

#include <QByteArrayView>
#include <QString>

namespace pelmora {

// The text of `bytes` in `encoding`, where the bytes come back exactly from
// decoding and encoding again (no error, no character the encoding maps
// only one way); a null string otherwise. A large text is taken in parts
// by several threads where the encoding allows cutting it.
QString decodeExactly(Encoding encoding, QByteArrayView bytes);

} // namespace pelmora
