#include "sim/resident/display_drivers.h"

#include "sim/base/byte_order.h"
#include "sim/base/state_stream.h"

#include <algorithm>

#include "sim/display/frame_buffer.h"

namespace panelsim {
namespace {

constexpr unsigned kScreenDriver = 1;
// Room for the largest palette (256 entries of three bytes), so that an index beyond a short
// palette reads zeros instead of foreign memory.
constexpr std::size_t kFullPalette = 256 * 3;

bool validBpp(std::int32_t bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16;
}

std::int32_t firstPixel(std::int32_t x0, std::int32_t bpp) {
    const std::int32_t perByte = bpp < 8 ? 8 / bpp : 1;
    return x0 >= 0 ? x0 % perByte : 0;
}

// The raw value of pixel i of a span: a palette index for 1, 4 and 8 bits, the colour for 16.
std::uint32_t rawPixel(std::span<const std::uint8_t> data, std::int32_t first, std::int32_t i,
                       std::int32_t bpp) {
    const auto at = [&](std::int64_t byte) { return data[static_cast<std::size_t>(byte)]; };
    switch (bpp) {
    case 1: {
        const std::int64_t bit = first + i;
        return (at(bit / 8) >> (7 - bit % 8)) & 1u;
    }
    case 4: {
        const std::int64_t nibble = first + i;
        const std::uint8_t byte = at(nibble / 2);
        return nibble % 2 == 0 ? byte >> 4 : byte & 0x0Fu;
    }
    case 8:
        return at(i);
    default:
        return static_cast<std::uint32_t>(at(2 * i) | at(2 * i + 1) << 8);
    }
}

std::uint32_t luminance(std::uint32_t rgb) {
    const std::uint32_t r = (rgb >> 16) & 0xFF;
    const std::uint32_t g = (rgb >> 8) & 0xFF;
    const std::uint32_t b = rgb & 0xFF;
    return (299 * r + 587 * g + 114 * b) / 1000;
}

} // namespace

std::string_view driverOpName(DriverOp op) {
    switch (op) {
    case DriverOp::PixelDraw:
        return "pixelDraw";
    case DriverOp::PixelDrawMultiple:
        return "pixelDrawMultiple";
    case DriverOp::LineDrawH:
        return "lineDrawH";
    case DriverOp::LineDrawV:
        return "lineDrawV";
    case DriverOp::RectFill:
        return "rectFill";
    case DriverOp::ColorTranslate:
        return "colorTranslate";
    case DriverOp::Flush:
        return "flush";
    }
    return "?";
}

MemoryScreen::MemoryScreen(const DisplayType& type)
    : type_(type), pixels_(static_cast<std::size_t>(type.width) * type.height, 0) {}

std::uint32_t MemoryScreen::at(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y) * type_.width + static_cast<std::size_t>(x)];
}

void MemoryScreen::put(std::int64_t x, std::int64_t y, std::uint32_t value) {
    if (x < 0 || y < 0 || x >= type_.width || y >= type_.height) {
        ++outside_;
        return;
    }
    pixels_[static_cast<std::size_t>(y) * type_.width + static_cast<std::size_t>(x)] = value;
}

DisplayDrivers::DisplayDrivers(FrameBuffer& screen, std::function<void(unsigned)> onFlush)
    : screen_(screen), onFlush_(std::move(onFlush)) {}

DisplayDrivers::~DisplayDrivers() = default;

void DisplayDrivers::init(unsigned driver) {
    if (driver != kScreenDriver && !memory_[driver]) {
        memory_[driver] = std::make_unique<MemoryScreen>(kDisplayTypes[driver]);
    }
    initialised_[driver] = true;
}

void DisplayDrivers::registerEntry(GuestAddress entry, unsigned driver, DriverOp op) {
    entries_[entry] = {driver, op};
}

std::optional<std::pair<unsigned, DriverOp>> DisplayDrivers::servedOp(GuestAddress entry) const {
    const auto it = entries_.find(entry);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return it->second;
}

template <class Make>
void DisplayDrivers::observe(unsigned driver, DriverOp op, Make make) {
    ++counts_[driver][static_cast<unsigned>(op)];
    if (observer_) {
        observer_(make()); // only built when someone looks
    }
}

void DisplayDrivers::put(unsigned driver, std::int64_t x, std::int64_t y, std::uint32_t value) {
    if (driver == kScreenDriver) {
        // FrameBuffer takes 32-bit coordinates; anything beyond them is off screen anyway.
        const auto clampCoord = [](std::int64_t v) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -1, 1 << 20));
        };
        screen_.pixelDraw(clampCoord(x), clampCoord(y), value);
    } else if (memory_[driver]) {
        memory_[driver]->put(x, y, value);
    }
}

std::uint32_t DisplayDrivers::nativeOfRgb(unsigned driver, std::uint32_t rgb) const {
    rgb &= 0x00FFFFFF;
    switch (kDisplayTypes[driver].native) {
    case DisplayType::Native::Mono:
        return luminance(rgb) >= 128 ? 1 : 0;
    case DisplayType::Native::Rgb565:
        return FrameBuffer::translate(rgb);
    case DisplayType::Native::Rgb888:
        return rgb;
    }
    return 0;
}

void DisplayDrivers::pixelDraw(unsigned driver, std::uint32_t displayData, std::int32_t x,
                               std::int32_t y, std::uint32_t value) {
    observe(driver, DriverOp::PixelDraw, [&] {
        return DriverCall{driver, DriverOp::PixelDraw, displayData, {x, y, value}, {}, {}};
    });
    put(driver, x, y, value);
}

std::size_t DisplayDrivers::spanBytes(std::int32_t x0, std::int32_t count, std::int32_t bpp) {
    if (count <= 0 || !validBpp(bpp)) {
        return 0;
    }
    const std::int64_t bits = (std::int64_t{firstPixel(x0, bpp)} + std::min(count, kMaxSpan)) * bpp;
    return static_cast<std::size_t>((bits + 7) / 8);
}

std::size_t DisplayDrivers::paletteBytesUsed(std::int32_t x0, std::int32_t count, std::int32_t bpp,
                                             std::span<const std::uint8_t> data) {
    if (bpp == 1) {
        return 8;
    }
    if (bpp != 4 && bpp != 8) {
        return 0;
    }
    const std::int32_t n = std::min(count, kMaxSpan);
    if (n <= 0 || data.size() < spanBytes(x0, n, bpp)) {
        return 0;
    }
    std::uint32_t highest = 0;
    const std::int32_t first = firstPixel(x0, bpp);
    for (std::int32_t i = 0; i < n; ++i) {
        highest = std::max(highest, rawPixel(data, first, i, bpp));
    }
    return 3 * (std::size_t{highest} + 1);
}

void DisplayDrivers::pixelDrawMultiple(unsigned driver, std::uint32_t displayData, std::int32_t x,
                                       std::int32_t y, std::int32_t x0, std::int32_t count,
                                       std::int32_t bpp, std::span<const std::uint8_t> data,
                                       std::span<const std::uint8_t> palette) {
    const auto call = [&](std::span<const std::uint8_t> d, std::span<const std::uint8_t> p) {
        return DriverCall{driver,
                          DriverOp::PixelDrawMultiple,
                          displayData,
                          {x, y, x0, count, bpp},
                          {d.begin(), d.end()},
                          {p.begin(), p.end()}};
    };
    const std::size_t bytes = spanBytes(x0, count, bpp);
    if (bytes == 0 || data.size() < bytes) {
        observe(driver, DriverOp::PixelDrawMultiple, [&] { return call({}, {}); });
        return;
    }
    data = data.first(bytes);
    observe(driver, DriverOp::PixelDrawMultiple, [&] {
        const std::size_t used = std::min(paletteBytesUsed(x0, count, bpp, data), palette.size());
        return call(data, palette.first(used));
    });
    count = std::min(count, kMaxSpan);

    std::array<std::uint8_t, kFullPalette> padded{};
    std::copy_n(palette.begin(), std::min(palette.size(), padded.size()), padded.begin());
    if (driver == kScreenDriver) {
        screen_.pixelDrawMultiple(x, y, x0, count, bpp, data.data(), padded.data());
        return;
    }
    const std::int32_t first = firstPixel(x0, bpp);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t raw = rawPixel(data, first, i, bpp);
        std::uint32_t value = 0;
        if (bpp == 1) {
            const std::uint8_t* w = &padded[4 * raw];
            value = littleEndian32(w);
        } else if (bpp == 16) {
            value = nativeOfRgb(driver, FrameBuffer::toRgb(static_cast<std::uint16_t>(raw)));
        } else {
            const std::uint8_t* e = &padded[3 * raw];
            value = nativeOfRgb(driver, std::uint32_t{e[0]} << 16 | std::uint32_t{e[1]} << 8 |
                                            std::uint32_t{e[2]});
        }
        put(driver, std::int64_t{x} + i, y, value);
    }
}

// Spans that reach off the screen are cut one pixel beyond its edge: a runaway call costs no
// time and still shows as an outside write.
std::int64_t DisplayDrivers::cut(std::int64_t v, int limit) {
    return std::clamp<std::int64_t>(v, -1, limit);
}

void DisplayDrivers::span(unsigned driver, std::int64_t xMin, std::int64_t yMin, std::int64_t xMax,
                          std::int64_t yMax, std::uint32_t value) {
    const int w = kDisplayTypes[driver].width;
    const int h = kDisplayTypes[driver].height;
    const auto x1 = static_cast<std::int32_t>(cut(xMin, w));
    const auto x2 = static_cast<std::int32_t>(cut(xMax, w));
    const auto y1 = static_cast<std::int32_t>(cut(yMin, h));
    const auto y2 = static_cast<std::int32_t>(cut(yMax, h));
    if (driver == kScreenDriver) {
        screen_.rectFill(x1, y1, x2, y2, value);
        return;
    }
    if (!memory_[driver]) {
        return;
    }
    for (std::int32_t y = y1; y <= y2; ++y) {
        for (std::int32_t x = x1; x <= x2; ++x) {
            memory_[driver]->put(x, y, value);
        }
    }
}

void DisplayDrivers::lineDrawH(unsigned driver, std::uint32_t displayData, std::int32_t x1,
                               std::int32_t x2, std::int32_t y, std::uint32_t value) {
    observe(driver, DriverOp::LineDrawH, [&] {
        return DriverCall{driver, DriverOp::LineDrawH, displayData, {x1, x2, y, value}, {}, {}};
    });
    span(driver, x1, y, x2, y, value);
}

void DisplayDrivers::lineDrawV(unsigned driver, std::uint32_t displayData, std::int32_t x,
                               std::int32_t y1, std::int32_t y2, std::uint32_t value) {
    observe(driver, DriverOp::LineDrawV, [&] {
        return DriverCall{driver, DriverOp::LineDrawV, displayData, {x, y1, y2, value}, {}, {}};
    });
    span(driver, x, y1, x, y2, value);
}

void DisplayDrivers::rectFill(unsigned driver, std::uint32_t displayData, const GuestRect& rect,
                              std::uint32_t value) {
    observe(driver, DriverOp::RectFill, [&] {
        return DriverCall{driver,      DriverOp::RectFill,
                          displayData, {rect.xMin, rect.yMin, rect.xMax, rect.yMax, value},
                          {},          {}};
    });
    span(driver, rect.xMin, rect.yMin, rect.xMax, rect.yMax, value);
}

std::uint32_t DisplayDrivers::colorTranslate(unsigned driver, std::uint32_t displayData,
                                             std::uint32_t rgb) {
    observe(driver, DriverOp::ColorTranslate, [&] {
        return DriverCall{driver, DriverOp::ColorTranslate, displayData, {rgb}, {}, {}};
    });
    return nativeOfRgb(driver, rgb);
}

void DisplayDrivers::flush(unsigned driver, std::uint32_t displayData) {
    observe(driver, DriverOp::Flush,
            [&] { return DriverCall{driver, DriverOp::Flush, displayData, {}, {}, {}}; });
    if (onFlush_) {
        onFlush_(driver);
    }
}

std::uint32_t DisplayDrivers::serve(ServiceCall& call, unsigned driver, DriverOp op) {
    Guest& guest = call.guest;
    const std::uint32_t displayData = call.arg(0);
    const auto s = [&](unsigned i) { return static_cast<std::int32_t>(call.arg(i)); };
    switch (op) {
    case DriverOp::PixelDraw:
        pixelDraw(driver, displayData, s(1), s(2), call.arg(3));
        return 0;
    case DriverOp::PixelDrawMultiple: {
        const std::int32_t x0 = s(3);
        const std::int32_t count = s(4);
        const std::int32_t bpp = s(5);
        const GuestAddress dataAt = call.arg(6);
        const GuestAddress paletteAt = call.arg(7);
        // Only the bytes the span covers and the palette entries it uses are read.
        std::vector<std::uint8_t> data(dataAt == 0 ? 0 : spanBytes(x0, count, bpp));
        if (!data.empty()) {
            guest.read(dataAt, data);
        }
        std::vector<std::uint8_t> palette(paletteAt == 0 ? 0
                                                         : paletteBytesUsed(x0, count, bpp, data));
        if (!palette.empty()) {
            guest.read(paletteAt, palette);
        }
        pixelDrawMultiple(driver, displayData, s(1), s(2), x0, count, bpp, data, palette);
        return 0;
    }
    case DriverOp::LineDrawH:
        lineDrawH(driver, displayData, s(1), s(2), s(3), call.arg(4));
        return 0;
    case DriverOp::LineDrawV:
        lineDrawV(driver, displayData, s(1), s(2), s(3), call.arg(4));
        return 0;
    case DriverOp::RectFill:
        rectFill(driver, displayData, readRect(guest, call.arg(1)), call.arg(2));
        return 0;
    case DriverOp::ColorTranslate:
        return colorTranslate(driver, displayData, call.arg(1));
    case DriverOp::Flush:
        flush(driver, displayData);
        return 0;
    }
    return 0;
}

template <typename Stream, typename Self>
void MemoryScreen::transfer(Stream& s, Self& self) {
    std::size_t n = self.pixels_.size();
    s.u64(n, inRange(self.pixels_.size(), self.pixels_.size(), "display size"));
    for (auto& v : self.pixels_) {
        s.u32(v);
    }
    s.u64(self.outside_);
}

void MemoryScreen::save(StateWriter& out) const {
    transfer(out, *this);
}

void MemoryScreen::restore(StateReader& in) {
    transfer(in, *this);
}

template <typename Stream, typename Self>
void DisplayDrivers::transfer(Stream& s, Self& self) {
    s.tag("drivers");
    s.part(self.screen_);
    for (unsigned d = 0; d < self.initialised_.size(); ++d) {
        s.boolean(self.initialised_[d]);
        // Drivers other than the screen's keep pixels of their own once initialised.
        bool hasPixels = self.memory_[d] != nullptr;
        s.boolean(hasPixels);
        s.check(hasPixels == (self.initialised_[d] && d != kScreenDriver),
                "display pixels that do not go with their driver");
        if constexpr (Stream::kReading) {
            self.memory_[d].reset();
            if (hasPixels) {
                self.memory_[d] = std::make_unique<MemoryScreen>(kDisplayTypes[d]);
            }
        }
        if (hasPixels) {
            s.part(*self.memory_[d]);
        }
        for (auto& n : self.counts_[d]) {
            s.u64(n);
        }
    }
}

void DisplayDrivers::save(StateWriter& out) const {
    transfer(out, *this);
}

void DisplayDrivers::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
