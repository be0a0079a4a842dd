// Image format and image drawing.
#pragma once

#include <cstdint>

#include "graphics/context.h"

extern "C" {

// The image's own drawing behind the GrImageDraw slot.
void _GrImageDraw(const GrContext* context, const uint8_t* image, int32_t x, int32_t y);

// History window of the compressed format, and staging buffer of decoded rows; cleared at the
// start of every compressed draw.
extern uint8_t g_pucDictionary[32];

} // extern "C"

namespace graphics::image {

// Header fields of the byte format.
inline constexpr uint8_t kCompressed = 0x80;
inline constexpr uint8_t kFormat16 = 0x10;
inline constexpr int kHeaderBytes = 5;   // format, width, height
inline constexpr int kPaletteOffset = 6; // after the palette size byte
inline constexpr int kWindowBytes = 32;  // the compressed format's ring window
inline constexpr int kMinReference = 2;  // shortest copy a reference makes
inline constexpr int kMaxReference = 9;  // longest copy a reference makes

} // namespace graphics::image
