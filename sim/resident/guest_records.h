// Small readers for the image's shared records in guest memory (32-bit, little-endian), at the
// places guest_layout.h gives.
#pragma once

#include <array>
#include <cstdint>

#include "sim/board/guest.h"
#include "sim/resident/guest_layout.h"

namespace panelsim {

// Inclusive rectangle of four signed 16-bit edges (8 bytes).
struct GuestRect {
    std::int16_t xMin = 0;
    std::int16_t yMin = 0;
    std::int16_t xMax = 0;
    std::int16_t yMax = 0;
    bool operator==(const GuestRect&) const = default;
};

inline constexpr std::uint32_t kRectBytes = guest_layout::Rect::kBytes;

inline GuestRect readRect(Guest& guest, GuestAddress at) {
    std::array<std::uint8_t, kRectBytes> b{};
    guest.read(at, b);
    const auto edge = [&](int i) {
        return static_cast<std::int16_t>(b[static_cast<std::size_t>(2 * i)] |
                                         b[static_cast<std::size_t>(2 * i + 1)] << 8);
    };
    return {edge(0), edge(1), edge(2), edge(3)};
}

inline void writeRect(Guest& guest, GuestAddress at, const GuestRect& r) {
    using L = guest_layout::Rect;
    guest.write16(at + L::kXMin, static_cast<std::uint16_t>(r.xMin));
    guest.write16(at + L::kYMin, static_cast<std::uint16_t>(r.yMin));
    guest.write16(at + L::kXMax, static_cast<std::uint16_t>(r.xMax));
    guest.write16(at + L::kYMax, static_cast<std::uint16_t>(r.yMax));
}

// The seven display operations, in record order.
enum class DriverOp {
    PixelDraw,
    PixelDrawMultiple,
    LineDrawH,
    LineDrawV,
    RectFill,
    ColorTranslate,
    Flush,
};
inline constexpr unsigned kDriverOps = 7;

// GrDisplay: size, displayData, width, height, seven operations.
struct GuestDisplay : guest_layout::Display {

    std::uint32_t size = 0;
    std::uint32_t displayData = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::array<GuestAddress, kDriverOps> ops{};

    GuestAddress op(DriverOp o) const { return ops[static_cast<unsigned>(o)]; }

    static GuestDisplay read(Guest& guest, GuestAddress at) {
        GuestDisplay d;
        d.size = guest.read32(at + kSize);
        d.displayData = guest.read32(at + kDisplayData);
        d.width = guest.read16(at + kWidth);
        d.height = guest.read16(at + kHeight);
        for (unsigned i = 0; i < kDriverOps; ++i) {
            d.ops[i] = guest.read32(at + kFirstOp + 4 * i);
        }
        return d;
    }
};

// GrContext: the display, the clip and the two colours (the font is not read here).
struct GuestContext : guest_layout::Context {

    GuestAddress display = 0;
    GuestRect clip;
    std::uint32_t foreground = 0;
    std::uint32_t background = 0;

    static GuestContext read(Guest& guest, GuestAddress at) {
        GuestContext c;
        c.display = guest.read32(at + kDisplay);
        c.clip = readRect(guest, at + kClip);
        c.foreground = guest.read32(at + kForeground);
        c.background = guest.read32(at + kBackground);
        return c;
    }
};

// The message codes the queue and the delivery walks treat specially, and paint.
namespace widget_message {
inline constexpr std::uint32_t kCheckIo = 0;
inline constexpr std::uint32_t kPaint = 1;
inline constexpr std::uint32_t kPtrDown = 2;
inline constexpr std::uint32_t kPtrMove = 3;
inline constexpr std::uint32_t kPtrUp = 4;
} // namespace widget_message

} // namespace panelsim
