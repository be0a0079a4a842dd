// The generator's encoding: shortest run-length codes, padding that keeps every pixel, and a
// font brought to its exact size whatever the face gives.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <stdexcept>
#include <vector>

#include "font_builder.h"
#include "run_length_encoder.h"

namespace fontgen {
namespace {

std::vector<bool> bits(const char* pattern) {
    std::vector<bool> out;
    for (const char* p = pattern; *p != '\0'; ++p) {
        out.push_back(*p == '#');
    }
    return out;
}

TEST(RunLengthEncoder, ShortestCodesUsePairsAndEscapes) {
    struct Case {
        std::vector<bool> pixels;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<bool> offs84(84, false);
    std::vector<bool> on24(24, true);
    const Case cases[] = {
        {bits("....#"), {3, 5, 0x41}},
        {offs84, {5, 6, 0x00, 0x0A, 0x40}},              // 80 by escape, then 4
        {on24, {4, 8, 0x00, 0x83}},                      // 24 on by escape
        {bits("###############"), {3, 5, 0x0F}},         // 15 on fit one byte
        {bits("################"), {4, 8, 0x00, 0x82}},  // 16 on: one escape
        {bits("................#"), {4, 1, 0xF0, 0x11}}, // 16 off, then 1 on
        {bits("#.#"), {4, 3, 0x01, 0x11}},
    };
    for (const auto& c : cases) {
        const EncodedGlyph glyph = EncodedGlyph::shortest(c.pixels, c.bytes[1]);
        EXPECT_EQ(glyph.bytes(), c.bytes);
        EXPECT_EQ(decodeRuns(glyph.bytes()), c.pixels);
    }
}

TEST(RunLengthEncoder, LengtheningKeepsPixelsAndSplitsPairsFirst) {
    std::mt19937 rng(7);
    std::bernoulli_distribution ink(0.3);
    for (int round = 0; round < 40; ++round) {
        std::vector<bool> pixels(10 * 14);
        for (auto&& p : pixels) {
            p = ink(rng);
        }
        EncodedGlyph glyph = EncodedGlyph::shortest(pixels, 10);
        const std::size_t shortest = glyph.size();
        while (glyph.size() < 200 && glyph.lengthenByOne()) {
            ASSERT_EQ(decodeRuns(glyph.bytes()), pixels) << "round " << round;
        }
        EXPECT_GT(glyph.size(), shortest);
    }
    // A pair byte is split into its off half and on half before a run is cut in two.
    EncodedGlyph pair = EncodedGlyph::shortest(bits("....##.........."), 16);
    ASSERT_EQ(pair.bytes(), (std::vector<std::uint8_t>{4, 16, 0x42, 0xA0}));
    ASSERT_TRUE(pair.lengthenByOne());
    EXPECT_EQ(pair.bytes(), (std::vector<std::uint8_t>{5, 16, 0x40, 0x02, 0xA0}));
    // Fixed glyphs are never touched.
    EncodedGlyph fixed = EncodedGlyph::fixed(kSpaceGlyph);
    EXPECT_FALSE(fixed.lengthenByOne());
}

void expectExactFont(const BuiltFont& font) {
    ASSERT_EQ(font.glyphs.size(), static_cast<std::size_t>(kGlyphCount));
    std::size_t total = 0;
    for (int i = 0; i < kGlyphCount; ++i) {
        const auto& g = font.glyphs[static_cast<std::size_t>(i)];
        EXPECT_EQ(g[0], g.size());
        EXPECT_EQ(g[1], kWidths[static_cast<std::size_t>(i)]);
        EXPECT_LE(decodeRuns(g).size(), static_cast<std::size_t>(g[1] * kCellRows));
        total += g.size();
    }
    EXPECT_EQ(total, kDataSize);
    EXPECT_EQ(font.glyphs[0], kSpaceGlyph);
    EXPECT_EQ(font.glyphs['.' - kFirstCode], kPeriodGlyph);
}

TEST(FontBuilder, PadsASparseFaceToTheExactSize) {
    // One pixel of ink per glyph: far below the size, so nearly all of it is padding.
    const BuiltFont font = buildFont([](char, int width) {
        GlyphCell cell(width);
        cell.set(5, 0, true);
        cell.set(6, width - 1, true);
        return cell;
    });
    expectExactFont(font);
    EXPECT_GT(font.padding, 0u);
    EXPECT_TRUE(font.endingEarly.empty());
    // "A" still opens with 4 off, 1 on and 8 off.
    const auto a = decodeRuns(font.glyphs['A' - kFirstCode]);
    EXPECT_EQ(std::vector<bool>(a.begin(), a.begin() + 14), bits("....#........#"));
}

// The first `inked` letters and digits carry ink at every fourth pixel, the others none;
// symbols have one pixel in the corner, so that each has a long trailing off run to trim.
GlyphCell patterned(char code, int width, int inked) {
    GlyphCell cell(width);
    const bool symbol = !std::isalnum(static_cast<unsigned char>(code));
    int rank = 0;
    for (char c = '0'; c < code; ++c) {
        rank += std::isalnum(static_cast<unsigned char>(c)) ? 1 : 0;
    }
    for (int n = 0; n < cell.pixelCount(); ++n) {
        cell.set(n / width, n % width, symbol ? n == 0 : rank < inked && n % 4 == 0);
    }
    return cell;
}

TEST(FontBuilder, TrimsSymbolsOfAnOversizedFaceButNeverLettersOrDigits) {
    // Ink as many letters as make the shortest encoding overflow by a little, as a real face
    // might.
    auto glyphSize = [](int i, int inked) {
        const char code = static_cast<char>(kFirstCode + i);
        const GlyphCell cell = patterned(code, kWidths[static_cast<std::size_t>(i)], inked);
        return EncodedGlyph::shortest(cell.pixels(), cell.width()).size();
    };
    std::size_t total = kSpaceGlyph.size() + kPeriodGlyph.size();
    for (int i = 0; i < kGlyphCount; ++i) {
        if (i != ' ' - kFirstCode && i != '.' - kFirstCode) {
            total += glyphSize(i, 0);
        }
    }
    // Letters and digits in code order, each inked one after the other.
    int inked = 0;
    for (int i = 0; i < kGlyphCount && total <= kDataSize; ++i) {
        if (std::isalnum(kFirstCode + i)) {
            total += glyphSize(i, inked + 1) - glyphSize(i, inked);
            ++inked;
        }
    }
    ASSERT_GT(total, kDataSize);
    ASSERT_LT(total, kDataSize + 60);
    const BuiltFont font =
        buildFont([inked](char code, int width) { return patterned(code, width, inked); });
    expectExactFont(font);
    EXPECT_GT(font.naturalSize, kDataSize);
    EXPECT_FALSE(font.endingEarly.empty());
    for (char c : font.endingEarly) {
        EXPECT_FALSE(std::isalnum(static_cast<unsigned char>(c))) << c;
        const auto pixels = decodeRuns(font.glyphs[static_cast<std::size_t>(c - kFirstCode)]);
        EXPECT_EQ(pixels, std::vector<bool>{true}) << c;
    }
}

TEST(FontBuilder, RefusesAFaceTooDenseToFit) {
    // Alternating pixels need a byte each: no trimming can bring that down to size.
    EXPECT_THROW(buildFont([](char, int width) {
                     GlyphCell cell(width);
                     for (int n = 0; n < cell.pixelCount(); n += 2) {
                         cell.set(n / width, n % width, true);
                     }
                     return cell;
                 }),
                 std::runtime_error);
}

} // namespace
} // namespace fontgen
