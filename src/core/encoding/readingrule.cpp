/*
 * Settles on one encoding by trying the rules in turn, from the surest sign to the fallback.
 */
#include "readingrule.h"

#include "prescan.h"

namespace pelmora {

bool startsWithUtf16Mark(QByteArrayView head)
{
    return head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF");
}

Encoding readingEncoding(QByteArrayView head, bool validUtf8, const std::function<bool()> &holdsIso2022JpEscapes,
                         std::optional<Encoding> carried)
{
    if (head.startsWith("\xFF\xFE"))
        return Encoding::Utf16LE;
    if (head.startsWith("\xFE\xFF"))
        return Encoding::Utf16BE;
    // Needed even for valid UTF-8: ISO-2022-JP is written in 7-bit bytes, so it passes as UTF-8
    // and only the declaration and the escapes tell them apart.
    const std::optional<Encoding> declared = carried ? carried : declaredEncoding(head);
    if (validUtf8)
        return declared == Encoding::Iso2022Jp && holdsIso2022JpEscapes() ? Encoding::Iso2022Jp : Encoding::Utf8;
    // A page that says UTF-8 and is not reads as one that says nothing.
    if (!declared || *declared == Encoding::Utf8)
        return Encoding::Windows1252;
    return *declared;
}

} // namespace pelmora
