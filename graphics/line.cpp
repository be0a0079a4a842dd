/*
 * Draws horizontal and vertical lines cut to the context's clip, whose four edges are inclusive.
 * Each function drops lines outside the clip, orders the ends, trims them and makes one driver
 * call in the context's foreground, so the driver gets ordered ends inside the clip.
 */
#include "graphics/line.h"

#include "graphics/clip.h"

extern "C" {

void GrLineDrawH(const GrContext* context, int32_t x1, int32_t x2, int32_t y) {
    const GrRect& clip = context->clip;
    if (!graphics::clipIsOrdered(clip) || y < clip.yMin || y > clip.yMax) {
        return;
    }
    if (x1 > x2) {
        const int32_t left = x2;
        x2 = x1;
        x1 = left;
    }
    // Must come before the trimming: with a clip of 0 to 99, a line from 120 to 150 would
    // otherwise become 120 to 99.
    if (x1 > clip.xMax || x2 < clip.xMin) {
        return;
    }
    if (x2 > clip.xMax) {
        x2 = clip.xMax;
    }
    if (x1 < clip.xMin) {
        x1 = clip.xMin;
    }
    const GrDisplay* display = context->display;
    display->lineDrawH(display->displayData, x1, x2, y, context->foreground);
}

void GrLineDrawV(const GrContext* context, int32_t x, int32_t y1, int32_t y2) {
    const GrRect& clip = context->clip;
    if (!graphics::clipIsOrdered(clip) || x < clip.xMin || x > clip.xMax) {
        return;
    }
    if (y1 > y2) {
        const int32_t top = y2;
        y2 = y1;
        y1 = top;
    }
    if (y1 > clip.yMax || y2 < clip.yMin) {
        return;
    }
    if (y2 > clip.yMax) {
        y2 = clip.yMax;
    }
    if (y1 < clip.yMin) {
        y1 = clip.yMin;
    }
    const GrDisplay* display = context->display;
    display->lineDrawV(display->displayData, x, y1, y2, context->foreground);
}

} // extern "C"
