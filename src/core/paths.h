#pragma once

#include <QString>
#include <QStringList>

namespace pelmora {

// The start-up file name: argument 1 trimmed of blanks and control
// characters, then arguments 2 to 4 each after one blank, unchanged.
// `args` includes argument 0, which is not used.
QString startupFileName(const QStringList &args);

// Leading and trailing characters with codes 32 or less removed.
QString trimControl(const QString &text);

// The folder part of a file path, as the MRU values keep it: the path up to
// its last separator, that separator dropped unless it follows another one
// (or a drive colon), so a root folder keeps it.
QString folderPart(const QString &path);

// The same rule for any platform: each of `separators` ("\\/" on Windows)
// ends a folder name; each of `driveMarks` (":" on Windows) also ends the
// folder part but is kept.
QString folderPartWith(const QString &path, QStringView separators, QStringView driveMarks);

} // namespace pelmora
