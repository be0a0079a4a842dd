// Rasterises a short caption with FreeType into an anti-aliased coverage map of a fixed size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace captiongen {

// Ink coverage per pixel, 0 (paper) to 255 (full ink), row by row from the top.
struct Coverage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

class CaptionRasteriser {
  public:
    // Opens the face at a size of pixelsPerEm. Throws std::runtime_error when it cannot.
    CaptionRasteriser(const std::string& facePath, int pixelsPerEm);
    ~CaptionRasteriser();
    CaptionRasteriser(const CaptionRasteriser&) = delete;
    CaptionRasteriser& operator=(const CaptionRasteriser&) = delete;

    // The text's ink, kerned, placed in a width x height box on whole pixels, so that the
    // hinted stems stay sharp: centred across, its capitals centred down. Throws when the ink
    // does not fit.
    Coverage render(const std::string& text, int width, int height) const;

  private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    int capHeight_ = 0; // rows of a capital above the baseline
};

} // namespace captiongen
