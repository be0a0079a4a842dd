// Display driver 1 for host tests: a GrDisplay whose operations draw into a frame buffer with the
// same methods panelsim's driver uses, so that both give identical pixels.
#pragma once

#include <cstdint>

#include "fake_display.h"
#include "graphics/context.h"
#include "sim/display/frame_buffer.h"

namespace fake {

class FrameBufferDisplay {
  public:
    FrameBufferDisplay();
    FrameBufferDisplay(const FrameBufferDisplay&) = delete;
    FrameBufferDisplay& operator=(const FrameBufferDisplay&) = delete;

    // 320 x 240, RGB565 native colours; displayData is this object.
    const GrDisplay& display() const { return display_; }
    GrDisplay& display() { return display_; }

    panelsim::FrameBuffer frame;
    int flushes = 0;

  private:
    GrDisplay display_{};
};

// Makes a recording fake also draw every call into frame (its display must be 320 x 240 or
// smaller for the pixels to line up with the screen).
void mirrorInto(FakeDisplay& recorder, panelsim::FrameBuffer& frame);

} // namespace fake
