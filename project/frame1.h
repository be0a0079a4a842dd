// Frame 1: a full-screen canvas with the eight captions, and eight value labels on top.
#pragma once

#include <cstdint>

#include "graphics/context.h"
#include "widgets/widget.h"

extern "C" {

extern GrContext globalContext;

void _frame1(void);
void FreeCurrentFrame(void);
void FreeWidget1(void);
void InitWidget1(void);
void OnFrame12Paint(Widget* widget, GrContext* context);
void renderFrame12Vector(GrContext* context, int32_t x, int32_t y);

} // extern "C"
