// Writes and reads the panel's image byte format: 1, 4 and 8 bits per pixel with or without
// compression, and 16 bits per pixel plain. Host tool library; errors throw
// std::invalid_argument with a message that names the problem.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace image_encoder {

using Rgb = std::array<std::uint8_t, 3>; // palette entry: red, green, blue

struct CompressOptions {
    // The encoder's output ends exactly at the last needed byte: a final reference that runs
    // past the end never makes a stream shorter. This lengthens the final reference to the
    // longest copy the history allows, for streams that run past the end on purpose.
    bool runPastEnd = false;
};

// The whole image: header, palette (4 and 8 bits) and pixel data. pixelIndices holds
// width x height values row by row: palette indices for 4 and 8 bits, 0 or 1 for 1 bit (drawn in
// the context's background and foreground; the palette must then be empty).
std::vector<std::uint8_t> encodeImage(int bpp, bool compressed, int width, int height,
                                      std::span<const std::uint8_t> pixelIndices,
                                      std::span<const Rgb> palette, CompressOptions options = {});

// A 16-bit image: each value is handed to the display unchanged (RGB565 on the panel).
std::vector<std::uint8_t> encodeImage16(int width, int height,
                                        std::span<const std::uint16_t> pixels);

// Rows packed as the format stores them: each row on a byte boundary, leftmost pixel in the
// most significant bits.
std::vector<std::uint8_t> packRows(int bpp, int width, int height,
                                   std::span<const std::uint8_t> pixelIndices);

// The compressed stream of data: flag bytes (bit 7 first, 1 = reference), literal bytes and
// references (offset << 3 | (length - 2)) into the 32-byte ring window, which starts all zero.
// The parse is optimal: fewest items, hence fewest bytes.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data,
                                   CompressOptions options = {});

struct Decompressed {
    std::vector<std::uint8_t>
        bytes; // at least the needed bytes; more if the last reference ran past
    std::size_t streamBytesRead = 0;
};

// Decodes until needed bytes are produced; throws if the stream ends first.
Decompressed decompress(std::span<const std::uint8_t> stream, std::size_t needed);

struct DecodedImage {
    int format = 0;
    int bpp = 0;
    bool compressed = false;
    int width = 0;
    int height = 0;
    std::vector<Rgb> palette;
    // Row by row: palette indices (4, 8), 0/1 (1) or 16-bit values (16).
    std::vector<std::uint16_t> pixels;
    std::size_t bytesUsed = 0; // header, palette and the pixel data actually read
};

// Decodes a whole image; throws on an undefined format or data that end too early.
DecodedImage decodeImage(std::span<const std::uint8_t> image);

} // namespace image_encoder
