#pragma once

#include <QByteArrayView>
#include <QStringView>
#include <functional>
#include <vector>

namespace pelmora {

// The longest snippet, in characters, that a pass copies.
inline constexpr int MaxSnippetLength = 4091;

// How the code units of a byte text are to be read.
enum class ByteUnits { Utf8, Windows1252 };

// How the line breaks of a byte text are held. Either way each break counts
// as the two characters CR LF in a snippet's length, and lines are counted
// by their LF. LoneLf spares a copy of a file without CR: the text holds no
// CR, and the markers hold neither CR nor LF (in a text of CR LF breaks they
// could match a half break).
enum class LineBreaks { CrLf, LoneLf };

struct Snippet {
    qsizetype offset = 0; // first code unit of the snippet in the text
    qsizetype size = 0;   // code units of the snippet in the text
    qsizetype length = 0; // characters as the limit counts them (UTF-16 units)
    qsizetype line = 0;   // line of the first character, from 0
    bool copied() const { return length <= MaxSnippetLength; }
};

struct PassResult {
    std::vector<Snippet> snippets; // copied and failed ones, in source order
    int exported = 0;
    int failed = 0;
    bool brokenTag = false;        // a start marker with no end marker behind it
    qsizetype brokenOffset = -1;   // that start marker's first code unit
    qsizetype brokenLine = -1;     // and its line, from 0
};

// One extraction pass over a text whose line breaks are all CR LF (or, for
// bytes, as `breaks` says). Markers match without regard to case; an empty
// marker is never found.
PassResult extractTags(QStringView text, QStringView startMarker, QStringView endMarker);
PassResult extractTags(QByteArrayView text, ByteUnits units, QStringView startMarker,
                       QStringView endMarker, LineBreaks breaks = LineBreaks::CrLf);

// The same passes, handing each snippet (copied or failed) to `found` as soon
// as it is met instead of collecting them: PassResult::snippets stays empty.
using SnippetFound = std::function<void(const Snippet &)>;
PassResult extractTags(QStringView text, QStringView startMarker, QStringView endMarker,
                       const SnippetFound &found);
PassResult extractTags(QByteArrayView text, ByteUnits units, QStringView startMarker,
                       QStringView endMarker, const SnippetFound &found,
                       LineBreaks breaks = LineBreaks::CrLf);

} // namespace pelmora
