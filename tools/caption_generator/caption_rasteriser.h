// Rasterises a short caption with FreeType into an anti-aliased coverage map of a fixed size.
#pragma once

#include <cstdint>
#include <memory>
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
};

class CaptionRasteriser {
  public:
    // Opens the face at a size of pixelsPerEm. Throws std::runtime_error when it cannot.
    CaptionRasteriser(const std::string& facePath, int pixelsPerEm);

    // The text's ink, kerned, placed in a width x height box on whole pixels, so that the
    // hinted stems stay sharp: centred across, its capitals centred down. Throws when the ink
    // does not fit. A width and height of 0 size the box to the text: its ink with a margin of
    // kMargin pixels all round, the capitals' height kept above the baseline (so that captions
    // of one face share their baseline's place) and the descenders below it.
    Coverage render(const std::string& text, int width, int height) const;

    static constexpr int kMargin = 1;

  private:
    struct LibraryCloser {
        void operator()(FT_Library library) const { FT_Done_FreeType(library); }
    };
    struct FaceCloser {
        void operator()(FT_Face face) const { FT_Done_Face(face); }
    };
    // Owned, so that a constructor that throws half-way still releases them; the face is
    // declared last so that it goes before its library.
    std::unique_ptr<FT_LibraryRec_, LibraryCloser> library_;
    std::unique_ptr<FT_FaceRec_, FaceCloser> face_;
    int capHeight_ = 0; // rows of a capital above the baseline
};

} // namespace captiongen
