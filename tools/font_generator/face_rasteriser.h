// Rasterises glyphs of an outline face into 1-bit cells of a fixed width and 14 rows.
#pragma once

#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "glyph_cell.h"

namespace fontgen {

class FaceRasteriser {
  public:
    // Opens the face and sizes it so that a capital H stands exactly on rows 0 to 10.
    // Throws std::runtime_error when the file cannot be used.
    explicit FaceRasteriser(const std::string& path);
    ~FaceRasteriser();
    FaceRasteriser(const FaceRasteriser&) = delete;
    FaceRasteriser& operator=(const FaceRasteriser&) = delete;

    // The glyph of one character, squeezed where its ink would not fit the cell, centred
    // horizontally with its right column left free as the gap to the next glyph.
    GlyphCell render(char code, int width) const;

    // Coverage (0 to 255) from which a pixel counts as on: a quarter, so that strokes thinner
    // than a pixel stay unbroken at this size.
    static constexpr int kThreshold = 64;

  private:
    void open(const std::string& path);
    void release();

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

} // namespace fontgen
