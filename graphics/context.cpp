#include "graphics/context.h"

namespace {

// Limits one coordinate to 0 .. extent - 1 of the display.
constexpr int16_t limitTo(int16_t value, uint16_t extent) {
    if (value < 0) {
        return 0;
    }
    if (value >= static_cast<int32_t>(extent)) {
        return static_cast<int16_t>(extent - 1);
    }
    return value;
}

} // namespace

extern "C" {

void GrContextInit(GrContext* context, const GrDisplay* display) {
    context->size = kGrContextPanelSize;
    context->display = display;
    context->clip = GrRect{0, 0, static_cast<int16_t>(display->width - 1),
                           static_cast<int16_t>(display->height - 1)};
    context->foreground = 0;
    context->background = 0;
    context->font = nullptr;
}

void GrContextClipRegionSet(GrContext* context, const GrRect* rect) {
    // Each edge on its own; the corners keep their order, callers pass ordered rectangles.
    const GrDisplay* display = context->display;
    context->clip.xMin = limitTo(rect->xMin, display->width);
    context->clip.yMin = limitTo(rect->yMin, display->height);
    context->clip.xMax = limitTo(rect->xMax, display->width);
    context->clip.yMax = limitTo(rect->yMax, display->height);
}

} // extern "C"
