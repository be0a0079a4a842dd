#include "sim/display/frame_buffer.h"

#include "sim/base/byte_order.h"
#include "sim/base/input_error.h"
#include "sim/base/input_file.h"
#include "sim/base/output_file.h"
#include "sim/base/state_stream.h"

#include <png.h>

#include <algorithm>
#include <bit>

namespace panelsim {
namespace {

void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

} // namespace

// Saved states hold the pixels as they lie in memory, in the file's little-endian order.
static_assert(std::endian::native == std::endian::little, "pixels are saved as they lie");

template <typename Stream, typename Self>
void FrameBuffer::transfer(Stream& s, Self& self) {
    s.tag("screen");
    if constexpr (Stream::kReading) {
        s.bytes(self.pixels_);
        ++self.drawn_;
    } else if (s.sharing()) {
        if (!self.keptPixels_ || self.keptAt_ != self.drawn_) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(self.pixels_.data());
            self.keptPixels_ = std::make_shared<const std::vector<std::uint8_t>>(
                bytes, bytes + self.pixels_.size() * 2);
            self.keptAt_ = self.drawn_;
        }
        s.count(self.keptPixels_->size());
        s.sharedBytes(self.keptPixels_);
    } else {
        s.bytes(self.pixels_);
    }
    s.u64(self.outside_);
}

void FrameBuffer::save(StateWriter& out) const {
    transfer(out, *this);
}

void FrameBuffer::restore(StateReader& in) {
    transfer(in, *this);
}

FrameBuffer::FrameBuffer() : pixels_(static_cast<std::size_t>(kWidth * kHeight), 0) {}

std::uint32_t FrameBuffer::translate(std::uint32_t rgb) {
    const std::uint32_t r = (rgb >> 16) & 0xFF;
    const std::uint32_t g = (rgb >> 8) & 0xFF;
    const std::uint32_t b = rgb & 0xFF;
    return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
}

std::uint32_t FrameBuffer::toRgb(std::uint16_t native) {
    const std::uint32_t r5 = (native >> 11) & 0x1F;
    const std::uint32_t g6 = (native >> 5) & 0x3F;
    const std::uint32_t b5 = native & 0x1F;
    const std::uint32_t r = r5 << 3 | r5 >> 2;
    const std::uint32_t g = g6 << 2 | g6 >> 4;
    const std::uint32_t b = b5 << 3 | b5 >> 2;
    return r << 16 | g << 8 | b;
}

void FrameBuffer::put(std::int64_t x, std::int64_t y, std::uint32_t value) {
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) {
        ++outside_;
        return;
    }
    pixels_[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint16_t>(value);
    ++drawn_;
}

void FrameBuffer::pixelDraw(std::int32_t x, std::int32_t y, std::uint32_t value) {
    put(x, y, value);
}

void FrameBuffer::pixelDrawMultiple(std::int32_t x, std::int32_t y, std::int32_t x0,
                                    std::int32_t count, std::int32_t bpp, const std::uint8_t* data,
                                    const std::uint8_t* palette) {
    if (count <= 0 || data == nullptr) {
        return;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16) {
        // Not a pixel depth of the system: nothing sensible to draw.
        outside_ += static_cast<std::uint64_t>(count);
        return;
    }
    // Index of the first pixel within the first byte; only the remainder of x0 counts.
    const std::int32_t perByte = bpp < 8 ? 8 / bpp : 1;
    const std::int32_t first = x0 >= 0 ? x0 % perByte : 0;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        switch (bpp) {
        case 1: {
            const std::int32_t bit = first + i;
            const unsigned index = (data[bit / 8] >> (7 - bit % 8)) & 1u;
            value = littleEndian32(palette + 4 * index);
            break;
        }
        case 4: {
            const std::int32_t nibble = first + i;
            const std::uint8_t byte = data[nibble / 2];
            const unsigned index = nibble % 2 == 0 ? byte >> 4 : byte & 0x0Fu;
            const std::uint8_t* entry = palette + 3 * index;
            value =
                translate(std::uint32_t{entry[0]} << 16 | std::uint32_t{entry[1]} << 8 | entry[2]);
            break;
        }
        case 8: {
            const std::uint8_t* entry = palette + 3 * data[i];
            value =
                translate(std::uint32_t{entry[0]} << 16 | std::uint32_t{entry[1]} << 8 | entry[2]);
            break;
        }
        default: // 16
            value = littleEndian16(data + 2 * i);
            break;
        }
        put(std::int64_t{x} + i, y, value);
    }
}

void FrameBuffer::lineDrawH(std::int32_t x1, std::int32_t x2, std::int32_t y, std::uint32_t value) {
    for (std::int64_t x = x1; x <= x2; ++x) {
        put(x, y, value);
    }
}

void FrameBuffer::lineDrawV(std::int32_t x, std::int32_t y1, std::int32_t y2, std::uint32_t value) {
    for (std::int64_t y = y1; y <= y2; ++y) {
        put(x, y, value);
    }
}

void FrameBuffer::rectFill(std::int32_t xMin, std::int32_t yMin, std::int32_t xMax,
                           std::int32_t yMax, std::uint32_t value) {
    for (std::int64_t y = yMin; y <= yMax; ++y) {
        lineDrawH(xMin, xMax, static_cast<std::int32_t>(y), value);
    }
}

namespace {

// Row after row of red, green, blue bytes, each pixel repeated scale × scale times.
std::vector<std::uint8_t> rgbBytes(std::span<const std::uint16_t> pixels, int width, int height,
                                   int scale) {
    const int outWidth = width * scale;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(outWidth * height * scale * 3));
    std::size_t i = 0;
    for (int y = 0; y < height * scale; ++y) {
        for (int x = 0; x < outWidth; ++x) {
            const std::uint32_t c =
                FrameBuffer::toRgb(pixels[static_cast<std::size_t>(y / scale * width + x / scale)]);
            rgb[i++] = static_cast<std::uint8_t>(c >> 16);
            rgb[i++] = static_cast<std::uint8_t>(c >> 8);
            rgb[i++] = static_cast<std::uint8_t>(c);
        }
    }
    return rgb;
}

png_image rgbImage(int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    return image;
}

} // namespace

namespace {

// A PNG of RGB rows in memory; empty when libpng fails.
std::string encodeRgb(const std::vector<std::uint8_t>& rgb, int width, int height) {
    png_image image = rgbImage(width, height);
    // The first call only measures; the second writes into a buffer of that size.
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    std::string out(size, '\0');
    if (png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    out.resize(size);
    return out;
}

} // namespace

bool writePng(const FrameBuffer& frame, const std::string& path, std::string* error, int scale) {
    if (scale < 1 || scale > 16) {
        setError(error, "PNG scale must be 1 to 16, not " + std::to_string(scale));
        return false;
    }
    const auto rgb = rgbBytes(frame.pixels(), FrameBuffer::kWidth, FrameBuffer::kHeight, scale);
    const std::string png =
        encodeRgb(rgb, FrameBuffer::kWidth * scale, FrameBuffer::kHeight * scale);
    if (png.empty()) {
        setError(error, "the PNG could not be encoded");
        return false;
    }
    try {
        writeOutputFile(path, png);
    } catch (const OutputError& e) {
        setError(error, e.reason());
        return false;
    }
    return true;
}

std::string encodePng(std::span<const std::uint16_t> pixels, int width, int height) {
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return {};
    }
    return encodeRgb(rgbBytes(pixels, width, height, 1), width, height);
}

bool readPng(const std::string& path, FrameBuffer& frame, std::string* error) {
    // Read whole first: a FIFO or a device would hold libpng's reads for ever.
    std::string file;
    try {
        file = readInputFile(path);
    } catch (const InputError& e) {
        setError(error, e.what());
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) {
        setError(error, "cannot read " + path + ": " + image.message);
        png_image_free(&image);
        return false;
    }
    if (image.width != FrameBuffer::kWidth || image.height != FrameBuffer::kHeight) {
        setError(error, path + " is " + std::to_string(image.width) + " x " +
                            std::to_string(image.height) + ", not 320 x 240");
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        setError(error, "cannot decode " + path + ": " + image.message);
        png_image_free(&image);
        return false;
    }
    FrameBuffer loaded;
    for (int y = 0; y < FrameBuffer::kHeight; ++y) {
        for (int x = 0; x < FrameBuffer::kWidth; ++x) {
            const std::uint8_t* in =
                &rgb[static_cast<std::size_t>((y * FrameBuffer::kWidth + x) * 3)];
            loaded.pixelDraw(x, y,
                             FrameBuffer::translate(std::uint32_t{in[0]} << 16 |
                                                    std::uint32_t{in[1]} << 8 | in[2]));
        }
    }
    frame = loaded;
    return true;
}

} // namespace panelsim
