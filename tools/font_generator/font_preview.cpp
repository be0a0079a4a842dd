// Draws the compiled-in font with the image's own text drawing into a PNG, for a person to
// look at: every glyph, sample lines, opaque text and text cut by a clip.
#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "frame_buffer_display.h"
#include "graphics/context.h"
#include "graphics/fontcm14.h"
#include "graphics/string.h"
#include "sim/display/frame_buffer.h"

using panelsim::FrameBuffer;

int main(int argc, char** argv) {
    CLI::App app{"Renders sample text in the image's 14-row font into a PNG."};
    std::string output = "font_preview.png";
    int scale = 3;
    app.add_option("-o,--out", output, "PNG file to write");
    app.add_option("--scale", scale, "pixels per screen pixel")->check(CLI::Range(1, 8));
    CLI11_PARSE(app, argc, argv);

    fake::FrameBufferDisplay screen;
    FrameBuffer& frame = screen.frame;
    frame.rectFill(0, 0, FrameBuffer::kWidth - 1, FrameBuffer::kHeight - 1,
                   FrameBuffer::translate(0xFFFFFF));

    GrContext context;
    GrContextInit(&context, &screen.display());
    context.font = &g_sFontCm14;
    context.foreground = FrameBuffer::translate(0x000000);
    context.background = FrameBuffer::translate(0xFFE8A0);

    // Every glyph, in rows of 16 codes.
    int y = 2;
    for (int first = 32; first < 127; first += 16, y += 16) {
        std::string line;
        for (int code = first; code < first + 16 && code < 127; ++code) {
            line.push_back(static_cast<char>(code));
            line.push_back(' ');
        }
        GrStringDraw(&context, line.c_str(), -1, 4, y, 0);
    }
    y += 6;
    const char* samples[] = {
        "AI0 1234567890",
        "The quick brown fox jumps over the lazy dog.",
        "Pressure 12.5 bar; Temp. 87% (max 120)",
        "Dev_Q_5120_1_AI0 = -273 [OK] {x|y} ~ #@&",
    };
    for (const char* text : samples) {
        GrStringDraw(&context, text, -1, 4, y, 0);
        y += 16;
    }
    // Opaque text shows the cells: every letter and digit fills its 14 rows.
    GrStringDraw(&context, "Opaque: AI0 Value 42 gjpqy", -1, 4, y, 1);
    y += 18;
    // Cut by a clip on all four sides.
    GrRect clip = {20, static_cast<int16_t>(y + 3), 150, static_cast<int16_t>(y + 10)};
    GrContextClipRegionSet(&context, &clip);
    GrStringDraw(&context, "Clipped text: AI0 1234567890", -1, 4, y, 1);

    std::string error;
    if (!panelsim::writePng(frame, output, &error, scale)) {
        std::cerr << "font_preview: cannot write " << output << ": " << error << '\n';
        return 1;
    }
    std::cout << "font_preview: wrote " << output << '\n';
    return 0;
}
