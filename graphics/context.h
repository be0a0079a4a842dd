// Drawing context, display driver record and clipping rectangle shared by all drawing code.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct GrFont;

// Inclusive rectangle; all four edges belong to it.
struct GrRect {
    int16_t xMin;
    int16_t yMin;
    int16_t xMax;
    int16_t yMax;
};

// A display driver: size, private data and seven operations, each called with displayData first.
struct GrDisplay {
    uint32_t size;
    void* displayData;
    uint16_t width;
    uint16_t height;
    void (*pixelDraw)(void* displayData, int32_t x, int32_t y, uint32_t value);
    void (*pixelDrawMultiple)(void* displayData, int32_t x, int32_t y, int32_t x0, int32_t count,
                              int32_t bpp, const uint8_t* data, const uint8_t* palette);
    void (*lineDrawH)(void* displayData, int32_t x1, int32_t x2, int32_t y, uint32_t value);
    void (*lineDrawV)(void* displayData, int32_t x, int32_t y1, int32_t y2, uint32_t value);
    void (*rectFill)(void* displayData, const GrRect* rect, uint32_t value);
    uint32_t (*colorTranslate)(void* displayData, uint32_t rgb);
    void (*flush)(void* displayData);
};

// Binds a display to a clip, two display-native colours and a font.
struct GrContext {
    uint32_t size;
    const GrDisplay* display;
    GrRect clip;
    uint32_t foreground;
    uint32_t background;
    const GrFont* font;
};

// Size the panel's records have; stored in GrContext::size whatever the host's layout is.
inline constexpr uint32_t kGrContextPanelSize = 28;

void GrContextInit(GrContext* context, const GrDisplay* display);
void GrContextClipRegionSet(GrContext* context, const GrRect* rect);

} // extern "C"

#if defined(__arm__)
// The platform's drivers and the image exchange these records by value: pin the 32-bit layout.
static_assert(sizeof(GrRect) == 8, "GrRect: four 16-bit edges");
static_assert(sizeof(GrDisplay) == 40, "GrDisplay: copied as ten words from the platform");
static_assert(offsetof(GrDisplay, width) == 8 && offsetof(GrDisplay, pixelDraw) == 12,
              "GrDisplay: width/height share word 2, operations follow");
static_assert(offsetof(GrDisplay, flush) == 36, "GrDisplay: flush is the last word");
static_assert(sizeof(GrContext) == kGrContextPanelSize, "GrContext: 28 bytes on the panel");
static_assert(offsetof(GrContext, clip) == 8 && offsetof(GrContext, foreground) == 16 &&
                  offsetof(GrContext, font) == 24,
              "GrContext: the platform's fill and image draw read these fields");
#endif
