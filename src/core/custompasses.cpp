#include "custompasses.h"

#include "markers.h"
#include "settings.h"

namespace pelmora {

CustomExport readCustomExport(const SettingsStore &store)
{
    // The order of the reads is visible to the user: the first value that
    // fails to read is the one the error names.
    const QString start = store.read(setting::Start);
    const QString close = store.read(setting::Close);
    CustomExport result;
    result.confirmed = store.read(setting::Result);
    const bool chosen[] = {
        store.read(setting::Anchors), store.read(setting::Images), store.read(setting::LineItems),
        store.read(setting::Rows),    store.read(setting::Cells),
    };
    const bool include = store.read(setting::Include);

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
