#pragma once

#include <QString>

namespace pelmora {

// A stored setting: where it lives and the value a read gives when nothing
// (or nothing readable) is stored. Defaults are never written back.
template <typename T>
struct Setting {
    QString section;
    QString name;
    T fallback;
};

// Every setting the program keeps, with its default: the window, the file
// commands and the Custom Export dialog read and write them only through
// this table.
namespace setting {

// The main window's outer bounds, state and pane sizes.
inline const Setting<int> Left{QStringLiteral("window"), QStringLiteral("left"), 100};
inline const Setting<int> Top{QStringLiteral("window"), QStringLiteral("top"), 100};
inline const Setting<int> Height{QStringLiteral("window"), QStringLiteral("height"), 400};
inline const Setting<int> Width{QStringLiteral("window"), QStringLiteral("width"), 600};
inline const Setting<int> VSplit{QStringLiteral("window"), QStringLiteral("vsplit"), 300};
inline const Setting<int> HSplit{QStringLiteral("window"), QStringLiteral("hsplit"), 200};
inline const Setting<bool> Maxed{QStringLiteral("window"), QStringLiteral("maxed"), false};

// The folders of the last source opened and output saved; the root folder
// until one is stored.
inline const Setting<QString> LastOpen{QStringLiteral("MRU"), QStringLiteral("LastOpen"), QStringLiteral("\\")};
inline const Setting<QString> LastSave{QStringLiteral("MRU"), QStringLiteral("LastSave"), QStringLiteral("\\")};

// The Custom Export choices. `Result`: the dialog was last left by its
// confirm button.
inline const Setting<QString> Start{QStringLiteral("Custom"), QStringLiteral("Start"), QString()};
inline const Setting<QString> Close{QStringLiteral("Custom"), QStringLiteral("Close"), QString()};
inline const Setting<bool> Result{QStringLiteral("Custom"), QStringLiteral("Result"), false};
inline const Setting<bool> Anchors{QStringLiteral("Custom"), QStringLiteral("Anchors"), true};
inline const Setting<bool> Images{QStringLiteral("Custom"), QStringLiteral("Images"), true};
inline const Setting<bool> LineItems{QStringLiteral("Custom"), QStringLiteral("LineItems"), false};
inline const Setting<bool> Rows{QStringLiteral("Custom"), QStringLiteral("Rows"), false};
inline const Setting<bool> Cells{QStringLiteral("Custom"), QStringLiteral("Cells"), false};
inline const Setting<bool> Include{QStringLiteral("Custom"), QStringLiteral("Include"), false};

} // namespace setting
} // namespace pelmora
