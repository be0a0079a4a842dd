/*
 * Holds a screen as a frame of RGB565 pixels, converts it from and to PNG files and RGB bytes, and
 * compares two of them. Both load() and fromRgb() fill a frame before wrapping it, so bad input
 * yields no Screenshot. compareScreens() checks the region and tolerance, then leaves the pixel
 * work to compareFrames().
 */
#include "sim/python/screen.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "sim/base/output_file.h"

namespace panelsim {
Screenshot Screenshot::load(const std::string& path) {
    FrameBuffer frame;
    std::string error;
    if (!readPng(path, frame, &error)) {
        throw std::invalid_argument(error);
    }
    return Screenshot(frame);
}

Screenshot Screenshot::fromRgb(std::string_view rgb) {
    const auto pixels = static_cast<std::size_t>(width() * height());
    // The screen takes 320 x 240 x 3 = 230400 bytes; requiring exactly that keeps every index
    // below in range.
    if (rgb.size() != pixels * 3) {
        throw std::invalid_argument(std::to_string(rgb.size()) + " bytes are not 320 x 240 RGB");
    }
    FrameBuffer frame;
    for (std::size_t i = 0; i < pixels; ++i) {
        const auto byte = [&](std::size_t k) {
            // Goes through unsigned char because a signed char of 0xFF would widen to 0xFFFFFFFF
            // and swamp the other channels.
            return static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[3 * i + k]));
        };
        // Row-major: pixel 321 lands at x = 1, y = 1.
        frame.pixelDraw(static_cast<int>(i) % width(), static_cast<int>(i) / width(),
                        FrameBuffer::translate(byte(0) << 16 | byte(1) << 8 | byte(2)));
    }
    return Screenshot(frame);
}

// Colours may differ from those given to fromRgb(), since RGB565 keeps only five or six bits of
// each channel.
std::string Screenshot::rgb() const {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(width() * height() * 3));
    for (const std::uint16_t native : frame_.pixels()) {
        const std::uint32_t c = FrameBuffer::toRgb(native);
        bytes.push_back(static_cast<char>((c >> 16) & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
        bytes.push_back(static_cast<char>(c & 0xFF));
    }
    return bytes;
}

void Screenshot::save(const std::string& path) const {
    std::string error;
    if (!writePng(frame_, path, &error)) {
        throw OutputError(path, error);
    }
}

ScreenComparison compareScreens(const Screenshot& expected, const Screenshot& actual,
                                const std::optional<ScreenRegion>& region, int tolerance,
                                std::size_t firstKept) {
    const ScreenRegion r = region.value_or(ScreenRegion{});
    if (!r.valid()) {
        throw std::invalid_argument("region (" + std::to_string(r.x) + ", " + std::to_string(r.y) +
                                    ", " + std::to_string(r.width) + ", " +
                                    std::to_string(r.height) +
                                    ") is not a non-empty part of the 320 x 240 screen");
    }
    if (tolerance < 0 || tolerance > 255) {
        throw std::invalid_argument("tolerance " + std::to_string(tolerance) + " is not in 0..255");
    }
    FrameComparison c = compareFrames(expected.frame(), actual.frame(), r, tolerance, firstKept);
    return {c.differing, std::move(c.first), Screenshot(c.diff)};
}

} // namespace panelsim
