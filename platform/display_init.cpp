#include "platform/display_init.h"

#include "graphics/image.h"
#include "graphics/rectangle.h"

extern "C" {

GrDisplay g_sDisplayDriverROM = {};
GrImageDrawFn hmi_DrawImage = nullptr;
GrImageDrawFn GrImageDraw = _GrImageDraw;
GrRectFillFn GrRectFill = _GrRectFill;

// Placeholder until display selection lands.
void hmi_Display_Init(uint32_t) {}

} // extern "C"
