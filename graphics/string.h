// Proportional run-length or bitmap fonts, and text measuring and drawing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/context.h"

extern "C" {

struct GrFont {
    uint8_t format;      // 0: bitmap glyphs; otherwise run-length coded glyphs
    uint8_t maxWidth;    // nominal; read by no operation
    uint8_t height;      // rows of the character cell
    uint8_t baseline;    // rows above the baseline; read by no operation
    uint16_t offset[96]; // glyph offsets into data for the codes 32 to 127
    const uint8_t* data;
};

int32_t GrStringWidthGet(const GrContext* context, const char* text, int32_t length);
void GrStringDraw(const GrContext* context, const char* text, int32_t length, int32_t x, int32_t y,
                  uint32_t opaque);

} // extern "C"

#if defined(__arm__)
static_assert(sizeof(GrFont) == 200 && offsetof(GrFont, offset) == 4 &&
                  offsetof(GrFont, data) == 196,
              "GrFont: the font record's byte layout is part of the font format");
#endif
