#pragma once

#include "encoding.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace pelmora {

// The text of `bytes` in `encoding`, where the bytes come back exactly from
// decoding and encoding again (no error, no character the encoding maps
// only one way); a null string otherwise. A large text is taken in parts
// by several threads where the encoding allows cutting it (never between
// CR and LF); `finish`, when given, is applied to each part's text in the
// thread that decoded it.
using PartFinish = std::function<QString(QString)>;
QString decodeExactly(Encoding encoding, QByteArrayView bytes, const PartFinish &finish = {});

} // namespace pelmora
