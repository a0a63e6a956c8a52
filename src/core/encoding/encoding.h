#pragma once

#include <QByteArrayView>

#include <optional>

namespace pelmora {

// The encodings of the Encoding Standard, each by its standard name.
enum class Encoding : unsigned char {
    Utf8,
    Ibm866,
    Iso8859_2,
    Iso8859_3,
    Iso8859_4,
    Iso8859_5,
    Iso8859_6,
    Iso8859_7,
    Iso8859_8,
    Iso8859_8I,
    Iso8859_10,
    Iso8859_13,
    Iso8859_14,
    Iso8859_15,
    Iso8859_16,
    Koi8R,
    Koi8U,
    Macintosh,
    Windows874,
    Windows1250,
    Windows1251,
    Windows1252,
    Windows1253,
    Windows1254,
    Windows1255,
    Windows1256,
    Windows1257,
    Windows1258,
    XMacCyrillic,
    Gbk,
    Gb18030,
    Big5,
    EucJp,
    Iso2022Jp,
    ShiftJis,
    EucKr,
    Replacement,
    Utf16BE,
    Utf16LE,
    XUserDefined,
};
inline constexpr int EncodingCount = int(Encoding::XUserDefined) + 1;

// "UTF-8", "windows-1252", "Shift_JIS", ...
const char *encodingName(Encoding encoding);

// The encoding a label names, as the standard's label table has it (ASCII
// whitespace around it ignored, ASCII letters in any case); none for a label
// the table does not hold.
std::optional<Encoding> encodingForLabel(QByteArrayView label);

// The index a single-byte encoding is defined by ("ibm866", "iso-8859-2",
// ...; ISO-8859-8-I shares ISO-8859-8's), or null for the others.
const char *singleByteIndex(Encoding encoding);

} // namespace pelmora
