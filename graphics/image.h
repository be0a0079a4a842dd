// Image format and image drawing.
#pragma once

#include <cstdint>

#include "graphics/context.h"

extern "C" {

// The image's own drawing behind the GrImageDraw slot.
void _GrImageDraw(const GrContext* context, const uint8_t* image, int32_t x, int32_t y);

} // extern "C"
