// The platform's four display drivers. Driver 1 is the panel's 320 × 240 RGB565 screen and
// draws into the simulator's FrameBuffer; drivers 0, 2 and 3 stand for the other displays the
// same firmware drives on other panel models and keep their pixels in memory of their own:
//   0: 128 × 64 monochrome status display, native value 1 = lit (light colours), 0 = dark;
//   2: 480 × 272 RGB565 wide screen;
//   3: 320 × 240 24-bit screen, native value 0x00RRGGBB.
// A driver's record holds width and height 0 until its initialisation entry has run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sim/board/guest.h"
#include "sim/resident/guest_records.h"

namespace panelsim {

class StateReader;
class StateWriter;

class FrameBuffer;

// One operation that reached a driver, whoever called it. Pointers are replaced by the bytes
// they led to, so that calls from the guest and from the platform's own drawing compare.
struct DriverCall {
    unsigned driver = 0;
    DriverOp op = DriverOp::PixelDraw;
    std::uint32_t displayData = 0;
    // After displayData, in argument order: pixelDraw x y value; pixelDrawMultiple x y x0
    // count bpp; lineDrawH x1 x2 y value; lineDrawV x y1 y2 value; rectFill xMin yMin xMax
    // yMax value; colorTranslate rgb; flush nothing.
    std::vector<std::int64_t> args;
    std::vector<std::uint8_t> data;    // pixelDrawMultiple: the bytes the span covers
    std::vector<std::uint8_t> palette; // pixelDrawMultiple: the palette bytes the span uses
    bool operator==(const DriverCall&) const = default;
};

std::string_view driverOpName(DriverOp op);

// What a display stands for.
struct DisplayType {
    std::uint16_t width;
    std::uint16_t height;
    enum class Native { Mono, Rgb565, Rgb888 } native;
};

inline constexpr std::array<DisplayType, 4> kDisplayTypes{{
    {128, 64, DisplayType::Native::Mono},
    {320, 240, DisplayType::Native::Rgb565},
    {480, 272, DisplayType::Native::Rgb565},
    {320, 240, DisplayType::Native::Rgb888},
}};

// Pixels of one of the displays that is not the simulator's screen.
class MemoryScreen {
  public:
    explicit MemoryScreen(const DisplayType& type);
    std::uint32_t at(int x, int y) const;
    void put(std::int64_t x, std::int64_t y, std::uint32_t value);
    std::uint64_t outsideWrites() const { return outside_; }
    void save(StateWriter& out) const;
    void restore(StateReader& in);
    int width() const { return type_.width; }
    int height() const { return type_.height; }

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    DisplayType type_;
    std::vector<std::uint32_t> pixels_;
    std::uint64_t outside_ = 0;
};

class DisplayDrivers {
  public:
    // The widest span one pixelDrawMultiple may draw; longer ones are cut (and counted).
    static constexpr std::int32_t kMaxSpan = 4096;

    DisplayDrivers(FrameBuffer& screen, std::function<void(unsigned driver)> onFlush);
    ~DisplayDrivers();

    // Prepares a driver's display (a second call keeps its pixels).
    void init(unsigned driver);
    bool initialised(unsigned driver) const { return initialised_[driver]; }

    // Served entries of the driver operations, so that the platform's own drawing can call a
    // driver directly when a record names one of them.
    void registerEntry(GuestAddress entry, unsigned driver, DriverOp op);
    std::optional<std::pair<unsigned, DriverOp>> servedOp(GuestAddress entry) const;

    // The operations in host terms.
    void pixelDraw(unsigned driver, std::uint32_t displayData, std::int32_t x, std::int32_t y,
                   std::uint32_t value);
    // data must hold spanBytes(x0, count, bpp) bytes; palette the two native words (bpp 1)
    // or 3-byte entries (bpp 4 and 8); indices beyond the palette draw black.
    void pixelDrawMultiple(unsigned driver, std::uint32_t displayData, std::int32_t x,
                           std::int32_t y, std::int32_t x0, std::int32_t count, std::int32_t bpp,
                           std::span<const std::uint8_t> data,
                           std::span<const std::uint8_t> palette);
    void lineDrawH(unsigned driver, std::uint32_t displayData, std::int32_t x1, std::int32_t x2,
                   std::int32_t y, std::uint32_t value);
    void lineDrawV(unsigned driver, std::uint32_t displayData, std::int32_t x, std::int32_t y1,
                   std::int32_t y2, std::uint32_t value);
    void rectFill(unsigned driver, std::uint32_t displayData, const GuestRect& rect,
                  std::uint32_t value);
    std::uint32_t colorTranslate(unsigned driver, std::uint32_t displayData, std::uint32_t rgb);
    void flush(unsigned driver, std::uint32_t displayData);

    // Serves an operation called by the guest: reads its pointer arguments from guest memory.
    std::uint32_t serve(ServiceCall& call, unsigned driver, DriverOp op);

    // Bytes a span of count pixels starting at pixel x0 of its first byte covers.
    static std::size_t spanBytes(std::int32_t x0, std::int32_t count, std::int32_t bpp);
    // Palette bytes the span uses: two native words for bpp 1, entries up to the highest
    // index it holds for bpp 4 and 8, none for bpp 16.
    static std::size_t paletteBytesUsed(std::int32_t x0, std::int32_t count, std::int32_t bpp,
                                        std::span<const std::uint8_t> data);

    void setObserver(std::function<void(const DriverCall&)> observer) {
        observer_ = std::move(observer);
    }
    std::uint64_t calls(unsigned driver, DriverOp op) const {
        return counts_[driver][static_cast<unsigned>(op)];
    }
    // Drivers 0, 2 and 3 once initialised; null otherwise (driver 1 is the FrameBuffer).
    const MemoryScreen* memoryScreen(unsigned driver) const { return memory_[driver].get(); }

    // Which drivers are initialised, the pixels of every display (the screen's included),
    // the call counts.
    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    template <class Make>
    void observe(unsigned driver, DriverOp op, Make make);
    void put(unsigned driver, std::int64_t x, std::int64_t y, std::uint32_t value);
    static std::int64_t cut(std::int64_t v, int limit);
    void span(unsigned driver, std::int64_t xMin, std::int64_t yMin, std::int64_t xMax,
              std::int64_t yMax, std::uint32_t value);
    std::uint32_t nativeOfRgb(unsigned driver, std::uint32_t rgb) const;

    FrameBuffer& screen_;
    std::function<void(unsigned)> onFlush_;
    std::function<void(const DriverCall&)> observer_;
    std::array<bool, 4> initialised_{};
    std::array<std::unique_ptr<MemoryScreen>, 4> memory_;
    std::map<GuestAddress, std::pair<unsigned, DriverOp>> entries_;
    std::array<std::array<std::uint64_t, kDriverOps>, 4> counts_{};
};

} // namespace panelsim
