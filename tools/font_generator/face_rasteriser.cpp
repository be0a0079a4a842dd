#include "face_rasteriser.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include FT_OUTLINE_H
#include FT_BBOX_H

namespace fontgen {
namespace {

constexpr FT_Pos kPixel = 64; // 26.6 fixed point
constexpr FT_Pos kAscent = kBaselineRow * kPixel;
constexpr FT_Pos kDescent = (kCellRows - kBaselineRow) * kPixel;
constexpr FT_Pos kOvershoot = kPixel / 2;

void check(FT_Error error, const char* what) {
    if (error != 0) {
        throw std::runtime_error(std::string(what) + " failed (FreeType error " +
                                 std::to_string(error) + ")");
    }
}

FT_BBox inkBox(FT_Outline& outline) {
    FT_BBox box{};
    FT_Outline_Get_BBox(&outline, &box);
    return box;
}

FT_Fixed ratio(FT_Pos numerator, FT_Pos denominator) {
    return FT_DivFix(numerator, denominator);
}

} // namespace

FaceRasteriser::FaceRasteriser(const std::string& path) {
    check(FT_Init_FreeType(&library_), "FreeType initialisation");
    // A constructor that throws runs no destructor: release what is open before passing it on.
    try {
        open(path);
    } catch (...) {
        release();
        throw;
    }
}

FaceRasteriser::~FaceRasteriser() {
    release();
}

void FaceRasteriser::release() {
    if (face_ != nullptr) {
        FT_Done_Face(face_);
        face_ = nullptr;
    }
    FT_Done_FreeType(library_);
    library_ = nullptr;
}

void FaceRasteriser::open(const std::string& path) {
    if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0) {
        face_ = nullptr;
        throw std::runtime_error("cannot open the face " + path);
    }
    check(FT_Load_Char(face_, 'H', FT_LOAD_NO_SCALE), "loading H");
    const FT_Pos capHeight = inkBox(face_->glyph->outline).yMax;
    if (capHeight <= 0) {
        throw std::runtime_error("the face has no usable capital H");
    }
    // Character size in 26.6 points at 72 dpi, i.e. in 26.6 pixels per em.
    const FT_F26Dot6 size = (kAscent * face_->units_per_EM + capHeight / 2) / capHeight;
    check(FT_Set_Char_Size(face_, 0, size, 72, 72), "sizing the face");
}

GlyphCell FaceRasteriser::render(char code, int width) const {
    GlyphCell cell(width);
    check(FT_Load_Char(face_, static_cast<unsigned char>(code),
                       FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP),
          "loading a glyph");
    FT_Outline& outline = face_->glyph->outline;
    if (outline.n_points == 0) {
        return cell;
    }

    // Squeeze what would not fit: across into the cell less its gap column, down into the 11
    // rows above the baseline and the 3 below it. Round letters dip a little below the
    // baseline; that dip is lifted onto it, or they would stand a row lower than the rest.
    // The underscore alone spans the whole cell, so that names joined by it read as one.
    const FT_Pos room = (code == '_' ? width : std::max(1, width - 1)) * kPixel;
    FT_BBox box = inkBox(outline);
    FT_Matrix squeeze{0x10000, 0, 0, 0x10000};
    if (box.xMax - box.xMin > room) {
        squeeze.xx = ratio(room, box.xMax - box.xMin);
    }
    const FT_Pos top = std::min(box.yMax, kAscent);
    FT_Pos bottom = std::max(box.yMin, -kDescent);
    if (box.yMin < 0 && box.yMin > -kOvershoot) {
        bottom = 0;
    }
    if (top > bottom && (top != box.yMax || bottom != box.yMin)) {
        squeeze.yy = ratio(top - bottom, box.yMax - box.yMin);
    }
    FT_Outline_Transform(&outline, &squeeze);
    const FT_BBox squeezed = inkBox(outline);

    const FT_Pos left = (room - (squeezed.xMax - squeezed.xMin)) / 2;
    const FT_Pos lift = bottom - squeezed.yMin;
    FT_Outline_Translate(&outline, left - squeezed.xMin, kDescent + lift);

    std::vector<unsigned char> coverage(static_cast<std::size_t>(width * kCellRows), 0);
    FT_Bitmap bitmap{};
    bitmap.rows = kCellRows;
    bitmap.width = static_cast<unsigned>(width);
    bitmap.pitch = width;
    bitmap.buffer = coverage.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    check(FT_Outline_Get_Bitmap(library_, &outline, &bitmap), "rendering a glyph");

    // A glyph squeezed very thin may cover no pixel by a quarter; its darkest pixels still show.
    const int peak = *std::max_element(coverage.begin(), coverage.end());
    const int threshold = std::max(1, std::min(kThreshold, peak / 2));
    for (int row = 0; row < kCellRows; ++row) {
        for (int column = 0; column < width; ++column) {
            cell.set(row, column,
                     coverage[static_cast<std::size_t>(row * width + column)] >= threshold);
        }
    }
    return cell;
}

} // namespace fontgen
