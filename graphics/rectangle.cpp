#include "graphics/rectangle.h"

// Placeholders until the drawing primitives land.
extern "C" void GrRectDraw(const GrContext*, const GrRect*) {}
extern "C" void _GrRectFill(const GrContext*, const GrRect*) {}
