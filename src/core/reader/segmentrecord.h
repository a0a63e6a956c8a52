#pragma once

#include "core/extract.h"
#include "core/outputbuffer.h"
#include "core/reader.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <vector>

namespace pelmora {
// What one thread met in its segment of a pass, guessing that the pass
// looks for a start marker at the segment's start.
struct SegmentRecord {
    std::vector<Snippet> snippets; // lines from the segment's start
    QByteArray bytes;              // of the copied ones, one after the other
    OutputBuffer output;           // or their output, when the pass formats
    std::vector<qsizetype> outputAt; // where each snippet's output begins
    // When the pass formats, snippets past the first few are only counted
    // (the true pass meets a guess early on): the tail, from its first
    // snippet's start, its output from tailAt.
    qint64 tailStart = -1;
    qint64 tailEnd = -1;
    qsizetype tailAt = 0;
    qint64 tailCopied = 0;
    qint64 tailFailed = 0;
    qint64 breaks = 0;             // lines that end in the segment
    qint64 searchFrom = 0;
    qint64 resume = -1;
    qint64 unfinished = -1;
    qint64 fullAt = -1; // the guess stopped holding snippets here: its share of memory is used up
    bool reachedEnd = false;
    bool broken = false;
    qint64 brokenAt = -1;
    qint64 brokenLine = -1;
    QString failure;
    // While the encoding is a guess:
    qint64 readEnd = 0;  // the pass looked at bytes before this
    qint64 fileEnd = -1; // where a read met the end of the file
    bool checked = false; // the segment was read whole:
    bool valid = true;    // the sequences that begin in it are UTF-8
    bool mixed = false;  // a snippet that UTF-8 copies and Windows-1252 would not
};


// Where a read that must begin `least` bytes before `offset` begins, so
// that the file's bytes and `buffer` line up to 64 bytes: the system's copy
// of bytes that do not is several times slower.
inline qint64 alignedStart(const void *buffer, qint64 offset, qint64 least)
{
    const qint64 latest = offset - least;
    return std::max<qint64>(0, latest - qint64((quintptr(latest) - reinterpret_cast<quintptr>(buffer)) % 64));
}

// A segment's snippet in the terms of the file.
struct SnippetInFile {
    qint64 skip = 0; // the mark's bytes before the text
    TextEncoding encoding = TextEncoding::Utf8;
    bool lengths = true; // else -1: the formatted passes give none

    // `bytes`: its units when copied; `lineBase`: the line of the units' start.
    FileSnippet operator()(const Snippet &sn, const char *bytes, qint64 lineBase) const
    {
        FileSnippet f;
        f.offset = skip + sn.offset;
        f.size = sn.size;
        f.line = sn.line < 0 ? -1 : lineBase + sn.line;
        f.length = lengths ? sn.length : -1;
        f.copied = sn.copied();
        f.encoding = encoding;
        if (f.copied)
            f.bytes = QByteArrayView(bytes, sn.size);
        return f;
    }
};

} // namespace pelmora
