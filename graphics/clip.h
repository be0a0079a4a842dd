// Small clipping helpers shared by the drawing primitives.
#pragma once

#include "graphics/context.h"

namespace graphics {

// A clip whose minimum exceeds its maximum holds no pixel: drawing on it draws nothing rather
// than handing the driver a reversed span.
constexpr bool clipIsOrdered(const GrRect& clip) {
    return clip.xMin <= clip.xMax && clip.yMin <= clip.yMax;
}

} // namespace graphics
