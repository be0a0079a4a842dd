// The system's one font: 14 rows, baseline at row 11.
//
// The characters that read on screen: A-Z, a-z, 0-9, space and
//   ! " # $ % & ' ( ) * + , - . / : ; = > ? @ [ \ ] ^ ` { | } ~
// Two glyphs of the fixed width table are too narrow to read: '<' (2 pixels, a bar) and '_'
// (2 pixels, a dot like '.'). Bytes outside 32 to 126 draw as '.'.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/string.h"

// Bytes of glyph data: the 95 glyphs of the codes 32 to 126, back to back.
inline constexpr std::size_t kCm14DataSize = 1626;

extern "C" {

extern const uint8_t g_pucCm14Data[kCm14DataSize];
extern const GrFont g_sFontCm14;

} // extern "C"
