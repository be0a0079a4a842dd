// Coordinates for the random differential tests. Off-by-one faults live on the edges of the
// clip and of the screen, where a uniform draw over a wide range almost never lands, so about
// half of these values sit on one of the given edges or one beside it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>

namespace fake {

// A value in [lo, hi]: half the time one of `edges` plus -1, 0 or +1 (kept in range),
// otherwise anywhere in the range.
inline int nearEdges(std::mt19937& random, int lo, int hi, std::initializer_list<int> edges) {
    const auto uniform = [&random](int a, int b) {
        return std::uniform_int_distribution(a, b)(random);
    };
    if (edges.size() == 0 || uniform(0, 1) == 0) {
        return uniform(lo, hi);
    }
    const int edge = edges.begin()[uniform(0, static_cast<int>(edges.size()) - 1)];
    return std::clamp(edge + uniform(-1, 1), lo, hi);
}

// A clip on the 320 x 240 screen, from one pixel to all of it, its sides often on the
// screen's. Rect is any record of four 16-bit sides in the order xMin, yMin, xMax, yMax.
template <class Rect>
Rect randomClip(std::mt19937& random) {
    const int xMin = nearEdges(random, 0, 319, {0});
    const int yMin = nearEdges(random, 0, 239, {0});
    const int xMax = nearEdges(random, xMin, 319, {xMin, 319});
    const int yMax = nearEdges(random, yMin, 239, {yMin, 239});
    return Rect{static_cast<std::int16_t>(xMin), static_cast<std::int16_t>(yMin),
                static_cast<std::int16_t>(xMax), static_cast<std::int16_t>(yMax)};
}

// A rectangle to fill under that clip: corners in either order, anywhere from far outside the
// screen to far past it, or on and beside the clip's and the screen's sides.
template <class Rect>
Rect randomFill(std::mt19937& random, const Rect& clip) {
    const auto x = [&] {
        return static_cast<std::int16_t>(
            nearEdges(random, -400, 700, {clip.xMin, clip.xMax, 0, 319}));
    };
    const auto y = [&] {
        return static_cast<std::int16_t>(
            nearEdges(random, -400, 700, {clip.yMin, clip.yMax, 0, 239}));
    };
    const std::int16_t xMin = x();
    const std::int16_t yMin = y();
    const std::int16_t xMax = x();
    const std::int16_t yMax = y();
    return Rect{xMin, yMin, xMax, yMax};
}

} // namespace fake
