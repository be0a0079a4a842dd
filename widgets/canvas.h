// The canvas widget: fill, outline, centred image and aligned text chosen by style bits, then an
// application drawing procedure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/context.h"
#include "widgets/widget.h"

extern "C" {

enum : uint32_t {
    CANVAS_OUTLINE = 0x1,
    CANVAS_FILL = 0x2,
    CANVAS_TEXT = 0x4,
    CANVAS_IMAGE = 0x8,
    CANVAS_APP_DRAWN = 0x10,
    CANVAS_TEXT_OPAQUE = 0x20,
    CANVAS_TEXT_LEFT = 0x40, // wins over CANVAS_TEXT_RIGHT
    CANVAS_TEXT_RIGHT = 0x80,
    CANVAS_TEXT_TOP = 0x100, // wins over CANVAS_TEXT_BOTTOM
    CANVAS_TEXT_BOTTOM = 0x200,
    CANVAS_VISIBLE = 0x40000000,
    CANVAS_LABEL = 0x80000000, // marks the project's labels; painting ignores it
};

// Called last in a paint, with the context the canvas drew with.
typedef void (*CanvasPaintProc)(Widget* widget, GrContext* context);

struct CanvasWidget {
    Widget base; // msgProc = CanvasMsgProc
    uint32_t style;
    uint32_t fillColor; // display-independent colours, translated at each use
    uint32_t outlineColor;
    uint32_t textColor;
    const GrFont* font;
    const char* text;
    const uint8_t* image;
    CanvasPaintProc onPaint;
};

// Paints on MSG_PAINT and answers 1; everything else goes to WidgetDefaultMsgProc.
int32_t CanvasMsgProc(Widget* widget, uint32_t message, uint32_t param1, uint32_t param2);

// The paint of CanvasMsgProc, for widget kinds built on the canvas (whose records begin with a
// CanvasWidget): draws the record as its style says, nothing when CANVAS_VISIBLE is clear.
void CanvasPaint(CanvasWidget* canvas);

} // extern "C"

#if defined(__arm__)
// The platform walks and paints the project's canvas records itself: pin the 32-bit layout.
static_assert(sizeof(CanvasWidget) == 64, "CanvasWidget: header plus eight words");
static_assert(offsetof(CanvasWidget, style) == 32 && offsetof(CanvasWidget, fillColor) == 36 &&
                  offsetof(CanvasWidget, outlineColor) == 40 &&
                  offsetof(CanvasWidget, textColor) == 44,
              "CanvasWidget: style and colours follow the header");
static_assert(offsetof(CanvasWidget, font) == 48 && offsetof(CanvasWidget, text) == 52 &&
                  offsetof(CanvasWidget, image) == 56 && offsetof(CanvasWidget, onPaint) == 60,
              "CanvasWidget: font, text, image and onPaint close the record");
#endif
