#include "graphics/image.h"

// Placeholder until image drawing lands.
extern "C" void _GrImageDraw(const GrContext*, const uint8_t*, int32_t, int32_t) {}
