#pragma once

#include <QString>

namespace pelmora {

// The texts the window and pelmora-extract both show, so they say the same.

// The counts of a run, as the status line and the tool's totals give them.
inline QString countsText(qint64 exported, qint64 failed)
{
    return QStringLiteral("Exported: %1   Failed: %2").arg(exported).arg(failed);
}

// A pass that ended on a start marker with no end marker behind it.
inline const QString BrokenTagText = QStringLiteral("An error occurred, possibly due to a broken tag");

} // namespace pelmora
