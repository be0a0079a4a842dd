// Display driver selection and the three drawing slots.
#pragma once

#include <cstdint>

#include "graphics/context.h"

extern "C" {

typedef void (*GrImageDrawFn)(const GrContext* context, const uint8_t* image, int32_t x, int32_t y);
typedef void (*GrRectFillFn)(const GrContext* context, const GrRect* rect);

extern GrDisplay g_sDisplayDriverROM;
extern GrImageDrawFn hmi_DrawImage;
extern GrImageDrawFn GrImageDraw;
extern GrRectFillFn GrRectFill;

void hmi_Display_Init(uint32_t displayType);

} // extern "C"
