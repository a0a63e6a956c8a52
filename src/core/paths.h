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

// The folder part of a file path, as the MRU values keep it.
QString folderPart(const QString &path);

} // namespace pelmora
