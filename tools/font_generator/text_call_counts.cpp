// Prints how many driver calls the image's text drawing makes for sample lines in the
// compiled-in font, opaque and transparent: the figure that run grouping keeps low.
#include <cstdint>
#include <cstdio>
#include <string>

#include "graphics/context.h"
#include "graphics/fontcm14.h"
#include "graphics/string.h"

namespace {

// Tallies of one GrStringDraw call. The fields lines and pixels count calls, linePixels adds up
// the lengths of the horizontal lines, and other takes the multi-pixel, vertical line and
// rectangle calls.
struct Counts {
    std::uint64_t lines = 0;
    std::uint64_t pixels = 0;
    std::uint64_t linePixels = 0;
    std::uint64_t other = 0;
};

Counts& countsOf(void* displayData) {
    return *static_cast<Counts*>(displayData);
}

// The display keeps the address of counts, so counts must outlive it. The callbacks capture
// nothing, as plain function pointers require, and reach the tallies through displayData instead.
GrDisplay countingDisplay(Counts& counts) {
    GrDisplay d{};
    d.size = sizeof(GrDisplay);
    d.displayData = &counts;
    d.width = 320;
    d.height = 240;
    d.pixelDraw = [](void* c, int32_t, int32_t, uint32_t) { ++countsOf(c).pixels; };
    d.pixelDrawMultiple = [](void* c, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*,
                             const uint8_t*) { ++countsOf(c).other; };
    d.lineDrawH = [](void* c, int32_t x1, int32_t x2, int32_t, uint32_t) {
        ++countsOf(c).lines;
        // Both ends belong to the line: x1 = 10 and x2 = 12 add 3 pixels.
        countsOf(c).linePixels += static_cast<std::uint64_t>(x2 - x1 + 1);
    };
    d.lineDrawV = [](void* c, int32_t, int32_t, int32_t, uint32_t) { ++countsOf(c).other; };
    d.rectFill = [](void* c, const GrRect*, uint32_t) { ++countsOf(c).other; };
    // Colours pass through unchanged, since the callbacks ignore them. Neither this call nor flush
    // is counted.
    d.colorTranslate = [](void*, uint32_t rgb) { return rgb; };
    d.flush = [](void*) {};
    return d;
}

} // namespace

int main() {
    const char* samples[] = {"AI0 1234567890", "0", "The quick brown fox jumps over the lazy dog."};
    std::printf("%-46s %-11s %6s %6s %7s\n", "text", "mode", "lines", "pixels", "calls");
    for (const char* text : samples) {
        for (const int opaque : {0, 1}) {
            // Fresh tallies for each text and mode, so that no row of the table includes the calls
            // of the one before.
            Counts counts;
            const GrDisplay display = countingDisplay(counts);
            GrContext context;
            GrContextInit(&context, &display);
            context.font = &g_sFontCm14;
            GrStringDraw(&context, text, -1, 10, 20, static_cast<uint32_t>(opaque));
            // Pixels covered by horizontal lines and single-pixel calls. A pixel drawn twice
            // counts twice, and calls tallied in other add nothing here, though they do count in
            // the calls column.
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
