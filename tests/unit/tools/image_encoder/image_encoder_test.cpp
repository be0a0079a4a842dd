// The image encoder and its reference decoder.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "tools/image_encoder/image_encoder.h"

namespace {

using image_encoder::compress;
using image_encoder::decompress;
using image_encoder::Rgb;

// Gives n bytes with values from 0 to alphabet - 1, so alphabet must be at least 1; with 1 every
// byte is zero. A small alphabet makes repeats likely, which gives the compressor something to
// refer back to.
std::vector<std::uint8_t> randomData(std::mt19937& rng, std::size_t n, int alphabet) {
    std::vector<std::uint8_t> data(n);
    std::uniform_int_distribution<int> pick(0, alphabet - 1);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(pick(rng));
    }
    return data;
}

TEST(Compress, RoundTripsAndEndsExactlyAtTheLastByte) {
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        // Lengths run from 0 to 299, so empty input can occur, and the alphabet cycles through 1
        // to 6 values.
        const auto data = randomData(rng, static_cast<std::size_t>(rng() % 300), 1 + round % 6);
        const auto stream = compress(data);
        const auto back = decompress(stream, data.size());
        EXPECT_EQ(back.bytes, data) << round;
        // Equal counts show that the stream has no trailing bytes the decoder didn't need.
        EXPECT_EQ(back.streamBytesRead, stream.size()) << round;
        // Worst case: every byte a literal plus one flag byte per eight.
        EXPECT_LE(stream.size(), data.size() + (data.size() + 7) / 8) << round;
    }
}

TEST(Compress, UsesTheZeroWindowAndOverlappingCopies) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::size_t streamBytes;
    };
    // Each size is one flag byte plus its items, where a literal yields one byte and a reference
    // copies 2 to 9. Nine zeros are one reference, so 2 bytes. Ten fives are a literal and a
    // reference of 9, so 3 bytes. The eleven-byte pattern is two literals and a reference of 9, so
    // 4 bytes.
    const Case cases[] = {
        {"zeros come from the empty window", std::vector<std::uint8_t>(9, 0), 2},
        {"a run is one literal and an overlapping copy", std::vector<std::uint8_t>(10, 5), 3},
        {"a two-byte pattern repeats", {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1}, 4},
        {"nothing", {}, 0},
        {"one literal", {0x42}, 2},
        {"two different bytes", {0x42, 0x43}, 3},
    };
    for (const auto& c : cases) {
        const auto stream = compress(c.data);
        EXPECT_EQ(stream.size(), c.streamBytes) << c.name;
        EXPECT_EQ(decompress(stream, c.data.size()).bytes, c.data) << c.name;
    }
}

TEST(Compress, RunPastEndOptionLengthensOnlyTheFinalReference) {
    // Twelve equal bytes need a literal and two references, since one reference copies at most 9:
    // 1 + 9 + 2 = 12. The last reference has room to grow without adding a stream byte.
    const std::vector<std::uint8_t> data(12, 0xAB);
    const auto exact = compress(data);
    const auto past = compress(data, {.runPastEnd = true});
    EXPECT_EQ(past.size(), exact.size());
    const auto decoded = decompress(past, data.size());
    // The decoder finishes the reference it is in even when that passes the requested size, so the
    // surplus shows up in its output and the comparison below takes just the first 12 bytes.
    EXPECT_GT(decoded.bytes.size(), data.size());
    EXPECT_EQ(std::vector<std::uint8_t>(decoded.bytes.begin(), decoded.bytes.begin() + 12), data);
    EXPECT_EQ(decoded.streamBytesRead, past.size());
}

TEST(Decompress, PublishedStreamPrefixAndTruncation) {
    // The flags 0x18 are 00011000, read from the top bit: three literals, two references, three
    // literals. The low three bits of a reference plus 2 give its length, so 0xE9 copies 3 and
    // 0xD4 copies 6. Together that is 3 + 3 + 6 + 3 = 15 bytes.
    const std::vector<std::uint8_t> stream = {0x18, 0xFF, 0xFF, 0xFF, 0xE9, 0xD4, 0xFF, 0xFF, 0xF0};
    auto d = decompress(stream, 15);
    std::vector<std::uint8_t> row(14, 0xFF);
    row.push_back(0xF0);
    EXPECT_EQ(d.bytes, row);
    EXPECT_EQ(d.streamBytesRead, stream.size());
    // All eight flag bits are used up after 15 bytes, so a sixteenth would need another flag byte,
    // and the stream has ended.
    EXPECT_THROW(decompress(stream, 16), std::invalid_argument);
}

TEST(EncodeImage, HeaderPaletteAndRows) {
    std::vector<std::uint8_t> px(29 * 22, 15);
    const auto image = image_encoder::encodeImage(4, false, 29, 22, px, std::vector<Rgb>(16));
    // Five header bytes and the palette count make 6, sixteen colours of three bytes make 48, and
    // 22 rows of (4 * 29 + 7) / 8 = 15 bytes make 330. Pixel data therefore starts at byte 54.
    ASSERT_EQ(image.size(), 6u + 48u + 330u);
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + 6),
              (std::vector<std::uint8_t>{0x04, 0x1D, 0x00, 0x16, 0x00, 0x0F}));
    EXPECT_EQ(image[54], 0xFF);
    EXPECT_EQ(image[54 + 14], 0xF0); // the unused low nibble of a row's last byte is zero

    // One-bit pixels fill each byte from the top bit down. The first eight give 10000001 = 0x81,
    // and the ninth opens a second byte as 0x80. No palette follows the header.
    const auto one = image_encoder::encodeImage(
        1, false, 9, 1, std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 1, 1}, {});
    EXPECT_EQ(one, (std::vector<std::uint8_t>{0x01, 9, 0, 1, 0, 0x81, 0x80}));

    // A 16-bit pixel is stored low byte first, like the dimensions.
    const auto wide = image_encoder::encodeImage16(1, 1, std::vector<std::uint16_t>{0xBEEF});
    EXPECT_EQ(wide, (std::vector<std::uint8_t>{0x10, 1, 0, 1, 0, 0xEF, 0xBE}));
}

TEST(EncodeImage, DecodeRecoversEveryFormat) {
    std::mt19937 rng(3);
    for (int bpp : {1, 4, 8}) {
        for (bool compressed : {false, true}) {
            // The palettes have 13 and 253 entries, short of the 16 and 256 that would fit, so the
            // stored count has to be right for the pixels after it to be found.
            const int colours = bpp == 1 ? 2 : (1 << bpp) - 3;
            std::vector<Rgb> palette;
            for (int i = 0; bpp != 1 && i < colours; ++i) {
                palette.push_back({static_cast<std::uint8_t>(i), 1, 2});
            }
            // A width of 13 leaves unused bits at the end of each row for 1 and 4 bits per pixel,
            // so the decoder has to skip them to stay in step.
            const auto px = randomData(rng, 13 * 7, colours);
            const auto image = image_encoder::encodeImage(bpp, compressed, 13, 7, px, palette);
            const auto d = image_encoder::decodeImage(image);
            EXPECT_EQ(d.bpp, bpp);
            EXPECT_EQ(d.compressed, compressed);
            EXPECT_EQ(d.width, 13);
            EXPECT_EQ(d.height, 7);
            EXPECT_EQ(d.palette, palette);
            EXPECT_EQ(d.bytesUsed, image.size());
            EXPECT_EQ(std::vector<std::uint8_t>(d.pixels.begin(), d.pixels.end()), px);
        }
    }
}

TEST(EncodeImage, BadInputIsRefusedWithAReason) {
    const std::vector<std::uint8_t> four(4, 0);
    const std::vector<Rgb> grey(2);
    // True only if the call throws std::invalid_argument with the encoder's name in its text. A
    // call that returns normally gives false, and an exception of another type escapes and fails
    // the test.
    auto refuses = [](auto call) {
        try {
            call();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what()).find("image encoder") != std::string::npos;
        }
        return false;
    };
    using image_encoder::encodeImage;
    EXPECT_TRUE(refuses([&] { encodeImage(2, false, 2, 2, four, grey); }));   // no 2-bit format
    EXPECT_TRUE(refuses([&] { encodeImage(16, false, 2, 2, four, {}); }));    // needs encodeImage16
    EXPECT_TRUE(refuses([&] { encodeImage(4, false, 3, 2, four, grey); }));   // pixel count
    EXPECT_TRUE(refuses([&] { encodeImage(4, false, 0, 4, {}, grey); }));     // empty size
    EXPECT_TRUE(refuses([&] { encodeImage(4, false, 70000, 1, {}, grey); })); // too wide
    EXPECT_TRUE(refuses([&] { encodeImage(4, false, 2, 2, four, {}); }));     // no palette
    EXPECT_TRUE(refuses([&] { encodeImage(4, false, 2, 2, four, std::vector<Rgb>(17)); }));
    EXPECT_TRUE(refuses([&] {
        encodeImage(4, false, 2, 2, std::vector<std::uint8_t>{0, 1, 2, 0}, grey); // index 2 of 2
    }));
    EXPECT_TRUE(refuses([&] { encodeImage(1, false, 2, 2, four, grey); })); // 1 bit: no palette
    EXPECT_TRUE(refuses([&] {
        encodeImage(1, false, 2, 2, std::vector<std::uint8_t>{0, 1, 2, 0}, {}); // 2 is not a bit
    }));
    // Three pixels are given where 2 x 2 needs four.
    EXPECT_TRUE(
        refuses([&] { image_encoder::encodeImage16(2, 2, std::vector<std::uint16_t>(3)); }));
    // Two bytes end before the five-byte header is complete.
    EXPECT_TRUE(refuses([&] { image_encoder::decodeImage(std::vector<std::uint8_t>{0x84, 1}); }));
    // Without the compressed flag, 0x83 leaves a depth of 3, which is not a format.
    EXPECT_TRUE(refuses([&] {
        image_encoder::decodeImage(std::vector<std::uint8_t>{0x83, 1, 0, 1, 0, 0});
    }));
    // The header asks for 2 x 1 pixels of 8 bits. The count byte 0 means one palette entry, which
    // takes 1, 2, 3, and then one pixel byte is left where two are needed.
    EXPECT_TRUE(refuses([&] {
        image_encoder::decodeImage(std::vector<std::uint8_t>{0x08, 2, 0, 1, 0, 0, 1, 2, 3, 0});
    }));
}

} // namespace
