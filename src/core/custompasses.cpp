#include "custompasses.h"

#include "markers.h"
#include "settings.h"

namespace pelmora {

CustomExport readCustomExport(const SettingsStore &store)
{
    using namespace custom;
    // The order of the reads is visible to the user: the first value that
    // fails to read is the one the error names.
    const QString start = store.readString(Section, Start, QString());
    const QString close = store.readString(Section, Close, QString());
    CustomExport result;
    result.confirmed = store.readBool(Section, Result, false);
    const bool chosen[] = {
        store.readBool(Section, Anchors, true),
        store.readBool(Section, Images, true),
        store.readBool(Section, LineItems, false),
        store.readBool(Section, Rows, false),
        store.readBool(Section, Cells, false),
    };
    const bool include = store.readBool(Section, Include, false);

    static_assert(std::size(chosen) == FixedPairs.size());
    for (std::size_t i = 0; i < FixedPairs.size(); ++i) {
        if (chosen[i])
            result.passes.push_back({FixedPairs[i].start.toString(), FixedPairs[i].end.toString(), false});
    }
    if (include)
        result.passes.push_back({start, close, true});
    return result;
}

} // namespace pelmora
