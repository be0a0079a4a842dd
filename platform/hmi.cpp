/*
 * Sets a context's colours and fills rectangles given by coordinates. Colours are stored as the
 * display driver's translation of the RGB value, so the context needs its display set first.
 */
#include "platform/hmi.h"

#include "platform/display_init.h"

extern "C" {

void hmi_SetForeground(GrContext* context, uint32_t rgb) {
    const GrDisplay* display = context->display;
    context->foreground = display->colorTranslate(display->displayData, rgb);
}

void hmi_SetBackground(GrContext* context, uint32_t rgb) {
    const GrDisplay* display = context->display;
    context->background = display->colorTranslate(display->displayData, rgb);
}

void hmi_FillRect(const GrContext* context, int32_t xMin, int32_t yMin, int32_t xMax,
                  int32_t yMax) {
    // Narrowed as the rectangle's fields are; the fill itself clips to the context.
    const GrRect rect{static_cast<int16_t>(xMin), static_cast<int16_t>(yMin),
                      static_cast<int16_t>(xMax), static_cast<int16_t>(yMax)};
    // Called through the slot, so the fill is whichever one hmi_Display_Init bound last.
    GrRectFill(context, &rect);
}

} // extern "C"
