// The compiled-in caption images: their format, palettes and compressed streams.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <span>
#include <vector>

#include "project/caption_images.h"
#include "tools/image_encoder/image_encoder.h"

namespace {

struct Caption {
    const char* name;
    std::span<const uint8_t> bytes;
};

const std::array<Caption, 8> kCaptions = {{
    {"AI0", pucImage_Text12},
    {"AI1", pucImage_Text13},
    {"AI2", pucImage_Text14},
    {"AI3", pucImage_Text15},
    {"AI4", pucImage_Text16},
    {"AI5", pucImage_Text17},
    {"AI6", pucImage_Text18},
    {"AI7", pucImage_Text19},
}};

TEST(CaptionImages, FirstImageHeader) {
    const std::vector<uint8_t> head(pucImage_Text12, pucImage_Text12 + 6);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x84, 0x1D, 0x00, 0x16, 0x00, 0x0F}));
}

TEST(CaptionImages, FormatPaletteAndStream) {
    std::set<std::vector<uint16_t>> distinct;
    for (const auto& caption : kCaptions) {
        SCOPED_TRACE(caption.name);
        const auto bytes = caption.bytes;
        ASSERT_EQ(bytes[0], 0x84);
        ASSERT_EQ(bytes[1] | bytes[2] << 8, 29);
        ASSERT_EQ(bytes[3] | bytes[4] << 8, 22);
        const std::size_t entries = bytes[5] + 1u;
        ASSERT_GE(entries, 14u);
        ASSERT_LE(entries, 16u);

        // Greys, strictly rising from black to white.
        const std::size_t paletteEnd = 6 + 3 * entries;
        for (std::size_t i = 0; i < entries; ++i) {
            const auto* entry = &bytes[6 + 3 * i];
            EXPECT_EQ(entry[0], entry[1]);
            EXPECT_EQ(entry[1], entry[2]);
            if (i > 0) {
                EXPECT_GT(entry[0], entry[-3]);
            }
        }
        EXPECT_EQ(bytes[6], 0x00);
        EXPECT_EQ(bytes[paletteEnd - 1], 0xFF);

        // Exactly the 22 rows of 15 bytes, the stream ending at the image's last byte.
        const auto stream = bytes.subspan(paletteEnd);
        const auto rows = image_encoder::decompress(stream, 330);
        EXPECT_EQ(rows.streamBytesRead, stream.size());
        EXPECT_GE(rows.bytes.size(), 330u);

        // Black ink on white paper, with grey edges.
        const auto image = image_encoder::decodeImage(bytes);
        const uint16_t white = static_cast<uint16_t>(entries - 1);
        int ink = 0, grey = 0;
        for (int y = 0; y < 22; ++y) {
            for (int x = 0; x < 29; ++x) {
                const uint16_t index = image.pixels[static_cast<std::size_t>(y * 29 + x)];
                ink += index == 0 ? 1 : 0;
                grey += index != 0 && index != white ? 1 : 0;
                if (x == 0 || y == 0 || x == 28 || y == 21) {
                    EXPECT_EQ(index, white) << "border pixel " << x << "," << y;
                }
            }
        }
        EXPECT_GT(ink, 40);
        EXPECT_GT(grey, 10);
        distinct.insert(image.pixels);
    }
    EXPECT_EQ(distinct.size(), kCaptions.size());
}

} // namespace
