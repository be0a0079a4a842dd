/*
 * Turns coverage into palette indices, inverting it on the way because ink is dark and index 0 is
 * black.
 */
#include "grey_image.h"

namespace captiongen {

GreyImage quantise(const Coverage& coverage) {
    GreyImage image;
    image.width = coverage.width;
    image.height = coverage.height;
    constexpr int kTop = kGreyLevels - 1;
    for (int i = 0; i < kGreyLevels; ++i) {
        const auto grey = static_cast<std::uint8_t>(i * 255 / kTop);
        image.palette[static_cast<std::size_t>(i)] = {grey, grey, grey};
    }
    image.indices.reserve(coverage.pixels.size());
    for (const auto ink : coverage.pixels) {
        const int paper = 255 - ink;
        // Adding 127 rounds to nearest: ink 8 gives 3832 / 255 = 15, white, and ink 9 gives 3817 /
        // 255 = 14.
        image.indices.push_back(static_cast<std::uint8_t>((paper * kTop + 127) / 255));
    }
    return image;
}

} // namespace captiongen
