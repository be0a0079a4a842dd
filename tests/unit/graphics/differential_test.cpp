// Random strings, positions, clips and fonts, drawn and compared with the reference painting:
// the same pixels, each written once, every call inside the clip.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "edge_coordinates.h"
#include "text_fixture.h"

namespace text_test {
namespace {

// A font of random glyphs in either encoding; run-length glyphs include escapes.
class RandomFont {
  public:
    RandomFont(std::uint8_t format, std::mt19937& rng) {
        font_.format = format;
        font_.height = 14;
        std::uniform_int_distribution<int> width(1, 16), byte(0, 255), size(0, 30), pick(0, 9);
        for (int i = 0; i < 95; ++i) {
            font_.offset[i] = static_cast<std::uint16_t>(data_.size());
            std::vector<std::uint8_t> glyph = {0, static_cast<std::uint8_t>(width(rng))};
            const int n = size(rng);
            for (int k = 0; k < n; ++k) {
                if (format != 0 && pick(rng) == 0) {
                    // An escape, always with its second byte: mostly short, now and then long.
                    const int units = pick(rng) == 0 ? byte(rng) & 0x7F : pick(rng) / 3;
                    const int on = pick(rng) < 5 ? 0x80 : 0;
                    glyph.push_back(0);
                    glyph.push_back(static_cast<std::uint8_t>(on | units));
                    continue;
                }
                // Bitmaps get plenty of whole empty and full bytes, so long runs occur.
                const int kind = format == 0 ? pick(rng) : 9;
                glyph.push_back(static_cast<std::uint8_t>(kind < 3   ? 0x00
                                                          : kind < 5 ? 0xFF
                                                                     : byte(rng)));
            }
            glyph[0] = static_cast<std::uint8_t>(glyph.size());
            data_.insert(data_.end(), glyph.begin(), glyph.end());
        }
        font_.data = data_.data();
    }
    const GrFont* font() const { return &font_; }

  private:
    std::vector<std::uint8_t> data_;
    GrFont font_{};
};

struct DrawCase {
    std::string text;
    std::int32_t length;
    std::int32_t x;
    std::int32_t y;
    GrRect clip;
    bool opaque;
};

int between(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

DrawCase randomCase(std::mt19937& rng) {
    DrawCase c;
    const int n = between(rng, 0, 14);
    for (int i = 0; i < n; ++i) {
        // Mostly printable, now and then any code from 1 to 255.
        c.text.push_back(static_cast<char>(between(rng, 0, 3) == 0 ? between(rng, 1, 255)
                                                                   : between(rng, 32, 126)));
    }
    c.length = between(rng, -2, n + 1);
    // Often a small clip, so that its edges cut glyphs; sometimes the whole screen.
    int x1 = 0, y1 = 0, x2 = 319, y2 = 239;
    if (between(rng, 0, 4) != 0) {
        // Its sides often on the screen's.
        x1 = fake::nearEdges(rng, 0, 319, {0, 319});
        y1 = fake::nearEdges(rng, 0, 239, {0, 239});
        x2 = fake::nearEdges(rng, x1, std::min(319, x1 + 80), {x1, 319});
        y2 = fake::nearEdges(rng, y1, std::min(239, y1 + 20), {y1, 239});
    }
    c.clip = {static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1),
              static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y2)};
    // Mostly near the clip, the text starting left of it or above it as often as inside, and
    // often starting on a side of it or beside one.
    if (between(rng, 0, 7) != 0) {
        c.x = fake::nearEdges(rng, x1 - 50, x2 + 3, {x1, x2});
        c.y = fake::nearEdges(rng, y1 - 15, y2 + 1, {y1, y2});
    } else {
        c.x = between(rng, -400, 400);
        c.y = between(rng, -300, 300);
    }
    c.opaque = between(rng, 0, 1) == 1;
    return c;
}

void checkAgainstReference(const GrFont* font, std::uint32_t seed, int cases) {
    std::mt19937 rng(seed);
    TextFixture f(font);
    int visible = 0;
    for (int i = 0; i < cases; ++i) {
        const DrawCase c = randomCase(rng);
        f.context.clip = c.clip;
        f.draw(c.text, c.x, c.y, c.opaque, c.length);
        const Picture drawn = f.painted();
        const Picture expected = referencePaint(f.context, c.text, c.length, c.x, c.y, c.opaque);
        const std::string outside = f.screen.outside(c.clip);
        const bool good = outside.empty() && drawn.maxWrites() <= 1 && drawn == expected;
        EXPECT_TRUE(good) << "seed " << seed << " case " << i << " at (" << c.x << ", " << c.y
                          << ") clip (" << c.clip.xMin << ", " << c.clip.yMin << ", " << c.clip.xMax
                          << ", " << c.clip.yMax << ") opaque " << c.opaque << " length "
                          << c.length << "\n"
                          << outside << "max writes " << drawn.maxWrites() << ", first difference "
                          << drawn.firstDifference(expected);
        if (!good) {
            return;
        }
        visible += expected.empty() ? 0 : 1;
    }
    // Most cases must show something, or the comparison proves little.
    EXPECT_GT(visible, cases / 4) << "seed " << seed;
}

TEST(StringDrawDifferential, CompiledInFont) {
    checkAgainstReference(&g_sFontCm14, 1, 2500);
    checkAgainstReference(&g_sFontCm14, 2, 2500);
}

TEST(StringDrawDifferential, RandomRunLengthFonts) {
    for (std::uint32_t seed : {11u, 12u, 13u}) {
        std::mt19937 rng(seed);
        const RandomFont font(1, rng);
        checkAgainstReference(font.font(), seed, 800);
    }
}

TEST(StringDrawDifferential, RandomBitmapFonts) {
    for (std::uint32_t seed : {21u, 22u, 23u}) {
        std::mt19937 rng(seed);
        const RandomFont font(0, rng);
        checkAgainstReference(font.font(), seed, 800);
    }
}

} // namespace
} // namespace text_test
