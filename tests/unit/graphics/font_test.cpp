// The compiled-in font's record and data.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "glyph_reference.h"
#include "graphics/fontcm14.h"

namespace text_test {
namespace {

constexpr std::array<int, 95> kWidths = {
    6,  2,  5,  10, 7,  12, 11, 3,  4,  4,  6, 10, 3,  4,  2,  6, // space to slash
    7,  6,  7,  6,  7,  7,  7,  7,  7,  7,  2, 2,  2,  10, 5,  5, // digits to question mark
    10, 10, 8,  9,  9,  10, 8,  10, 9,  4,  6, 10, 8,  11, 10, 9, // at sign to O
    8,  9,  10, 8,  10, 10, 10, 14, 10, 10, 8, 3,  6,  3,  4,  2, // P to underscore
    3,  8,  8,  6,  8,  6,  5,  7,  8,  4,  4, 7,  4,  11, 8,  7, // grave accent to o
    8,  8,  6,  6,  6,  8,  7,  10, 8,  7,  6, 7,  14, 5,  5,     // p to tilde
};

bool isLetterOrDigit(int code) {
    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
           (code >= 'a' && code <= 'z');
}

TEST(Cm14Font, Record) {
    EXPECT_EQ(g_sFontCm14.format, 1);
    EXPECT_EQ(g_sFontCm14.maxWidth, 12);
    EXPECT_EQ(g_sFontCm14.height, 14);
    EXPECT_EQ(g_sFontCm14.baseline, 11);
    EXPECT_EQ(g_sFontCm14.data, g_pucCm14Data);
    EXPECT_EQ(g_sFontCm14.offset[95], 0);
    EXPECT_EQ(sizeof g_pucCm14Data, 1626u);
}

TEST(Cm14Font, GlyphsLieBackToBackWithTheirWidths) {
    std::size_t expected = 0;
    for (int i = 0; i < 95; ++i) {
        const int code = 32 + i;
        ASSERT_EQ(g_sFontCm14.offset[i], expected) << "code " << code;
        const std::uint8_t* glyph = g_pucCm14Data + expected;
        EXPECT_EQ(glyph[1], kWidths[static_cast<std::size_t>(i)]) << "code " << code;
        ASSERT_GE(glyph[0], 2) << "code " << code;
        // Every escape has its second byte inside the glyph.
        for (unsigned at = 2; at < glyph[0]; ++at) {
            if (glyph[at] == 0) {
                EXPECT_LT(++at, glyph[0]) << "code " << code;
            }
        }
        expected += glyph[0];
    }
    EXPECT_EQ(expected, sizeof g_pucCm14Data);
}

TEST(Cm14Font, GlyphsStayInTheirCell) {
    int wholeCells = 0;
    for (int code = 32; code < 127; ++code) {
        const DecodedGlyph glyph = decode(g_sFontCm14, static_cast<unsigned char>(code));
        const std::size_t cell = static_cast<std::size_t>(glyph.width) * 14;
        EXPECT_LE(glyph.pixels.size(), cell) << "code " << code;
        if (glyph.pixels.size() == cell) {
            ++wholeCells;
        }
        // Letters and digits cover their cell, so that opaque words fill their line.
        if (isLetterOrDigit(code)) {
            EXPECT_EQ(glyph.pixels.size(), cell) << "code " << code;
        }
        // Every visible glyph has ink; the space has none.
        const bool ink =
            std::find(glyph.pixels.begin(), glyph.pixels.end(), true) != glyph.pixels.end();
        EXPECT_EQ(ink, code != ' ') << "code " << code;
    }
    EXPECT_GT(wholeCells, 95 / 2);
}

TEST(Cm14Font, CapitalsStandOnRowTen) {
    // Rows 0 to 10 lie above the baseline: a capital without a tail touches both.
    for (int code = 'A'; code <= 'Z'; ++code) {
        if (code == 'J' || code == 'Q') {
            continue;
        }
        const DecodedGlyph glyph = decode(g_sFontCm14, static_cast<unsigned char>(code));
        int top = 14, bottom = -1;
        for (std::size_t n = 0; n < glyph.pixels.size(); ++n) {
            if (glyph.pixels[n]) {
                top = std::min(top, static_cast<int>(n) / glyph.width);
                bottom = std::max(bottom, static_cast<int>(n) / glyph.width);
            }
        }
        EXPECT_EQ(bottom, 10) << static_cast<char>(code);
        EXPECT_LE(top, 1) << static_cast<char>(code);
    }
}

TEST(Cm14Font, FixedGlyphs) {
    const auto bytes = [](char c) {
        const std::uint8_t* g = glyphBytes(g_sFontCm14, static_cast<unsigned char>(c));
        return std::vector<std::uint8_t>(g, g + g[0]);
    };
    EXPECT_EQ(bytes(' '), (std::vector<std::uint8_t>{0x05, 0x06, 0x00, 0x0A, 0x40}));
    EXPECT_EQ(bytes('.'), (std::vector<std::uint8_t>{0x05, 0x02, 0xF0, 0x51, 0x70}));
    // "A" opens with 4 off, 1 on, then 8 off reaching into its second row.
    const DecodedGlyph a = decode(g_sFontCm14, 'A');
    const std::vector<bool> start = {false, false, false, false, true,  false, false,
                                     false, false, false, false, false, false, true};
    EXPECT_EQ(std::vector<bool>(a.pixels.begin(), a.pixels.begin() + 14), start);
}

} // namespace
} // namespace text_test
