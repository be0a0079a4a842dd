#include "sim/view/live/screen_encoding.h"

#include <png.h>

#include <csetjmp>

#include "sim/view/frame_buffer.h"

namespace panelsim::live {
namespace {

extern "C" void appendToString(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

extern "C" void flushNothing(png_structp) {}

// Kept out of the function that calls setjmp, so that no object with a destructor lives
// across the jump.
bool encode(png_structp png, png_infop info, std::string* out, std::vector<std::uint8_t>& rgb,
            std::vector<png_bytep>& rows, int width, int height) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_write_fn(png, out, appendToString, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    for (int y = 0; y < height; ++y) {
        rows[static_cast<std::size_t>(y)] = rgb.data() + static_cast<std::size_t>(y * width * 3);
    }
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

} // namespace

std::string screenRgba(const std::vector<std::uint16_t>& pixels) {
    std::string out(pixels.size() * 4, '\0');
    std::size_t i = 0;
    for (const std::uint16_t p : pixels) {
        const std::uint32_t rgb = FrameBuffer::toRgb(p);
        out[i++] = static_cast<char>((rgb >> 16) & 0xFF);
        out[i++] = static_cast<char>((rgb >> 8) & 0xFF);
        out[i++] = static_cast<char>(rgb & 0xFF);
        out[i++] = static_cast<char>(0xFF);
    }
    return out;
}

std::string screenPng(const std::vector<std::uint16_t>& pixels, int width, int height) {
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return {};
    }
    std::vector<std::uint8_t> rgb(pixels.size() * 3);
    std::size_t i = 0;
    for (const std::uint16_t p : pixels) {
        const std::uint32_t c = FrameBuffer::toRgb(p);
        rgb[i++] = static_cast<std::uint8_t>((c >> 16) & 0xFF);
        rgb[i++] = static_cast<std::uint8_t>((c >> 8) & 0xFF);
        rgb[i++] = static_cast<std::uint8_t>(c & 0xFF);
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return {};
    }
    png_infop info = png_create_info_struct(png);
    const bool ok = info != nullptr && encode(png, info, &out, rgb, rows, width, height);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return ok ? out : std::string{};
}

} // namespace panelsim::live
