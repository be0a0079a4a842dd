// Clipped horizontal and vertical lines.
#pragma once

#include <cstdint>

#include "graphics/context.h"

extern "C" {

void GrLineDrawH(const GrContext* context, int32_t x1, int32_t x2, int32_t y);
void GrLineDrawV(const GrContext* context, int32_t x, int32_t y1, int32_t y2);

} // extern "C"
