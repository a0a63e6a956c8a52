#pragma once

#include <QStringView>

#include <array>

namespace pelmora {

// The fixed passes, in the order a run of several always takes them.
enum class FixedPass { Anchors, Images, ListItems, Rows, Cells };

struct MarkerPair {
    FixedPass pass;
    QStringView start;
    QStringView end;
};

// "<tr>" keeps its closing bracket, so only rows without attributes are found;
// "<li" and "<td" also find tags that carry attributes.
inline constexpr std::array<MarkerPair, 5> FixedPairs = {{
    {FixedPass::Anchors, u"<a href", u"</a>"},
    {FixedPass::Images, u"<img", u">"},
    {FixedPass::ListItems, u"<li", u"</li>"},
    {FixedPass::Rows, u"<tr>", u"</tr>"},
    {FixedPass::Cells, u"<td", u"</td>"},
}};

inline constexpr const MarkerPair &fixedPair(FixedPass pass)
{
    return FixedPairs[std::size_t(pass)];
}

} // namespace pelmora
