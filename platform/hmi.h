// Colour and fill helpers of the frame code.
#pragma once

#include <cstdint>

#include "graphics/context.h"

extern "C" {

void hmi_SetForeground(GrContext* context, uint32_t rgb);
void hmi_SetBackground(GrContext* context, uint32_t rgb);
void hmi_FillRect(const GrContext* context, int32_t xMin, int32_t yMin, int32_t xMax, int32_t yMax);

} // extern "C"
