// Prints how many driver calls the drawing primitives make for typical screen work. A figure to
// watch, not a test: nothing is asserted.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fake_display.h"
#include "graphics/context.h"
#include "graphics/image.h"
#include "graphics/line.h"
#include "graphics/rectangle.h"
#include "tools/image_encoder/image_encoder.h"

namespace {

void report(const char* what, const fake::FakeDisplay& display) {
    std::map<std::string, int> counts;
    for (const auto& call : display.calls()) {
        ++counts[fake::toString(call.op)];
    }
    std::printf("%-44s %4zu driver calls", what, display.calls().size());
    for (const auto& [op, n] : counts) {
        std::printf("  %s %d", op.c_str(), n);
    }
    std::printf("\n");
}

std::vector<std::uint8_t> caption() {
    // 29 x 22, 16 greys, white with dark strokes: the shape of a channel caption.
    std::vector<std::uint8_t> px(29 * 22, 15);
    for (int y = 5; y < 16; ++y) {
        for (int x = 3; x < 25; ++x) {
            if (x % 6 == 0 || y == 5 || y == 15) {
                px[static_cast<std::size_t>(y * 29 + x)] = 0;
            }
        }
    }
    std::vector<image_encoder::Rgb> greys;
    for (int i = 0; i < 16; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 17);
        greys.push_back({v, v, v});
    }
    return image_encoder::encodeImage(4, true, 29, 22, px, greys);
}

} // namespace

int main() {
    fake::FakeDisplay display;
    GrContext context;
    GrContextInit(&context, &display.display());

    const GrRect screen{0, 0, 320, 240};
    _GrRectFill(&context, &screen);
    report("full-screen fill", display);

    display.clear();
    const GrRect box{10, 20, 60, 40};
    GrRectDraw(&context, &box);
    report("outline 51 x 21", display);

    const auto image = caption();
    display.clear();
    _GrImageDraw(&context, image.data(), 10, 20);
    report("caption 29 x 22, 4 bits, compressed", display);
    std::printf("%-44s %4zu bytes (330 decoded)\n", "  its size", image.size());

    display.clear();
    context.clip = GrRect{15, 25, 30, 35};
    _GrImageDraw(&context, image.data(), 10, 20);
    report("same caption, clipped to (15, 25, 30, 35)", display);
    return 0;
}
