// The image's shared records as they lie in guest memory (32-bit, little-endian), and small
// readers for them. Offsets follow the panel's layout of GrRect, GrContext, GrDisplay and the
// Widget header.
#pragma once

#include <array>
#include <cstdint>

#include "sim/board/guest.h"

namespace panelsim {

// Inclusive rectangle of four signed 16-bit edges (8 bytes).
struct GuestRect {
    std::int16_t xMin = 0;
    std::int16_t yMin = 0;
    std::int16_t xMax = 0;
    std::int16_t yMax = 0;
    bool operator==(const GuestRect&) const = default;
};

inline constexpr std::uint32_t kRectBytes = 8;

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
    guest.write16(at, static_cast<std::uint16_t>(r.xMin));
    guest.write16(at + 2, static_cast<std::uint16_t>(r.yMin));
    guest.write16(at + 4, static_cast<std::uint16_t>(r.xMax));
    guest.write16(at + 6, static_cast<std::uint16_t>(r.yMax));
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

// GrDisplay: size, displayData, width, height, seven operations (40 bytes).
struct GuestDisplay {
    static constexpr std::uint32_t kSize = 0;
    static constexpr std::uint32_t kDisplayData = 4;
    static constexpr std::uint32_t kWidth = 8;
    static constexpr std::uint32_t kHeight = 10;
    static constexpr std::uint32_t kFirstOp = 12;
    static constexpr std::uint32_t kBytes = 40;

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

// GrContext: size, display, clip, foreground, background, font (28 bytes).
struct GuestContext {
    static constexpr std::uint32_t kDisplay = 4;
    static constexpr std::uint32_t kClip = 8;
    static constexpr std::uint32_t kForeground = 16;
    static constexpr std::uint32_t kBackground = 20;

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

// Widget header: size, parent, next, child, display, position, msgProc (32 bytes).
namespace widget_field {
inline constexpr std::uint32_t kParent = 4;
inline constexpr std::uint32_t kNext = 8;
inline constexpr std::uint32_t kChild = 12;
inline constexpr std::uint32_t kMsgProc = 28;
} // namespace widget_field

// The message codes the queue and the delivery walks treat specially.
namespace widget_message {
inline constexpr std::uint32_t kCheckIo = 0;
inline constexpr std::uint32_t kPtrDown = 2;
inline constexpr std::uint32_t kPtrMove = 3;
inline constexpr std::uint32_t kPtrUp = 4;
} // namespace widget_message

} // namespace panelsim
