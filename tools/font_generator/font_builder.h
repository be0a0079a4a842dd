// Turns rasterised cells into the 95 encoded glyphs of the compiled-in font, at its exact size.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "glyph_cell.h"
#include "run_length_encoder.h"

namespace fontgen {

struct BuiltFont {
    std::vector<std::vector<std::uint8_t>> glyphs; // codes 32 to 126, header bytes included
    std::vector<char> endingEarly; // glyphs that end at their last on pixel to save bytes
    std::size_t naturalSize = 0;   // the shortest encoding before any trimming or padding
    std::size_t padding = 0;       // bytes added by lengthening encodings
};

// The space and "." are stored exactly as the font format's users expect them.
inline const std::vector<std::uint8_t> kSpaceGlyph = {0x05, 0x06, 0x00, 0x0A, 0x40};
inline const std::vector<std::uint8_t> kPeriodGlyph = {0x05, 0x02, 0xF0, 0x51, 0x70};

// Throws std::runtime_error when the glyphs cannot be brought to kDataSize bytes, or when a
// lengthened encoding would no longer show the cell it came from.
BuiltFont buildFont(const std::function<GlyphCell(char code, int width)>& render);

// The shape fix applied to the rasterised "A": its apex is the single middle pixel of the top
// row, so the glyph starts with four off pixels, one on and an off run of eight into row 1.
void sharpenApex(GlyphCell& cell);

} // namespace fontgen
