#pragma once

#include "extract.h"

#include <QByteArray>
#include <QString>

namespace pelmora {

// The encoding a text was read in; it is also the one it is written back in,
// except that UTF-16 sources are written as UTF-8.
enum class TextEncoding { Utf8, Utf16LE, Utf16BE, Windows1252 };

// Bytes of a file, as the program sees them: any byte-order mark dropped,
// every line break (CR LF, lone LF, lone CR) made CR LF, UTF-16 made UTF-8.
struct ByteText {
    QByteArray bytes;
    TextEncoding encoding = TextEncoding::Utf8; // of the file
    ByteUnits units() const;                     // how to read `bytes`
};

TextEncoding detectEncoding(QByteArrayView raw);
ByteText toByteText(QByteArrayView raw);
QString decodeText(QByteArrayView raw, TextEncoding *encoding = nullptr); // CR LF line breaks
// Line breaks kept as given. A character that Windows-1252 cannot hold is
// written as '?' and clears *ok.
QByteArray encodeText(QStringView text, TextEncoding encoding, bool *ok = nullptr);
QString decodeUnits(QByteArrayView bytes, ByteUnits units); // no line-break change
QByteArray encodeUnits(QStringView text, ByteUnits units, bool *ok = nullptr);

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool isValidUtf8(QByteArrayView bytes);

// Raise Error("Cannot open file %s") when the file cannot be read.
ByteText loadByteText(const QString &path);
QString loadTextFile(const QString &path, TextEncoding *encoding = nullptr);

// Writes `path` whole or not at all, as writeFileWhole does; raises
// Error("Cannot create file %s") or Error("Failed to Save Stream").
void saveFileAtomically(const QString &path, QByteArrayView bytes);

} // namespace pelmora
