// Rectangle outline and fill.
#pragma once

#include "graphics/context.h"

extern "C" {

void GrRectDraw(const GrContext* context, const GrRect* rect);
// The image's own fill behind the GrRectFill slot.
void _GrRectFill(const GrContext* context, const GrRect* rect);

} // extern "C"
