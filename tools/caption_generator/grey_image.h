// A caption as a four-bit grey image: black ink on white paper with grey edges.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "caption_rasteriser.h"

namespace captiongen {

inline constexpr int kGreyLevels = 16;

struct GreyImage {
    int width = 0;
    int height = 0;
    // Palette index per pixel, row by row; index i is grey level 17 × i (0 black, 15 white).
    std::vector<std::uint8_t> indices;
    // Three equal bytes per entry, from black to white.
    std::array<std::array<std::uint8_t, 3>, kGreyLevels> palette{};
};

// Maps coverage to the nearest of the 16 grey levels.
GreyImage quantise(const Coverage& coverage);

} // namespace captiongen
