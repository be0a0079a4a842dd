#include "caption_rasteriser.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace captiongen {
namespace {

void check(FT_Error error, const char* what) {
    if (error != 0) {
        throw std::runtime_error(std::string(what) + " failed (FreeType error " +
                                 std::to_string(error) + ")");
    }
}

// One rendered glyph placed on a common baseline: its bitmap's top-left in pen coordinates.
struct PlacedGlyph {
    int left = 0;
    int top = 0; // rows above the baseline
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> bitmap;
};

// Coverage below this still maps to white paper, so it does not count as ink when placing.
constexpr int kVisibleInk = 9;

} // namespace

CaptionRasteriser::CaptionRasteriser(const std::string& facePath, int pixelsPerEm) {
    FT_Library library = nullptr;
    check(FT_Init_FreeType(&library), "FreeType initialisation");
    library_.reset(library);
    FT_Face face = nullptr;
    if (FT_New_Face(library, facePath.c_str(), 0, &face) != 0) {
        throw std::runtime_error("cannot open the face " + facePath);
    }
    face_.reset(face);
    check(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelsPerEm)), "sizing the face");
    // Needs the size set above, and uses render's load flags so that the hinted height matches the
    // glyphs drawn later.
    check(FT_Load_Char(face, 'H', FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL), "rendering H");
    capHeight_ = face->glyph->bitmap_top;
}

Coverage CaptionRasteriser::render(const std::string& text, int width, int height) const {
    FT_Face face = face_.get();
    std::vector<PlacedGlyph> glyphs;
    FT_Pos pen = 0; // 26.6
    FT_UInt previous = 0;
    for (const char code : text) {
        const FT_UInt index = FT_Get_Char_Index(face, static_cast<unsigned char>(code));
        if (previous != 0 && FT_HAS_KERNING(face)) {
            FT_Vector kern{};
            FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kern);
            pen += kern.x;
        }
        check(FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL),
              "rendering a glyph");
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        PlacedGlyph glyph;
        glyph.left = static_cast<int>((pen + 32) >> 6) + slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.width = static_cast<int>(bitmap.width);
        glyph.rows = static_cast<int>(bitmap.rows);
        for (int row = 0; row < glyph.rows; ++row) {
            const std::uint8_t* line = bitmap.buffer + row * bitmap.pitch;
            glyph.bitmap.insert(glyph.bitmap.end(), line, line + glyph.width);
        }
        glyphs.push_back(std::move(glyph));
        pen += slot->advance.x;
        previous = index;
    }

    // Lay the glyphs out on a scratch sheet large enough for any sane caption, then centre
    // the pixels that carry ink (bitmaps may have blank margins). A box sized to the text has
    // its sheet sized by the pen's way and the face's line height.
    const bool sized = width == 0 && height == 0;
    const int lineHeight = static_cast<int>(face->size->metrics.height >> 6);
    const int sheetWidth = sized ? static_cast<int>(pen >> 6) + 64 : 4 * width + 64;
    const int sheetHeight = sized ? 4 * lineHeight + 64 : 4 * height + 64;
    const int baseline = sheetHeight / 2;
    std::vector<int> sheet(static_cast<std::size_t>(sheetWidth * sheetHeight), 0);
    for (const auto& glyph : glyphs) {
        for (int row = 0; row < glyph.rows; ++row) {
            for (int column = 0; column < glyph.width; ++column) {
                const int x = 16 + glyph.left + column;
                const int y = baseline - glyph.top + row;
                if (x < 0 || y < 0 || x >= sheetWidth || y >= sheetHeight) {
                    throw std::runtime_error("the caption \"" + text + "\" is far too large");
                }
                // Overlapping neighbours (kerned pairs) add their ink.
                sheet[static_cast<std::size_t>(y * sheetWidth + x)] +=
                    glyph.bitmap[static_cast<std::size_t>(row * glyph.width + column)];
            }
        }
    }
    int inkLeft = INT_MAX, inkRight = INT_MIN, inkTop = INT_MAX, inkBottom = INT_MIN;
    for (int y = 0; y < sheetHeight; ++y) {
        for (int x = 0; x < sheetWidth; ++x) {
            if (sheet[static_cast<std::size_t>(y * sheetWidth + x)] >= kVisibleInk) {
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x);
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
        }
    }
    if (inkLeft > inkRight) {
        throw std::runtime_error("the caption \"" + text + "\" has no ink");
    }
    // Across, the ink is centred; down, the capital height is, so that every caption sits on
    // the same baseline whatever its digits' overshoot.
    const int inkWidth = inkRight - inkLeft + 1;
    const int inkHeight = inkBottom - inkTop + 1;
    int outBaseline = (height - capHeight_) / 2 + capHeight_;
    if (sized) {
        const int above = std::max(capHeight_, baseline - inkTop);
        const int below = std::max(0, inkBottom - baseline + 1);
        width = inkWidth + 2 * kMargin;
        height = above + below + 2 * kMargin;
        outBaseline = kMargin + above;
    }
    const int left = (width - inkWidth) / 2;
    const int top = outBaseline - (baseline - inkTop);
    if (inkWidth > width || top < 0 || top + inkHeight > height) {
        throw std::runtime_error("the caption \"" + text + "\" is " + std::to_string(inkWidth) +
                                 " x " + std::to_string(inkHeight) + " pixels, more than " +
                                 std::to_string(width) + " x " + std::to_string(height));
    }

    Coverage out;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<std::size_t>(width * height), 0);
    for (int y = 0; y < inkHeight; ++y) {
        for (int x = 0; x < inkWidth; ++x) {
            const int ink =
                sheet[static_cast<std::size_t>((inkTop + y) * sheetWidth + inkLeft + x)];
            out.pixels[static_cast<std::size_t>((top + y) * width + left + x)] =
                static_cast<std::uint8_t>(std::min(ink, 255));
        }
    }
    return out;
}

} // namespace captiongen
