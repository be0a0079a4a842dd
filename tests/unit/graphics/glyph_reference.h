// An independent reading of the font format for the text tests: glyphs decoded to the pixels
// they describe, and whole strings painted pixel by pixel with the clip applied last.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "graphics/string.h"

namespace text_test {

// What a glyph describes: its width and, in row order, one entry per described pixel.
struct DecodedGlyph {
    int width = 0;
    std::vector<bool> pixels;
    int rows() const {
        return width == 0 ? 0 : static_cast<int>((pixels.size() + width - 1) / width);
    }
};

const std::uint8_t* glyphBytes(const GrFont& font, unsigned char code);
DecodedGlyph decode(const GrFont& font, unsigned char code);

// The pixels drawn on a 320 x 240 screen, with how often each was written.
class Picture {
  public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    // Out-of-screen writes are counted as faults rather than dropped silently.
    void set(std::int64_t x, std::int64_t y, std::uint64_t value);
    int maxWrites() const { return maxWrites_; }
    int outside() const { return outside_; }
    bool empty() const { return pixels_.empty(); }
    bool operator==(const Picture& other) const { return pixels_ == other.pixels_; }
    // The first differing pixel, for failure messages.
    std::string firstDifference(const Picture& other) const;

  private:
    std::map<std::pair<int, int>, std::uint64_t> pixels_; // (y, x) -> colour
    std::map<std::pair<int, int>, int> writes_;
    int maxWrites_ = 0;
    int outside_ = 0;
};

// What the text must look like: every described pixel inside the clip, on pixels in the
// foreground, off pixels in the background when opaque.
Picture referencePaint(const GrContext& context, const std::string& text, std::int32_t length,
                       std::int32_t x, std::int32_t y, bool opaque);

} // namespace text_test
