#pragma once

#include <QString>

#include <vector>

namespace pelmora {

class SettingsStore;

// Where the Custom Export dialog keeps its choices, and the names of them.
namespace custom {
inline const QString Section = QStringLiteral("Custom");
inline const QString Start = QStringLiteral("Start");
inline const QString Close = QStringLiteral("Close");
inline const QString Result = QStringLiteral("Result");
inline const QString Anchors = QStringLiteral("Anchors");
inline const QString Images = QStringLiteral("Images");
inline const QString LineItems = QStringLiteral("LineItems");
inline const QString Rows = QStringLiteral("Rows");
inline const QString Cells = QStringLiteral("Cells");
inline const QString Include = QStringLiteral("Include");
} // namespace custom

// One pass of a custom export: a marker pair.
struct CustomPass {
    QString start;
    QString end;
    bool userPair = false; // the pair the user typed, not one of the fixed ones
    bool operator==(const CustomPass &other) const
    {
        return start == other.start && end == other.end && userPair == other.userPair;
    }
};

// The stored choices of a custom export.
struct CustomExport {
    bool confirmed = false;          // `Result`: the dialog was last left by its confirm button
    std::vector<CustomPass> passes;  // the chosen pairs, in the order they run
};

// Reads the choices in the order Start, Close, Result, Anchors, Images,
// LineItems, Rows, Cells, Include, each with its default. The passes are the
// chosen fixed pairs in their fixed order, then the user's pair (its markers
// exactly as stored, possibly empty). `passes` does not depend on `confirmed`:
// whoever runs them decides whether the flag matters.
// Raises SettingsError from the store; a missing value is no error.
CustomExport readCustomExport(const SettingsStore &store);

} // namespace pelmora
