#include "sim/python/screen.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "sim/base/output_file.h"

namespace panelsim {
namespace {

constexpr std::uint32_t kDiffMark = 0xFF0000;

int channelDifference(std::uint32_t a, std::uint32_t b) {
    int largest = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d =
            std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        largest = std::max(largest, d);
    }
    return largest;
}

// A colour's grey level brought down to a quarter (inside the region) or an eighth, so that
// the red marks stand out while the picture stays recognisable.
std::uint32_t faded(std::uint32_t rgb, bool inside) {
    const std::uint32_t grey = (((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF)) / 3;
    const std::uint32_t level = inside ? 64 + grey / 4 : grey / 8;
    return level << 16 | level << 8 | level;
}

bool inside(const ScreenRegion& r, int x, int y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

} // namespace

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
    if (rgb.size() != pixels * 3) {
        throw std::invalid_argument(std::to_string(rgb.size()) + " bytes are not 320 x 240 RGB");
    }
    FrameBuffer frame;
    for (std::size_t i = 0; i < pixels; ++i) {
        const auto byte = [&](std::size_t k) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[3 * i + k]));
        };
        frame.pixelDraw(static_cast<int>(i) % width(), static_cast<int>(i) / width(),
                        FrameBuffer::translate(byte(0) << 16 | byte(1) << 8 | byte(2)));
    }
    return Screenshot(frame);
}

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
    if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 ||
        r.x > Screenshot::width() - r.width || r.y > Screenshot::height() - r.height) {
        throw std::invalid_argument("region (" + std::to_string(r.x) + ", " + std::to_string(r.y) +
                                    ", " + std::to_string(r.width) + ", " +
                                    std::to_string(r.height) +
                                    ") is not a non-empty part of the 320 x 240 screen");
    }
    if (tolerance < 0 || tolerance > 255) {
        throw std::invalid_argument("tolerance " + std::to_string(tolerance) + " is not in 0..255");
    }
    ScreenComparison result{0, {}, actual};
    FrameBuffer diff;
    for (int y = 0; y < Screenshot::height(); ++y) {
        for (int x = 0; x < Screenshot::width(); ++x) {
            const std::uint32_t want = expected.rgbAt(x, y);
            const std::uint32_t got = actual.rgbAt(x, y);
            const bool compared = inside(r, x, y);
            std::uint32_t shown = faded(got, compared);
            if (compared && channelDifference(want, got) > tolerance) {
                if (result.first.size() < firstKept) {
                    result.first.push_back({x, y, want, got});
                }
                ++result.differing;
                shown = kDiffMark;
            }
            diff.pixelDraw(x, y, FrameBuffer::translate(shown));
        }
    }
    result.diff = Screenshot(diff);
    return result;
}

} // namespace panelsim
