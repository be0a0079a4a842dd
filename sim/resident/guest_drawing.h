// The platform's own image drawing and rectangle filling on the image's GrContext records in
// guest memory. A display operation that is one of the served driver entries is called on the
// host driver directly; any other is a guest call, with its pointer arguments in platform
// scratch memory. Either way a driver sees the same calls as from the image's own drawing.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/board/guest.h"
#include "sim/resident/guest_records.h"

namespace panelsim {

class DisplayDrivers;
class ServiceTracer;

class GuestDrawing {
  public:
    // Platform memory the drawing needs for guest-code drivers: the 32-byte window, the two
    // colours of a 1-bit image and one rectangle.
    static constexpr std::size_t kScratchBytes = 48;
    static constexpr std::size_t kWindowBytes = 32;

    GuestDrawing(Guest& guest, DisplayDrivers& drivers, ServiceTracer& tracer);
    void setScratch(GuestAddress scratch) { scratch_ = scratch; }

    // Draws the image at (x, y), clipped to the context's clip. Reads the image header, its
    // palette and only the pixel bytes the visible rows need; a compressed stream is read up
    // to the last visible row and no further. Unknown formats draw nothing.
    void imageDraw(GuestAddress context, GuestAddress image, std::int32_t x, std::int32_t y);
    // Fills the rectangle (corners in any order) in the context's foreground, clipped.
    void contextRectFill(GuestAddress context, GuestAddress rect);

  private:
    struct Target;
    struct Clip {
        std::int64_t xMin, yMin, xMax, yMax;
    };
    struct Span {
        std::int64_t x, y;
        std::int32_t x0, count, bpp;
        GuestAddress guestData;       // where the bytes are for a guest-code driver
        const std::uint8_t* hostData; // the same bytes on the host, or null to read them
        std::size_t hostBytes;        // bytes available at hostData
    };

    void drawSpan(const Target& target, const Span& span);
    void drawCompressed(const Target& target, GuestAddress stream, std::int64_t x, std::int64_t y,
                        std::int32_t w, std::int32_t b, std::int32_t c0, std::int32_t c1,
                        std::int64_t rows, const Clip& clip);

    Guest& guest_;
    DisplayDrivers& drivers_;
    ServiceTracer& tracer_;
    GuestAddress scratch_ = 0;
};

} // namespace panelsim
