// A copy of the panel's screen as a test holds it, and the comparison of two screens with a
// region and a tolerance, for the Python module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/display/frame_buffer.h"
#include "sim/display/screen_compare.h"

namespace panelsim {

class Screenshot {
  public:
    explicit Screenshot(const FrameBuffer& frame) : frame_(frame) {}
    // Throws std::invalid_argument when the file is not a PNG of the screen's size.
    static Screenshot load(const std::string& path);
    // From row-major RGB bytes (three a pixel, width x height of them), taken to the screen's
    // RGB565 as the display would; std::invalid_argument for another length.
    static Screenshot fromRgb(std::string_view rgb);

    static constexpr int width() { return FrameBuffer::kWidth; }
    static constexpr int height() { return FrameBuffer::kHeight; }
    // 0x00RRGGBB of one pixel.
    std::uint32_t rgbAt(int x, int y) const { return FrameBuffer::toRgb(frame_.at(x, y)); }
    // Row-major, three bytes a pixel: red, green, blue.
    std::string rgb() const;
    // Throws std::runtime_error when the file cannot be written.
    void save(const std::string& path) const;
    const FrameBuffer& frame() const { return frame_; }
    bool operator==(const Screenshot& other) const {
        return frame_.pixels() == other.frame_.pixels();
    }

  private:
    FrameBuffer frame_;
};

struct ScreenComparison {
    std::uint64_t differing = 0;        // pixels whose channels differ by more than the tolerance
    std::vector<PixelDifference> first; // the first few of them, in row-major order
    Screenshot diff;                    // as FrameComparison has it
};

// Throws std::invalid_argument for a region that is empty or leaves the screen, or a tolerance
// outside 0..255 (the largest difference allowed in any of red, green and blue).
ScreenComparison compareScreens(const Screenshot& expected, const Screenshot& actual,
                                const std::optional<ScreenRegion>& region, int tolerance,
                                std::size_t firstKept = 10);

} // namespace panelsim
