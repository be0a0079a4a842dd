/*
 * Converts pixels to a byte format of header, optional palette and pixel data, and reads that
 * format back. Indexed pixels are packed into byte-aligned rows, then optionally compressed as one
 * continuous stream; decoding reverses these steps in the opposite order. The compressed stream
 * puts a flag byte before each group of up to eight items, each item being a literal byte or a
 * one-byte copy from the last 32 bytes produced. Compressor and decompressor must agree on the bit
 * order, the item layout and a window that starts as zeros. 16-bit pixels skip packing, palette
 * and compression. Input that fails a check ends in std::invalid_argument.
 */
#include "tools/image_encoder/image_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace image_encoder {
namespace {

// These three limits follow from the copy item's single byte: five bits hold the window offset, 0
// to 31, and three bits hold the length less 2, so 2 to 9. The shifts and masks in compress and
// decompress depend on the same split.
constexpr int kWindow = 32;
constexpr int kMinLength = 2;
constexpr int kMaxLength = 9;

[[noreturn]] void fail(const std::string& what) {
    throw std::invalid_argument("image encoder: " + what);
}

// The upper limit is what the header's two-byte size fields can hold.
void checkSize(int width, int height) {
    if (width < 1 || width > 0xFFFF || height < 1 || height > 0xFFFF) {
        fail("width and height must be 1 to 65535, not " + std::to_string(width) + " x " +
             std::to_string(height));
    }
}

// Rounds up to whole bytes, as each row starts on a byte boundary: 5 pixels of 4 bits are 20 bits,
// so (20 + 7) / 8 = 3 bytes.
std::size_t rowBytes(int bpp, int width) {
    return (static_cast<std::size_t>(bpp) * static_cast<std::size_t>(width) + 7) / 8;
}

void putLe16(std::vector<std::uint8_t>& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Byte at position i of the decoded data as the decoder sees it, the window's zeros before it.
std::uint8_t history(std::span<const std::uint8_t> data, std::ptrdiff_t i) {
    return i < 0 ? 0 : data[static_cast<std::size_t>(i)];
}

// Longest copy (up to limit) at position i from distance back. Bytes past the end of data
// match anything: the decoder still produces them, but they are never shown.
int matchLength(std::span<const std::uint8_t> data, std::size_t i, int distance, int limit) {
    // The source may overlap the bytes being copied, because the decoder writes one byte at a
    // time. In 7 7 7 7, a copy at position 1 from distance 1 matches all three remaining bytes,
    // each taken from the one just produced.
    int length = 0;
    while (length < limit) {
        const std::size_t at = i + static_cast<std::size_t>(length);
        if (at < data.size() &&
            history(data, static_cast<std::ptrdiff_t>(at) - distance) != data[at]) {
            break;
        }
        ++length;
    }
    return length;
}

} // namespace

std::vector<std::uint8_t> packRows(int bpp, int width, int height,
                                   std::span<const std::uint8_t> pixelIndices) {
    if (bpp != 1 && bpp != 4 && bpp != 8) {
        fail("packed rows take 1, 4 or 8 bits per pixel, not " + std::to_string(bpp));
    }
    checkSize(width, height);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (pixelIndices.size() != count) {
        fail("expected " + std::to_string(count) + " pixels, got " +
             std::to_string(pixelIndices.size()));
    }
    const std::size_t stride = rowBytes(bpp, width);
    // Starting from zero matters twice: pixels are merged in with OR, and the unused bits at the
    // end of a row stay 0.
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(height), 0);
    const unsigned limit = 1u << bpp;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t value =
                pixelIndices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)];
            // A larger value would spill into the bits of the neighbouring pixel. At 8 bits the
            // limit is 256, so every byte value passes.
            if (value >= limit) {
                fail("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") value " +
                     std::to_string(value) + " does not fit " + std::to_string(bpp) + " bits");
            }
            const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
            // The leftmost pixel takes the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
            // 0; at 1 bit, x = 10 lands in byte 1 with a shift of 8 - 1 - 2 = 5.
            const int shift = 8 - bpp - static_cast<int>(bit % 8);
            rows[static_cast<std::size_t>(y) * stride + bit / 8] |=
                static_cast<std::uint8_t>(value << shift);
        }
    }
    return rows;
}

// Works backwards to find the fewest items for every tail of the data, then walks forwards to
// write them. A literal and a copy both take one byte, and flag bytes depend only on the number of
// items, so the fewest items also give the fewest bytes. Empty data gives an empty stream.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, CompressOptions options) {
    const std::size_t n = data.size();
    // cost[i]: fewest items that produce data[i..]; choice[i]: 0 literal, else distance and length.
    struct Step {
        int distance = 0;
        int length = 1;
    };
    std::vector<std::size_t> cost(n + 1, 0);
    std::vector<Step> choice(n + 1);
    for (std::size_t i = n; i-- > 0;) {
        cost[i] = cost[i + 1] + 1;
        choice[i] = {};
        // Capping the length at the bytes left keeps the cost lookup below within its n + 1
        // entries. Running past the end is left to the writing pass.
        const int remaining = static_cast<int>(std::min<std::size_t>(n - i, kMaxLength));
        for (int distance = 1; distance <= kWindow; ++distance) {
            const int longest = matchLength(data, i, distance, remaining);
            // Longer copies first: among equal costs the longest wins, which keeps streams short
            // to decode.
            for (int length = longest; length >= kMinLength; --length) {
                const std::size_t c = cost[i + static_cast<std::size_t>(length)] + 1;
                // Only a strictly lower cost replaces the choice, so a tie keeps the literal or
                // the nearer distance already held.
                if (c < cost[i]) {
                    cost[i] = c;
                    choice[i] = {distance, length};
                }
            }
        }
    }

    std::vector<std::uint8_t> out;
    std::size_t flagAt = 0;
    int items = 0;
    for (std::size_t i = 0; i < n;) {
        // Every eighth item starts a new group. Its flag byte is reserved now and filled in as the
        // items follow; it is remembered by index because out may reallocate as it grows.
        if (items % 8 == 0) {
            flagAt = out.size();
            out.push_back(0);
        }
        Step step = choice[i];
        const bool last = i + static_cast<std::size_t>(step.length) >= n;
        // The table holds no copies of one byte, so a lone last byte arrives here as a literal.
        // With runPastEnd it becomes a copy if any distance supplies it. The single byte 0 matches
        // the zeros before the data at distance 1 and gives the stream 0x80 0xFF.
        if (options.runPastEnd && last && step.distance == 0 && n - i == 1) {
            // A single last byte may come from the history too, when it is there.
            for (int distance = 1; distance <= kWindow; ++distance) {
                if (matchLength(data, i, distance, 1) == 1) {
                    step = {distance, 1};
                    break;
                }
            }
        }
        if (step.distance == 0) {
            out.push_back(data[i]);
            i += 1;
        } else {
            int length = step.length;
            if (options.runPastEnd && last) {
                // Positions past the data match anything, so a last copy that fits the remaining
                // bytes stretches to the full 9.
                length = std::max(kMinLength, matchLength(data, i, step.distance, kMaxLength));
            }
            // The first item of a group owns the top bit, the order in which decompress shifts the
            // flags out.
            out[flagAt] |= static_cast<std::uint8_t>(0x80 >> (items % 8));
            // The offset counts from the oldest byte in the window, so distance 32 is 0 and
            // distance 1 is 31. Distance 3 with length 5 gives 29 << 3 | 3 = 0xEB.
            out.push_back(
                static_cast<std::uint8_t>((kWindow - step.distance) << 3 | (length - kMinLength)));
            // Advances by the bytes of data covered, not by the stretched length, which may reach
            // beyond them.
            i += static_cast<std::size_t>(step.length);
        }
        ++items;
    }
    return out;
}

Decompressed decompress(std::span<const std::uint8_t> stream, std::size_t needed) {
    Decompressed result;
    // Zeros here match what history returns for positions before the data, so copies may refer to
    // them from the first item on.
    std::array<std::uint8_t, kWindow> window{};
    std::size_t write = 0;
    std::size_t at = 0;
    int flagBits = 0;
    std::uint8_t flags = 0;
    auto next = [&]() {
        if (at >= stream.size()) {
            fail("compressed stream ends after " + std::to_string(result.bytes.size()) + " of " +
                 std::to_string(needed) + " bytes");
        }
        return stream[at++];
    };
    auto put = [&](std::uint8_t byte) {
        window[write] = byte;
        write = (write + 1) % kWindow;
        result.bytes.push_back(byte);
    };
    // The count is tested between items only, so a final copy may leave up to 8 bytes more than
    // needed. When needed is 0, nothing is read.
    while (result.bytes.size() < needed) {
        // A flag byte is read only when another item is due, so streamBytesRead does not include
        // one beyond the last group used.
        if (flagBits == 0) {
            flags = next();
            flagBits = 8;
        }
        const bool reference = (flags & 0x80) != 0;
        flags = static_cast<std::uint8_t>(flags << 1);
        --flagBits;
        const std::uint8_t item = next();
        if (!reference) {
            put(item);
            continue;
        }
        const std::size_t offset = item >> 3;
        const int length = (item & 7) + kMinLength;
        for (int k = 0; k < length; ++k) {
            // The write position is also the oldest slot, so offset 31 is the newest byte. It
            // moves on with each put, which advances the source too and lets a copy repeat bytes
            // it has just produced.
            put(window[(write + offset) % kWindow]);
        }
    }
    result.streamBytesRead = at;
    return result;
}

std::vector<std::uint8_t> encodeImage(int bpp, bool compressed, int width, int height,
                                      std::span<const std::uint8_t> pixelIndices,
                                      std::span<const Rgb> palette, CompressOptions options) {
    if (bpp == 16) {
        fail("16-bit images take encodeImage16 and cannot be compressed");
    }
    std::vector<std::uint8_t> rows = packRows(bpp, width, height, pixelIndices);
    std::vector<std::uint8_t> out;
    // The top bit marks compressed data and the rest is the depth: 4-bit compressed is 0x84.
    out.push_back(static_cast<std::uint8_t>(bpp | (compressed ? 0x80 : 0)));
    putLe16(out, width);
    putLe16(out, height);
    if (bpp == 1) {
        if (!palette.empty()) {
            fail("1-bit images take their colours from the context: no palette");
        }
    } else {
        const std::size_t most = std::size_t{1} << bpp;
        if (palette.empty() || palette.size() > most) {
            fail(std::to_string(bpp) + "-bit images need 1 to " + std::to_string(most) +
                 " palette entries, not " + std::to_string(palette.size()));
        }
        // packRows only checks that an index fits the bit depth. Index 9 fits 4 bits but has no
        // colour in a palette of 5 entries.
        for (std::size_t i = 0; i < pixelIndices.size(); ++i) {
            if (pixelIndices[i] >= palette.size()) {
                fail("pixel " + std::to_string(i) + " uses palette entry " +
                     std::to_string(pixelIndices[i]) + " of " + std::to_string(palette.size()));
            }
        }
        // Stored less one so that 256 entries fit a byte as 255. The check above rules out an
        // empty palette, which would wrap to 255.
        out.push_back(static_cast<std::uint8_t>(palette.size() - 1));
        for (const Rgb& entry : palette) {
            out.insert(out.end(), entry.begin(), entry.end());
        }
    }
    if (compressed) {
        rows = compress(rows, options);
    }
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

std::vector<std::uint8_t> encodeImage16(int width, int height,
                                        std::span<const std::uint16_t> pixels) {
    checkSize(width, height);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (pixels.size() != count) {
        fail("expected " + std::to_string(count) + " pixels, got " + std::to_string(pixels.size()));
    }
    // The format byte is the depth, 16. No palette follows, so the pixels start at byte 5, low
    // byte first.
    std::vector<std::uint8_t> out{0x10};
    putLe16(out, width);
    putLe16(out, height);
    for (const std::uint16_t value : pixels) {
        putLe16(out, value);
    }
    return out;
}

DecodedImage decodeImage(std::span<const std::uint8_t> image) {
    DecodedImage result;
    if (image.size() < 5) {
        fail("an image has at least 5 header bytes, this one " + std::to_string(image.size()));
    }
    result.format = image[0];
    result.width = image[1] | image[2] << 8;
    result.height = image[3] | image[4] << 8;
    const std::size_t count =
        static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height);
    std::size_t at = 5;
    if (result.format == 0x10) {
        result.bpp = 16;
        if (image.size() < at + 2 * count) {
            fail("16-bit pixel data end early");
        }
        for (std::size_t i = 0; i < count; ++i) {
            result.pixels.push_back(
                static_cast<std::uint16_t>(image[at + 2 * i] | image[at + 2 * i + 1] << 8));
        }
        result.bytesUsed = at + 2 * count;
        return result;
    }
    result.bpp = result.format & 0x7F;
    result.compressed = (result.format & 0x80) != 0;
    // This also rejects 0x90, a 16-bit image marked as compressed: it misses the 0x10 branch above
    // and arrives here with a depth of 16.
    if (result.bpp != 1 && result.bpp != 4 && result.bpp != 8) {
        fail("undefined image format " + std::to_string(result.format));
    }
    if (result.bpp != 1) {
        if (image.size() < 6) {
            fail("palette size missing");
        }
        const std::size_t entries = std::size_t{image[5]} + 1;
        // Three bytes for each entry after the six header bytes: a stored 15 means 16 entries, so
        // the data start at 6 + 48 = 54.
        at = 6 + 3 * entries;
        if (image.size() < at) {
            fail("palette ends early");
        }
        for (std::size_t i = 0; i < entries; ++i) {
            result.palette.push_back({image[6 + 3 * i], image[7 + 3 * i], image[8 + 3 * i]});
        }
    }
    const std::size_t stride = rowBytes(result.bpp, result.width);
    const std::size_t needed = stride * static_cast<std::size_t>(result.height);
    std::vector<std::uint8_t> rows;
    if (result.compressed) {
        // The format stores no compressed length, so everything after the header is passed on and
        // decompress stops once it has the needed bytes. Any surplus from a last copy lies behind
        // the final row and is not looked at below.
        Decompressed d = decompress(image.subspan(at), needed);
        rows = std::move(d.bytes);
        result.bytesUsed = at + d.streamBytesRead;
    } else {
        if (image.size() < at + needed) {
            fail("pixel rows end early");
        }
        rows.assign(image.begin() + static_cast<std::ptrdiff_t>(at),
                    image.begin() + static_cast<std::ptrdiff_t>(at + needed));
        result.bytesUsed = at + needed;
    }
    const int mask = (1 << result.bpp) - 1;
    for (int y = 0; y < result.height; ++y) {
        for (int x = 0; x < result.width; ++x) {
            const std::size_t bit =
                static_cast<std::size_t>(x) * static_cast<std::size_t>(result.bpp);
            // The same shift as in packRows: at 4 bits, byte 0xA7 gives 0xA for the left pixel and
            // 7 for the right. The padding bits at a row's end are skipped, since x stops at the
            // width.
            const int shift = 8 - result.bpp - static_cast<int>(bit % 8);
            const std::uint8_t byte = rows[static_cast<std::size_t>(y) * stride + bit / 8];
            result.pixels.push_back(static_cast<std::uint16_t>((byte >> shift) & mask));
        }
    }
    return result;
}

} // namespace image_encoder
