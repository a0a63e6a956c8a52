/*
 * Decides where a window opens, given its stored bounds and the screens there are now.
 * placeOnScreens widens the numbers to 64 bits and returns the stored position once a screen shows
 * enough of the window's top edge. Otherwise it takes the screen with the smallest gap and clamps
 * the window into that screen's area. The helpers work on half-open ranges and keep nothing
 * between calls.
 */
#include "placement.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace pelmora {

namespace {

constexpr std::int64_t GripWidth = 50;
constexpr std::int64_t GripHeight = 20;

// A rectangle in 64 bits, so stored extremes cannot overflow.
struct Box {
    std::int64_t left, top, width, height;
    std::int64_t right() const { return left + width; } // exclusive
    std::int64_t bottom() const { return top + height; }
};

Box boxOf(const QRect &r)
{
    return {r.x(), r.y(), std::max(0, r.width()), std::max(0, r.height())};
}

// Negative when the ranges lie apart, so it fails a comparison with a positive need.
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1)
{
    return std::min(a1, b1) - std::max(a0, b0);
}

std::int64_t gap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1)
{
    return std::max<std::int64_t>({0, b0 - a1, a0 - b1});
}

// A window 300 wide at left 1900 overlaps a 1920 wide screen at 0 by 20, less than the 50 needed.
// An empty window counts as one pixel, so the need never drops to 0, which merely touching ranges
// would meet.
bool topEdgeOn(const Box &window, const Box &screen)
{
    const std::int64_t needWidth = std::clamp<std::int64_t>(window.width, 1, GripWidth);
    const std::int64_t needHeight = std::clamp<std::int64_t>(window.height, 1, GripHeight);
    const std::int64_t right = window.left + std::max<std::int64_t>(window.width, 1);
    return overlap(window.left, right, screen.left, screen.right()) >= needWidth
           && overlap(window.top, window.top + needHeight, screen.top, screen.bottom()) >= needHeight;
}

// In floating point: gaps of up to 2^32 pixels would overflow a square.
double distanceSquared(const Box &window, const Box &screen)
{
    const double dx = double(gap(window.left, window.right(), screen.left, screen.right()));
    const double dy = double(gap(window.top, window.bottom(), screen.top, screen.bottom()));
    return dx * dx + dy * dy;
}

int toInt(std::int64_t v)
{
    return int(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

} // namespace

QRect placeOnScreens(const StoredBounds &stored, const QList<ScreenArea> &screens)
{
    const Box window{stored.left, stored.top, std::clamp(stored.width, 0, MaxWindowExtent),
                     std::clamp(stored.height, 0, MaxWindowExtent)};
    const auto kept = [&] {
        // Only a position no screen can show comes near the end of the range.
        return QRect(toInt(std::min<std::int64_t>(window.left, INT_MAX - window.width)),
                     toInt(std::min<std::int64_t>(window.top, INT_MAX - window.height)),
                     int(window.width), int(window.height));
    };
    if (screens.isEmpty())
        return kept();
    for (const ScreenArea &screen : screens)
        if (topEdgeOn(window, boxOf(screen.geometry)))
            return kept();

    const ScreenArea *nearest = &screens.first();
    double best = distanceSquared(window, boxOf(nearest->geometry));
    for (const ScreenArea &screen : screens) {
        const double d = distanceSquared(window, boxOf(screen.geometry));
        // Strictly less: of equally near screens the first in the list wins.
        if (d < best) {
            best = d;
            nearest = &screen;
        }
    }
    const Box area = boxOf(nearest->available.isEmpty() ? nearest->geometry : nearest->available);
    const std::int64_t width = std::min(window.width, area.width);
    const std::int64_t height = std::min(window.height, area.height);
    // The size was cut to the area first, so the upper limit cannot fall below the lower one,
    // which std::clamp requires. A window 800 wide at 3000 in an area from 0 to 1920 moves to
    // 1120.
    const std::int64_t left = std::clamp(window.left, area.left, area.right() - width);
    const std::int64_t top = std::clamp(window.top, area.top, area.bottom() - height);
    return QRect(int(left), int(top), int(width), int(height));
}

} // namespace pelmora
