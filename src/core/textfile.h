#pragma once

#include "encoding/encoding.h"
#include "extract.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace pelmora {

// The encoding a file was read in: UTF-8, UTF-16 and Windows-1252 as
// before, and any other the Encoding Standard defines.
using TextEncoding = Encoding;

// Bytes of a file, as the window sees them: any byte-order mark dropped,
// every line break (CR LF, lone LF, lone CR) made CR LF, UTF-16 and the
// other encodings made UTF-8.
struct ByteText {
    QByteArray bytes;
    TextEncoding encoding = TextEncoding::Utf8; // of the file
    ByteUnits units() const;                     // how to read `bytes`
};

// The reading rule (see readingEncoding). `head` is the text's start (its
// first PrescanBytes bytes, where it has them); `iso2022Jp` says whether
// the text holds ISO-2022-JP's escapes, asked only where it matters.
TextEncoding detectEncoding(QByteArrayView raw);
TextEncoding encodingFor(QByteArrayView head, bool validUtf8, const std::function<bool()> &iso2022Jp,
                         std::optional<TextEncoding> carried = std::nullopt);
// Whether the text of that encoding starts with a mark that is no text.
qsizetype markSize(TextEncoding encoding, QByteArrayView head);
// The window reads a text in the rule's encoding where its bytes come back
// exactly from decoding and encoding again, else as Windows-1252, so that
// no saved byte changes.
ByteText toByteText(QByteArrayView raw);
QString decodeText(QByteArrayView raw, TextEncoding *encoding = nullptr); // CR LF line breaks
// A file's bytes for `text`, line breaks kept as given. UTF-16 gets its
// mark, and so does UTF-8 when the text begins with U+FEFF (which would
// otherwise be read as one). A character that Windows-1252 cannot hold is
// written as '?', one the other encodings cannot as a character reference,
// and a lone surrogate in UTF-8 in a form no valid file has; each clears
// *ok.
QByteArray encodeText(QStringView text, TextEncoding encoding, bool *ok = nullptr);
// The encoding a save writes `text` in, so that the file reads back as the
// same text: the source's own encoding (other than UTF-8 and UTF-16) where
// it can hold the text, UTF-16LE for a text with a lone surrogate,
// otherwise UTF-8.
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
