// The cell geometry and glyph widths the compiled-in 14-row font is built to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fontgen {

inline constexpr int kFirstCode = 32;
inline constexpr int kGlyphCount = 95; // codes 32 to 126
inline constexpr int kCellRows = 14;
inline constexpr int kBaselineRow = 11; // rows 0 to 10 lie above the baseline
inline constexpr std::size_t kDataSize = 1626;

// Pen advance of every glyph, codes 32 to 126; the cell is exactly this wide.
inline constexpr std::array<std::uint8_t, kGlyphCount> kWidths = {
    6,  2,  5,  10, 7,  12, 11, 3,  4,  4,  6, 10, 3,  4,  2,  6, // space to slash
    7,  6,  7,  6,  7,  7,  7,  7,  7,  7,  2, 2,  2,  10, 5,  5, // digits to question mark
    10, 10, 8,  9,  9,  10, 8,  10, 9,  4,  6, 10, 8,  11, 10, 9, // at sign to O
    8,  9,  10, 8,  10, 10, 10, 14, 10, 10, 8, 3,  6,  3,  4,  2, // P to underscore
    3,  8,  8,  6,  8,  6,  5,  7,  8,  4,  4, 7,  4,  11, 8,  7, // grave accent to o
    8,  8,  6,  6,  6,  8,  7,  10, 8,  7,  6, 7,  14, 5,  5,     // p to tilde
};

constexpr int widthOf(char c) {
    return kWidths[static_cast<std::size_t>(static_cast<unsigned char>(c) - kFirstCode)];
}

} // namespace fontgen
