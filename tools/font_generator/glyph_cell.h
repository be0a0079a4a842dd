// One glyph's cell as a 1-bit image: width columns by 14 rows, row 0 at the top.
#pragma once

#include <cstddef>
#include <vector>

#include "font_layout.h"

namespace fontgen {

class GlyphCell {
  public:
    explicit GlyphCell(int width)
        : width_(width), pixels_(static_cast<std::size_t>(width * kCellRows), false) {}

    int width() const { return width_; }
    int pixelCount() const { return width_ * kCellRows; }
    bool on(int row, int column) const { return pixels_[index(row, column)]; }
    void set(int row, int column, bool value) { pixels_[index(row, column)] = value; }
    // Pixels in row order, as the run-length format walks them.
    const std::vector<bool>& pixels() const { return pixels_; }

  private:
    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row * width_ + column);
    }
    int width_;
    std::vector<bool> pixels_;
};

} // namespace fontgen
