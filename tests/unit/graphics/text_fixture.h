// A context on a recording 320 x 240 display, set up for drawing text.
#pragma once

#include <string>
#include <vector>

#include "fake_display.h"
#include "glyph_reference.h"
#include "graphics/context.h"
#include "graphics/fontcm14.h"
#include "graphics/string.h"

namespace text_test {

inline constexpr std::uint32_t kInk = 0x1111;
inline constexpr std::uint32_t kPaper = 0x2222;

struct TextFixture {
    fake::FakeDisplay screen;
    GrContext context{};

    explicit TextFixture(const GrFont* font = &g_sFontCm14, GrRect clip = {0, 0, 319, 239}) {
        GrContextInit(&context, &screen.display());
        context.clip = clip;
        context.font = font;
        context.foreground = kInk;
        context.background = kPaper;
    }

    // The driver calls one draw makes.
    std::vector<fake::DisplayCall> draw(const std::string& text, std::int32_t x, std::int32_t y,
                                        bool opaque, std::int32_t length = -1) {
        screen.clear();
        GrStringDraw(&context, text.c_str(), length, x, y, opaque ? 1 : 0);
        return screen.calls();
    }

    // The recorded calls applied to a picture.
    Picture painted() const {
        Picture picture;
        for (const auto& call : screen.calls()) {
            const auto& a = call.args;
            if (call.op == fake::DisplayOp::PixelDraw) {
                picture.set(a[0], a[1], static_cast<std::uint64_t>(a[2]));
            } else if (call.op == fake::DisplayOp::LineDrawH) {
                for (auto x = a[0]; x <= a[1]; ++x) {
                    picture.set(x, a[2], static_cast<std::uint64_t>(a[3]));
                }
            }
        }
        return picture;
    }
};

// A font whose every code shows the same glyph, for glyphs made up by a test.
struct OneGlyphFont {
    std::vector<std::uint8_t> bytes;
    GrFont font{};

    OneGlyphFont(std::uint8_t format, std::vector<std::uint8_t> glyph) : bytes(std::move(glyph)) {
        font.format = format;
        font.height = 14;
        font.data = bytes.data();
    }
};

} // namespace text_test
