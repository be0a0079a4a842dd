// A recording display driver for host tests: every operation is kept, in order, with its
// arguments, so that tests can compare call sequences and check that all drawing stays inside a
// clip. Optionally the operations also draw into a frame buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "graphics/context.h"

namespace fake {

enum class DisplayOp {
    PixelDraw,
    PixelDrawMultiple,
    LineDrawH,
    LineDrawV,
    RectFill,
    ColorTranslate,
    Flush,
};

const char* toString(DisplayOp op);

// One driver call. args hold the integer arguments in the driver's order, without displayData:
//   PixelDraw          x, y, value
//   PixelDrawMultiple  x, y, x0, count, bpp
//   LineDrawH          x1, x2, y, value
//   LineDrawV          x, y1, y2, value
//   RectFill           xMin, yMin, xMax, yMax, value
//   ColorTranslate     rgb
//   Flush              (none)
// For PixelDrawMultiple, data and palette are the pointers as passed and bytes a copy of the
// pixel bytes the call covers (they may point at storage that is reused after the call).
struct DisplayCall {
    DisplayCall() = default;
    DisplayCall(DisplayOp callOp, std::vector<std::int64_t> callArgs)
        : op(callOp), args(std::move(callArgs)) {}

    DisplayOp op = DisplayOp::Flush;
    std::vector<std::int64_t> args;
    const std::uint8_t* data = nullptr;
    const std::uint8_t* palette = nullptr;
    std::vector<std::uint8_t> bytes;

    // Compares op and args only; pointers and bytes are checked by the tests that care.
    bool operator==(const DisplayCall& other) const { return op == other.op && args == other.args; }
};

std::ostream& operator<<(std::ostream& out, const DisplayCall& call);

// Shorthands for expected calls.
DisplayCall lineH(std::int64_t x1, std::int64_t x2, std::int64_t y, std::int64_t value);
DisplayCall lineV(std::int64_t x, std::int64_t y1, std::int64_t y2, std::int64_t value);
DisplayCall fill(std::int64_t xMin, std::int64_t yMin, std::int64_t xMax, std::int64_t yMax,
                 std::int64_t value);
DisplayCall pixel(std::int64_t x, std::int64_t y, std::int64_t value);
DisplayCall multiple(std::int64_t x, std::int64_t y, std::int64_t x0, std::int64_t count,
                     std::int64_t bpp);

// Bytes that pixelDrawMultiple reads for these arguments.
std::size_t pixelBytes(std::int32_t x0, std::int32_t count, std::int32_t bpp);

class FakeDisplay {
  public:
    explicit FakeDisplay(std::uint16_t width = 320, std::uint16_t height = 240);
    FakeDisplay(const FakeDisplay&) = delete;
    FakeDisplay& operator=(const FakeDisplay&) = delete;

    // The driver record to hand to GrContextInit; its displayData is this fake.
    const GrDisplay& display() const { return display_; }
    GrDisplay& display() { return display_; }

    const std::vector<DisplayCall>& calls() const { return calls_; }
    std::vector<DisplayCall> callsOf(DisplayOp op) const;
    void clear() { calls_.clear(); }

    // Empty when every drawing call lies wholly inside rect (inclusive edges) and passes its
    // spans ordered (x1 <= x2, y1 <= y2, count >= 1); otherwise a description of each offender.
    std::string outside(const GrRect& rect) const;
    bool allInside(const GrRect& rect) const { return outside(rect).empty(); }

    // What colorTranslate answers; by default rgb with a tag in the top byte, so that a test can
    // tell translated values from raw ones.
    std::function<std::uint32_t(std::uint32_t)> translate = [](std::uint32_t rgb) {
        return 0xC0000000u | (rgb & 0x00FFFFFFu);
    };

    // Called after each drawing call is recorded (e.g. to draw it into a frame buffer).
    std::function<void(const DisplayCall&)> onDraw;

    // Used by the driver entries.
    static FakeDisplay& self(void* displayData);
    void record(DisplayCall call);

  private:
    GrDisplay display_{};
    std::vector<DisplayCall> calls_;
};

} // namespace fake
