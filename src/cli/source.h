#pragma once

#include "core/extract.h"
#include "core/textfile.h"

#include <QByteArrayView>
#include <QFile>
#include <QStringView>

namespace pelmora::cli {

// A file's text as the passes read it (see loadByteText). Where the file's
// own bytes are that text already, or differ from it only in holding lone LF
// breaks, the passes read the mapped file itself: most pages are then never
// copied.
class SourceText {
public:
    // `loneLfAllowed`: whether the passes may read lone LF breaks, that is
    // whether no marker holds CR or LF. Raises Error("Cannot open file %s")
    // when the file cannot be read.
    SourceText(const QString &path, bool loneLfAllowed);
    SourceText(const SourceText &) = delete;
    SourceText &operator=(const SourceText &) = delete;

    QByteArrayView bytes() const { return m_bytes; }
    ByteUnits units() const { return m_units; }
    LineBreaks lineBreaks() const { return m_breaks; }

private:
    bool readInPlace(QByteArrayView raw, bool loneLfAllowed);

    QFile m_file;      // keeps the mapping, if any, until it is destroyed
    ByteText m_loaded; // the loader's copy, when the file is not read in place
    QByteArrayView m_bytes;
    ByteUnits m_units = ByteUnits::Utf8;
    LineBreaks m_breaks = LineBreaks::CrLf;
};

// Whether a marker could match a line break or half of one.
bool holdsLineBreak(QStringView marker);

} // namespace pelmora::cli
