/*
 * Compares two screens pixel by pixel, counts the differences and paints a picture of them. The
 * walk covers the whole screen even for a small region, because the picture shows the rest too.
 * Colours are compared as 8-bit channels widened from RGB565, so the tolerance is in steps of 0 to
 * 255.
 */
#include "sim/display/screen_compare.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace panelsim {
namespace {

constexpr std::uint32_t kDiffMark = 0xFF0000;

// The channels are not added up: 0x102030 against 0x132020 differs by 3, 0 and 16, which gives 16.
int channelDifference(std::uint32_t a, std::uint32_t b) {
    int largest = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d =
            std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        largest = std::max(largest, d);
    }
    return largest;
}

// A colour's grey level brought down to a quarter (inside the region) or an eighth, so that
// the red marks stand out while the picture stays recognisable.
std::uint32_t faded(std::uint32_t rgb, bool inside) {
    const std::uint32_t grey = (((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF)) / 3;
    // Inside, levels run from 64 to 127, outside from 0 to 31, so the region stands out even where
    // the screen is black.
    const std::uint32_t level = inside ? 64 + grey / 4 : grey / 8;
    return level << 16 | level << 8 | level;
}

bool inside(const ScreenRegion& r, int x, int y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

} // namespace

FrameComparison compareFrames(const FrameBuffer& expected, const FrameBuffer& actual,
                              const ScreenRegion& region, int tolerance, std::size_t firstKept) {
    assert(region.valid() && tolerance >= 0 && tolerance <= 255);
    FrameComparison result;
    for (int y = 0; y < FrameBuffer::kHeight; ++y) {
        for (int x = 0; x < FrameBuffer::kWidth; ++x) {
            const std::uint32_t want = FrameBuffer::toRgb(expected.at(x, y));
            const std::uint32_t got = FrameBuffer::toRgb(actual.at(x, y));
            const bool compared = inside(region, x, y);
            std::uint32_t shown = faded(got, compared);
            // A difference equal to the tolerance passes. One native step of red or blue is 8 or 9
            // here, so a tolerance of 7 still catches it.
            if (compared && channelDifference(want, got) > tolerance) {
                // Only the list stops at firstKept; the count and the red marks go on.
                if (result.first.size() < firstKept) {
                    result.first.push_back({x, y, want, got});
                }
                ++result.differing;
                shown = kDiffMark;
            }
            result.diff.pixelDraw(x, y, FrameBuffer::translate(shown));
        }
    }
    return result;
}

} // namespace panelsim
