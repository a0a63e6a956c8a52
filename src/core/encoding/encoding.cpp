/*
 * Maps between encodings, their names, their labels and the names of their single-byte indexes.
 * Names and the list in singleByteIndex() are positional and follow the order of the Encoding
 * enum, so a change to the enum must be made in them too. Label lookup goes through a sorted table
 * built from the generated one on first use, in which Names turns each encoding's name into its
 * enum value.
 */
#include "encoding.h"

#include "tables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace pelmora {

namespace {

constexpr std::array<const char *, EncodingCount> Names = {
    "UTF-8",        "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I", "ISO-8859-10",  "ISO-8859-13",
    "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",       "KOI8-U",       "macintosh",
    "windows-874",  "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254",
    "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "GBK",
    "gb18030",      "Big5",         "EUC-JP",       "ISO-2022-JP",  "Shift_JIS",    "EUC-KR",
    "replacement",  "UTF-16BE",     "UTF-16LE",     "x-user-defined",
};

// The view does not own its text; it refers to the generated table's label.
struct Label {
    QByteArrayView label;
    Encoding encoding;
};

// The generated label table, sorted for lookups, each name resolved once.
const std::vector<Label> &labelTable()
{
    // Built once, on the first call; C++ makes the initialisation of a local static safe when
    // several threads arrive together.
    static const std::vector<Label> table = [] {
        std::vector<Label> t;
        t.reserve(size_t(tables::labelCount));
        for (int i = 0; i < tables::labelCount; ++i) {
            const auto name = std::find_if(Names.begin(), Names.end(), [&](const char *n) {
                return std::strcmp(n, tables::labels[i].encoding) == 0;
            });
            // A label whose encoding name is not in Names is left out, so looking it up finds
            // nothing.
            if (name != Names.end())
                t.push_back({tables::labels[i].label, Encoding(name - Names.begin())});
        }
        // encodingForLabel() searches with the same ordering; the two must stay in step.
        std::sort(t.begin(), t.end(), [](const Label &a, const Label &b) { return a.label < b.label; });
        return t;
    }();
    return table;
}

constexpr bool isAsciiWhitespace(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

} // namespace

const char *encodingName(Encoding encoding)
{
    // Unchecked index: the value must be one of the enumerators.
    return Names[size_t(encoding)];
}

std::optional<Encoding> encodingForLabel(QByteArrayView label)
{
    while (!label.isEmpty() && isAsciiWhitespace(label.front()))
        label = label.sliced(1);
    while (!label.isEmpty() && isAsciiWhitespace(label.back()))
        label.chop(1);
    // No label is longer; a longer text cannot name one.
    char lower[64];
    if (label.isEmpty() || label.size() > qsizetype(sizeof lower))
        return std::nullopt;
    for (qsizetype i = 0; i < label.size(); ++i) {
        const char c = label[i];
        // Only A to Z are changed, whatever the locale, so " UTF-8" is looked up as "utf-8". A
        // table label containing capitals could never match.
        lower[i] = c >= 'A' && c <= 'Z' ? char(c + 0x20) : c;
    }
    const QByteArrayView key(lower, label.size());
    const auto &t = labelTable();
    const auto it = std::lower_bound(t.begin(), t.end(), key, [](const Label &l, QByteArrayView k) { return l.label < k; });
    // lower_bound() gives the first label not below the key, which may be a different one, hence
    // the comparison.
    if (it == t.end() || it->label != key)
        return std::nullopt;
    return it->encoding;
}

const char *singleByteIndex(Encoding encoding)
{
    static constexpr const char *indexes[] = {
        "ibm866",      "iso-8859-2",   "iso-8859-3",   "iso-8859-4",   "iso-8859-5",   "iso-8859-6",
        "iso-8859-7",  "iso-8859-8",   "iso-8859-8",   "iso-8859-10",  "iso-8859-13",  "iso-8859-14",
        "iso-8859-15", "iso-8859-16",  "koi8-r",       "koi8-u",       "macintosh",    "windows-874",
        "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
        "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic",
    };
    // Relies on the single-byte encodings standing together in the enum from Ibm866 to
    // XMacCyrillic. Windows1252 is 21 and Ibm866 is 1, so entry 20 is taken; Utf8 gives -1 and Gbk
    // 28, both outside the list and so null.
    const int i = int(encoding) - int(Encoding::Ibm866);
    return i >= 0 && i < int(std::size(indexes)) ? indexes[i] : nullptr;
}

} // namespace pelmora
