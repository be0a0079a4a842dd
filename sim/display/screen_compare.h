// Two screens compared within a region and a tolerance, with a picture of where they differ:
// what a golden-screen check in Python and in a scenario file both report.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/display/frame_buffer.h"

namespace panelsim {

// Pixels x .. x+width-1, y .. y+height-1.
struct ScreenRegion {
    int x = 0;
    int y = 0;
    int width = FrameBuffer::kWidth;
    int height = FrameBuffer::kHeight;

    // Not empty and wholly on the screen.
    bool valid() const {
        return width > 0 && height > 0 && x >= 0 && y >= 0 && x <= FrameBuffer::kWidth - width &&
               y <= FrameBuffer::kHeight - height;
    }
};

struct PixelDifference {
    int x = 0;
    int y = 0;
    std::uint32_t expected = 0; // 0x00RRGGBB
    std::uint32_t actual = 0;
};

struct FrameComparison {
    std::uint64_t differing = 0;        // pixels whose channels differ by more than the tolerance
    std::vector<PixelDifference> first; // the first few of them, in row-major order
    // The actual screen, faded, with every differing pixel in full red; outside the region
    // faded further.
    FrameBuffer diff;
};

// The region must be valid(), the tolerance (the largest difference allowed in any of red,
// green and blue) 0..255: the callers check both where the user gives them.
FrameComparison compareFrames(const FrameBuffer& expected, const FrameBuffer& actual,
                              const ScreenRegion& region, int tolerance,
                              std::size_t firstKept = 10);

} // namespace panelsim
