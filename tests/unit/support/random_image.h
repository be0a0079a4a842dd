// Images in the panel's image format for the drawing tests: the header, a palette, and random
// well-formed images of every format.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace fake {

using ImageBytes = std::vector<std::uint8_t>;

inline ImageBytes imageHeader(std::uint8_t format, int w, int h) {
    return {format, static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8)};
}

// A grey palette of n entries, as the image format stores it (count - 1 first).
inline ImageBytes greyPalette(int n) {
    ImageBytes out{static_cast<std::uint8_t>(n - 1)};
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / std::max(1, n - 1));
        out.insert(out.end(), {v, v, v});
    }
    return out;
}

enum class PaletteColours { Grey, Random };

// A well-formed image of the format with random pixels; compressed streams mix literals and
// references at random. Palettes have an entry for every index.
inline ImageBytes randomImage(std::mt19937& random, std::uint8_t format, int w, int h,
                              PaletteColours colours = PaletteColours::Grey) {
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(random); };
    const int b = format == 0x10 ? 16 : format & 0x7F;
    ImageBytes image = imageHeader(format, w, h);
    if (b == 4 || b == 8) {
        const int entries = b == 4 ? 16 : 256;
        if (colours == PaletteColours::Grey) {
            const ImageBytes palette = greyPalette(entries);
            image.insert(image.end(), palette.begin(), palette.end());
        } else {
            image.push_back(static_cast<std::uint8_t>(entries - 1));
            for (int i = 0; i < 3 * entries; ++i) {
                image.push_back(static_cast<std::uint8_t>(pick(0, 255)));
            }
        }
    }
    const int produced = h * ((b * w + 7) / 8);
    if ((format & 0x80) == 0) {
        for (int i = 0; i < produced; ++i) {
            image.push_back(static_cast<std::uint8_t>(pick(0, 255)));
        }
        return image;
    }
    for (int made = 0; made < produced;) {
        const int flags = pick(0, 255);
        image.push_back(static_cast<std::uint8_t>(flags));
        for (int bit = 7; bit >= 0 && made < produced; --bit) {
            const auto item = static_cast<std::uint8_t>(pick(0, 255));
            image.push_back(item);
            made += (flags >> bit & 1) != 0 ? (item & 7) + 2 : 1;
        }
    }
    return image;
}

} // namespace fake
