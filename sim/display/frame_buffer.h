// The 320 × 240 RGB565 frame buffer of display driver 1, shared by the simulator and the host
// tests so that both produce the same pixels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace panelsim {

class StateReader;
class StateWriter;

class FrameBuffer {
  public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    FrameBuffer();

    // 0x00RRGGBB to the display-native RGB565 value.
    static std::uint32_t translate(std::uint32_t rgb);

    // The driver operations. Coordinates outside the screen are ignored (and counted).
    void pixelDraw(std::int32_t x, std::int32_t y, std::uint32_t value);
    // bpp 1: palette holds two little-endian 32-bit native colours (value 0, value 1);
    // bpp 4 and 8: palette holds 3-byte entries in the order red, green, blue;
    // bpp 16: pixels are little-endian RGB565 values, palette unused.
    void pixelDrawMultiple(std::int32_t x, std::int32_t y, std::int32_t x0, std::int32_t count,
                           std::int32_t bpp, const std::uint8_t* data, const std::uint8_t* palette);
    void lineDrawH(std::int32_t x1, std::int32_t x2, std::int32_t y, std::uint32_t value);
    void lineDrawV(std::int32_t x, std::int32_t y1, std::int32_t y2, std::uint32_t value);
    void rectFill(std::int32_t xMin, std::int32_t yMin, std::int32_t xMax, std::int32_t yMax,
                  std::uint32_t value);

    std::uint16_t at(int x, int y) const {
        return pixels_[static_cast<std::size_t>(y * kWidth + x)];
    }
    const std::vector<std::uint16_t>& pixels() const { return pixels_; }
    // Writes that fell outside the screen; a correct image never makes one.
    std::uint64_t outsideWrites() const { return outside_; }

    // 0x00RRGGBB of one native value, with the low bits filled from the high ones.
    static std::uint32_t toRgb(std::uint16_t native);

    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    // 64-bit coordinates: a span or line that ends at the largest int32_t must not overflow.
    void put(std::int64_t x, std::int64_t y, std::uint32_t value);
    std::vector<std::uint16_t> pixels_;
    std::uint64_t outside_ = 0;
    // Counts the pixel writes, so that states kept in memory share the pixels while nothing
    // has been drawn: the copy the last of them holds, and the count it was taken at.
    std::uint64_t drawn_ = 0;
    mutable std::shared_ptr<const std::vector<std::uint8_t>> keptPixels_;
    mutable std::uint64_t keptAt_ = 0;
};

// PNG files of a frame buffer (RGB, 8 bits per channel). Return false and set error on failure.
// writePng writes as writeOutputFile does (sim/base/output_file.h: what is at the path is never
// replaced unless it is a regular file) and sets error to the reason alone; readPng reads only
// a regular file, as readInputFile does, and names the file in its error.
bool writePng(const FrameBuffer& frame, const std::string& path, std::string* error = nullptr,
              int scale = 1);
bool readPng(const std::string& path, FrameBuffer& frame, std::string* error = nullptr);
// The same PNG in memory, of any width × height RGB565 pixels; empty when the size does not
// match or libpng fails.
std::string encodePng(std::span<const std::uint16_t> pixels, int width, int height);

} // namespace panelsim
