#include "sim/resident/guest_drawing.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "sim/resident/display_drivers.h"
#include "sim/resident/service_tracer.h"

namespace panelsim {
namespace {

constexpr std::uint32_t kHeaderBytes = 5;
constexpr std::uint8_t kCompressed = 0x80;
constexpr std::uint8_t kFormat16 = 0x10;

constexpr GuestAddress kPaletteScratch = GuestDrawing::kWindowBytes;
constexpr GuestAddress kRectScratch = GuestDrawing::kWindowBytes + 8;

bool knownFormat(std::uint8_t format) {
    switch (format) {
    case 0x01:
    case 0x04:
    case 0x08:
    case 0x81:
    case 0x84:
    case 0x88:
    case kFormat16:
        return true;
    default:
        return false;
    }
}

void putLe32(std::array<std::uint8_t, 8>& out, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

} // namespace

// Where the spans of one draw go: the display's pixelDrawMultiple, served or guest code, and
// the palette in both forms.
struct GuestDrawing::Target {
    GuestDisplay display;
    std::optional<std::pair<unsigned, DriverOp>> served;
    std::vector<std::uint8_t> palette; // host copy (direct calls only)
    GuestAddress guestPalette = 0;     // null for 16 bits per pixel
};

GuestDrawing::GuestDrawing(Guest& guest, DisplayDrivers& drivers, ServiceTracer& tracer)
    : guest_(guest), drivers_(drivers), tracer_(tracer) {}

void GuestDrawing::drawSpan(const Target& target, const Span& span) {
    const auto x = static_cast<std::int32_t>(span.x);
    const auto y = static_cast<std::int32_t>(span.y);
    if (target.served) {
        const std::size_t bytes = DisplayDrivers::spanBytes(span.x0, span.count, span.bpp);
        std::vector<std::uint8_t> read;
        std::span<const std::uint8_t> data;
        if (span.hostData != nullptr) {
            data = std::span(span.hostData, std::min(bytes, span.hostBytes));
        } else {
            read.resize(bytes);
            guest_.read(span.guestData, read);
            data = read;
        }
        drivers_.pixelDrawMultiple(target.served->first, target.display.displayData, x, y, span.x0,
                                   span.count, span.bpp, data, target.palette);
        return;
    }
    guest_.call(target.display.op(DriverOp::PixelDrawMultiple),
                {target.display.displayData, static_cast<std::uint32_t>(x),
                 static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(span.x0),
                 static_cast<std::uint32_t>(span.count), static_cast<std::uint32_t>(span.bpp),
                 span.guestData, target.guestPalette});
}

void GuestDrawing::imageDraw(GuestAddress contextAt, GuestAddress image, std::int32_t x,
                             std::int32_t y) {
    const GuestContext context = GuestContext::read(guest_, contextAt);
    Target target;
    target.display = GuestDisplay::read(guest_, context.display);
    const GuestAddress op = target.display.op(DriverOp::PixelDrawMultiple);

    std::array<std::uint8_t, kHeaderBytes> header{};
    guest_.read(image, header);
    const std::uint8_t format = header[0];
    const std::int32_t w = header[1] | header[2] << 8;
    const std::int32_t h = header[3] | header[4] << 8;
    if (!knownFormat(format)) {
        tracer_.note({{"what", "imageDraw: unknown image format, nothing drawn"},
                      {"image", image},
                      {"format", format}});
        return;
    }
    if (op == 0) {
        tracer_.note({{"what", "imageDraw: display has no pixelDrawMultiple"},
                      {"display", context.display}});
        return;
    }
    target.served = drivers_.servedOp(op);
    if (target.served && target.served->second != DriverOp::PixelDrawMultiple) {
        target.served.reset(); // some other served entry: let the guest call reach it
    }

    const Clip clip{context.clip.xMin, context.clip.yMin, context.clip.xMax, context.clip.yMax};
    const std::int64_t left = x;
    const std::int64_t top = y;
    // Wholly outside (or empty): nothing is drawn and no pixel data is read.
    if (w == 0 || h == 0 || left > clip.xMax || left + w <= clip.xMin || top > clip.yMax ||
        top + h <= clip.yMin) {
        return;
    }
    const auto c0 = static_cast<std::int32_t>(left < clip.xMin ? clip.xMin - left : 0);
    const auto c1 = static_cast<std::int32_t>(left + w - 1 > clip.xMax ? clip.xMax - left : w - 1);
    std::int64_t rows = top + h - 1 > clip.yMax ? clip.yMax + 1 - top : h;

    if (format == kFormat16) {
        const std::int64_t rowBytes = 2 * std::int64_t{w};
        GuestAddress data = image + kHeaderBytes;
        std::int64_t row = top;
        if (top < clip.yMin) {
            const std::int64_t skip = clip.yMin - top;
            data += static_cast<GuestAddress>(skip * rowBytes);
            rows -= skip;
            row = clip.yMin;
        }
        for (std::int64_t i = 0; i < rows; ++i) {
            const auto at = static_cast<GuestAddress>(data + i * rowBytes + 2 * c0);
            drawSpan(target, {left + c0, row + i, 0, c1 - c0 + 1, 16, at, nullptr, 0});
        }
        return;
    }

    const std::int32_t b = format & 0x7F;
    GuestAddress pixels = image + kHeaderBytes;
    if (b == 1) {
        // Colours of 0 and 1 pixels, taken from the context once at the start of the draw.
        std::array<std::uint8_t, 8> colours{};
        putLe32(colours, 0, context.background);
        putLe32(colours, 4, context.foreground);
        if (target.served) {
            target.palette.assign(colours.begin(), colours.end());
        } else {
            guest_.write(scratch_ + kPaletteScratch, colours);
            target.guestPalette = scratch_ + kPaletteScratch;
        }
    } else {
        const std::uint32_t entries = std::uint32_t{guest_.read8(image + kHeaderBytes)} + 1;
        target.guestPalette = image + kHeaderBytes + 1;
        if (target.served) {
            target.palette.resize(3 * entries);
            guest_.read(target.guestPalette, target.palette);
        }
        pixels = image + kHeaderBytes + 1 + 3 * entries;
    }
    const std::int64_t rowBytes = (std::int64_t{b} * w + 7) / 8;

    if ((format & kCompressed) == 0) {
        std::int64_t row = top;
        if (top < clip.yMin) {
            const std::int64_t skip = clip.yMin - top;
            pixels += static_cast<GuestAddress>(skip * rowBytes);
            rows -= skip;
            row = clip.yMin;
        }
        for (std::int64_t i = 0; i < rows; ++i) {
            const auto at = static_cast<GuestAddress>(pixels + i * rowBytes + (b * c0) / 8);
            drawSpan(target, {left + c0, row + i, c0 & 7, c1 - c0 + 1, b, at, nullptr, 0});
        }
        return;
    }
    drawCompressed(target, pixels, left, top, w, b, c0, c1, rows, clip);
}

void GuestDrawing::drawCompressed(const Target& target, GuestAddress stream, std::int64_t x,
                                  std::int64_t y, std::int32_t w, std::int32_t b, std::int32_t c0,
                                  std::int32_t c1, std::int64_t rows, const Clip& clip) {
    std::array<std::uint8_t, kWindowBytes> window{};
    std::size_t write = 0;
    const std::int64_t rowBytes = (std::int64_t{b} * w + 7) / 8;
    std::int64_t needed = rows * rowBytes;
    std::int64_t row = y; // screen row of the next row to show
    std::int64_t left = rows;
    std::int64_t column = 0; // column of that row at which the window begins

    // Hands every visible piece of the window's rows to the display.
    const auto show = [&] {
        if (!target.served) {
            guest_.write(scratch_, window);
        }
        std::int64_t p = 0;
        while (p < static_cast<std::int64_t>(kWindowBytes) && left > 0) {
            const std::int64_t held = (static_cast<std::int64_t>(kWindowBytes) - p) * 8 / b;
            if (row >= clip.yMin && column <= c1 && column + held > c0) {
                std::int64_t d = column;
                if (column < c0) {
                    p += (b * (c0 - column)) / 8;
                    d = c0;
                }
                const std::int64_t count = std::min<std::int64_t>(c1 + 1 - d, held - (d - column));
                const auto pos = static_cast<std::size_t>(p);
                drawSpan(target, {x + d, row, static_cast<std::int32_t>(d & 7),
                                  static_cast<std::int32_t>(count), b,
                                  scratch_ + static_cast<GuestAddress>(pos), window.data() + pos,
                                  kWindowBytes - pos});
                column = d;
            }
            const std::int64_t e = ((b * column) & ~std::int64_t{7}) / b;
            const std::int64_t need = (b * (w - e) + 7) / 8;
            if (need > static_cast<std::int64_t>(kWindowBytes) - p) {
                column = e + (static_cast<std::int64_t>(kWindowBytes) - p) * 8 / b;
                p = kWindowBytes;
            } else {
                p += need;
                --left;
                ++row;
                column = 0;
            }
        }
    };

    unsigned flagBits = 0;
    std::uint8_t flags = 0;
    while (left > 0 && needed > 0) {
        if (flagBits == 0) {
            flags = guest_.read8(stream++);
            flagBits = 8;
        }
        const bool reference = (flags & 0x80) != 0;
        flags = static_cast<std::uint8_t>(flags << 1);
        --flagBits;
        const std::uint8_t item = guest_.read8(stream++);
        if (reference) {
            const std::size_t offset = item >> 3;
            const int length = (item & 7) + 2;
            needed -= length;
            for (int i = 0; i < length; ++i) {
                window[write] = window[(write + offset) % kWindowBytes];
                if (++write == kWindowBytes) {
                    show();
                    write = 0;
                }
            }
        } else {
            window[write++] = item;
            needed -= 1;
        }
        if (write == kWindowBytes || needed <= 0) {
            show();
            write = 0;
        }
    }
}

void GuestDrawing::contextRectFill(GuestAddress contextAt, GuestAddress rectAt) {
    const GuestContext context = GuestContext::read(guest_, contextAt);
    const GuestDisplay display = GuestDisplay::read(guest_, context.display);
    const GuestRect given = readRect(guest_, rectAt);
    GuestRect r{std::min(given.xMin, given.xMax), std::min(given.yMin, given.yMax),
                std::max(given.xMin, given.xMax), std::max(given.yMin, given.yMax)};
    const GuestRect& clip = context.clip;
    if (r.xMin > clip.xMax || r.xMax < clip.xMin || r.yMin > clip.yMax || r.yMax < clip.yMin) {
        return;
    }
    r.xMin = std::max(r.xMin, clip.xMin);
    r.yMin = std::max(r.yMin, clip.yMin);
    r.xMax = std::min(r.xMax, clip.xMax);
    r.yMax = std::min(r.yMax, clip.yMax);

    const GuestAddress op = display.op(DriverOp::RectFill);
    if (op == 0) {
        tracer_.note(
            {{"what", "contextRectFill: display has no rectFill"}, {"display", context.display}});
        return;
    }
    const auto served = drivers_.servedOp(op);
    if (served && served->second == DriverOp::RectFill) {
        drivers_.rectFill(served->first, display.displayData, r, context.foreground);
        return;
    }
    writeRect(guest_, scratch_ + kRectScratch, r);
    guest_.call(op, {display.displayData, scratch_ + kRectScratch, context.foreground});
}

} // namespace panelsim
