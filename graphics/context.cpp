#include "graphics/context.h"

// Placeholders until the drawing primitives land.
extern "C" void GrContextInit(GrContext* context, const GrDisplay* display) {
    *context = GrContext{kGrContextPanelSize, display, {}, 0, 0, nullptr};
}
extern "C" void GrContextClipRegionSet(GrContext*, const GrRect*) {}
