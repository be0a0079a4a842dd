// The system's one font: 14 rows, baseline at row 11.
#pragma once

#include <cstdint>

#include "graphics/string.h"

extern "C" {

extern const uint8_t g_pucCm14Data[];
extern const GrFont g_sFontCm14;

} // extern "C"
