// Prints how many driver calls the image's text drawing makes for sample lines in the
// compiled-in font, opaque and transparent: the figure that run grouping keeps low.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fake_display.h"
#include "graphics/context.h"
#include "graphics/fontcm14.h"
#include "graphics/string.h"

namespace {

struct Counts {
    std::uint64_t lines = 0;
    std::uint64_t pixels = 0;
    std::uint64_t linePixels = 0;
    std::uint64_t other = 0;
};

Counts countsOf(const fake::FakeDisplay& display) {
    Counts counts;
    for (const fake::DisplayCall& call : display.calls()) {
        if (call.op == fake::DisplayOp::LineDrawH) {
            ++counts.lines;
            counts.linePixels += static_cast<std::uint64_t>(call.args[1] - call.args[0] + 1);
        } else if (call.op == fake::DisplayOp::PixelDraw) {
            ++counts.pixels;
        } else {
            ++counts.other;
        }
    }
    return counts;
}

} // namespace

int main() {
    const char* samples[] = {"AI0 1234567890", "0", "The quick brown fox jumps over the lazy dog."};
    std::printf("%-46s %-11s %6s %6s %7s\n", "text", "mode", "lines", "pixels", "calls");
    for (const char* text : samples) {
        for (const int opaque : {0, 1}) {
            fake::FakeDisplay display;
            GrContext context;
            GrContextInit(&context, &display.display());
            context.font = &g_sFontCm14;
            GrStringDraw(&context, text, -1, 10, 20, static_cast<uint32_t>(opaque));
            const Counts counts = countsOf(display);
            const std::uint64_t drawn = counts.linePixels + counts.pixels;
            std::printf(
                "%-46s %-11s %6llu %6llu %7llu  (%llu pixels set, %d wide)\n",
                (std::string("\"") + text + "\"").c_str(), opaque ? "opaque" : "transparent",
                static_cast<unsigned long long>(counts.lines),
                static_cast<unsigned long long>(counts.pixels),
                static_cast<unsigned long long>(counts.lines + counts.pixels + counts.other),
                static_cast<unsigned long long>(drawn),
                static_cast<int>(GrStringWidthGet(&context, text, -1)));
        }
    }
    return 0;
}
