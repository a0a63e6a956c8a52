#pragma once

#include "extract.h"

#include <QByteArray>
#include <QString>

namespace pelmora {

// The encoding a file was read in.
enum class TextEncoding { Utf8, Utf16LE, Utf16BE, Windows1252 };

// Bytes of a file, as the program sees them: any byte-order mark dropped,
// every line break (CR LF, lone LF, lone CR) made CR LF, UTF-16 made UTF-8.
struct ByteText {
    QByteArray bytes;
    TextEncoding encoding = TextEncoding::Utf8; // of the file
    ByteUnits units() const;                     // how to read `bytes`
};

// The reading rule: a UTF-16 mark decides; otherwise a text that is all
// valid UTF-8 is UTF-8 (a UTF-8 mark is then dropped), and any other is
// Windows-1252 byte for byte, a UTF-8 mark included. `head` is the text's
// start (at least its first two bytes, where it has them).
TextEncoding detectEncoding(QByteArrayView raw);
TextEncoding encodingFor(QByteArrayView head, bool validUtf8);
// Whether the text of that encoding starts with a mark that is no text.
qsizetype markSize(TextEncoding encoding, QByteArrayView head);
ByteText toByteText(QByteArrayView raw);
QString decodeText(QByteArrayView raw, TextEncoding *encoding = nullptr); // CR LF line breaks
// A file's bytes for `text`, line breaks kept as given. UTF-16 gets its
// mark, and so does UTF-8 when the text begins with U+FEFF (which would
// otherwise be read as one). A character that Windows-1252 cannot hold is
// written as '?', and a lone surrogate in UTF-8 in a form no valid file
// has; either clears *ok.
QByteArray encodeText(QStringView text, TextEncoding encoding, bool *ok = nullptr);
// The encoding a save writes `text` in, so that the file reads back as the
// same text: the source's Windows-1252 bytes where it can hold the text,
// UTF-16LE for a text with a lone surrogate, otherwise UTF-8.
TextEncoding encodingForSaving(QStringView text, TextEncoding source);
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
