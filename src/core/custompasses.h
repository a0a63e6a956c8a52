#pragma once

#include <QString>

#include <vector>

namespace pelmora {

class SettingsStore;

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
