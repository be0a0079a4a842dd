// The push button: a canvas that takes a touch on itself, shows it pressed while the pointer
// stays on it, and calls onClick when the pointer is lifted on it.
//
// A press on the button (MSG_PTR_DOWN inside its position) is answered with 1, so the button
// takes the pointer and the framework sounds the touch beep; the button shows pressed. A move
// off the button shows it released, a move back on pressed again; a release on it shows it
// released and calls onClick, a release off it only ends the touch. Touches elsewhere are not
// its own (answered 0). Painting is the canvas's, with the record's current colours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "widgets/canvas.h"
#include "widgets/widget.h"

extern "C" {

struct PushButtonWidget;

// Called at thread level, from the delivery of the release; it may switch frames (FrameShow).
typedef void (*PushButtonClickProc)(PushButtonWidget* button);

struct PushButtonWidget {
    CanvasWidget canvas; // what is drawn; canvas.base.msgProc = PushButtonMsgProc
    // The fill and text colours of the other look: the pressed ones while the button shows
    // released, the released ones while it shows pressed. Each change of look swaps them with
    // the canvas's fillColor and textColor.
    uint32_t otherFillColor;
    uint32_t otherTextColor;
    uint32_t pressed;            // 1 while it shows pressed
    PushButtonClickProc onClick; // may be null
};

// Handles the pointer messages as above and paints on MSG_PAINT (answering 1); everything else
// goes to WidgetDefaultMsgProc. Each change of look queues a paint of the button
// (WidgetInvalidate).
int32_t PushButtonMsgProc(Widget* widget, uint32_t message, uint32_t param1, uint32_t param2);

} // extern "C"

#if defined(__arm__)
static_assert(sizeof(PushButtonWidget) == 80 && offsetof(PushButtonWidget, otherFillColor) == 64 &&
                  offsetof(PushButtonWidget, otherTextColor) == 68 &&
                  offsetof(PushButtonWidget, pressed) == 72 &&
                  offsetof(PushButtonWidget, onClick) == 76,
              "PushButtonWidget: a canvas, then four words");
#endif
