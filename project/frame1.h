// Frame 1: a full-screen canvas with the eight captions, and eight value labels on top.
#pragma once

#include <cstdint>

#include "graphics/context.h"
#include "widgets/canvas.h"
#include "widgets/widget.h"

extern "C" {

// The frame's widgets, in the order they are linked under the root.
extern CanvasWidget CanvasFrame1;
extern CanvasWidget Label4;
extern CanvasWidget Label5;
extern CanvasWidget Label6;
extern CanvasWidget Label7;
extern CanvasWidget Label8;
extern CanvasWidget Label9;
extern CanvasWidget Label10;
extern CanvasWidget Label11;

extern CanvasWidget* const thisCanvas;
// Set up on the canvas's display and clipped to it whenever the frame's widgets are added.
extern GrContext globalContext;

void _frame1(void);
void FreeCurrentFrame(void);
void FreeWidget1(void);
void InitWidget1(void);
void OnFrame12Paint(Widget* widget, GrContext* context);
void renderFrame12Vector(GrContext* context, int32_t x, int32_t y);

} // extern "C"
