/*
 * Draws rectangle outlines as up to four clipped lines, and fills as one driver call on the part
 * of the rectangle inside the clip. Both take xMax and yMax as part of the rectangle.
 */
#include "graphics/rectangle.h"

#include "graphics/clip.h"
#include "graphics/line.h"

namespace {

constexpr int16_t smaller(int16_t a, int16_t b) {
    return a < b ? a : b;
}
constexpr int16_t larger(int16_t a, int16_t b) {
    return a > b ? a : b;
}

} // namespace

extern "C" {

void GrRectDraw(const GrContext* context, const GrRect* rect) {
    // Four edges, no pixel twice; thin rectangles stop early. Corners are used as given.
    const int32_t xMin = rect->xMin;
    const int32_t yMin = rect->yMin;
    const int32_t xMax = rect->xMax;
    const int32_t yMax = rect->yMax;
    GrLineDrawH(context, xMin, xMax, yMin);
    if (yMin == yMax) {
        return;
    }
    // Each edge starts one pixel past the last corner drawn. For (0,0) to (3,2): row 0, then
    // column 3 rows 1 to 2, row 2 columns 2 to 0, and column 0 row 1.
    GrLineDrawV(context, xMax, yMin + 1, yMax);
    if (xMin == xMax) {
        return;
    }
    GrLineDrawH(context, xMax - 1, xMin, yMax);
    // With two rows the left column is already complete; GrLineDrawV would swap the crossed ends
    // and draw both pixels again.
    if (yMin + 1 == yMax) {
        return;
    }
    GrLineDrawV(context, xMin, yMax - 1, yMin + 1);
}

void _GrRectFill(const GrContext* context, const GrRect* rect) {
    const GrRect& clip = context->clip;
    GrRect fill{smaller(rect->xMin, rect->xMax), smaller(rect->yMin, rect->yMax),
                larger(rect->xMin, rect->xMax), larger(rect->yMin, rect->yMax)};
    if (!graphics::clipIsOrdered(clip) || fill.xMin > clip.xMax || fill.xMax < clip.xMin ||
        fill.yMin > clip.yMax || fill.yMax < clip.yMin) {
        return;
    }
    fill.xMin = larger(fill.xMin, clip.xMin);
    fill.yMin = larger(fill.yMin, clip.yMin);
    fill.xMax = smaller(fill.xMax, clip.xMax);
    fill.yMax = smaller(fill.yMax, clip.yMax);
    const GrDisplay* display = context->display;
    display->rectFill(display->displayData, &fill, context->foreground);
}

} // extern "C"
