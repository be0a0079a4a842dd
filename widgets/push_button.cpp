#include "widgets/push_button.h"

namespace {

PushButtonWidget& buttonOf(Widget* widget) {
    // Every push-button record starts with its canvas, which starts with its Widget header.
    return *reinterpret_cast<PushButtonWidget*>(widget);
}

// Shows the button pressed or released; a change swaps the looks and queues a paint.
void show(PushButtonWidget& button, bool pressed) {
    if ((button.pressed != 0) == pressed) {
        return;
    }
    button.pressed = pressed ? 1 : 0;
    const uint32_t fill = button.canvas.fillColor;
    const uint32_t text = button.canvas.textColor;
    button.canvas.fillColor = button.otherFillColor;
    button.canvas.textColor = button.otherTextColor;
    button.otherFillColor = fill;
    button.otherTextColor = text;
    WidgetInvalidate(&button.canvas.base);
}

} // namespace

extern "C" int32_t PushButtonMsgProc(Widget* widget, uint32_t message, uint32_t param1,
                                     uint32_t param2) {
    PushButtonWidget& button = buttonOf(widget);
    switch (message) {
    case MSG_PAINT:
        CanvasPaint(&button.canvas);
        return 1;
    case MSG_PTR_DOWN:
        if (WidgetHitTest(widget, param1, param2) == 0) {
            return 0;
        }
        show(button, true);
        return 1;
    case MSG_PTR_MOVE:
        // Only the holder of the pointer gets moves: this button was pressed.
        show(button, WidgetHitTest(widget, param1, param2) != 0);
        return 1;
    case MSG_PTR_UP: {
        // The release of the touch that pressed this button: on the button it is a click.
        const bool click = WidgetHitTest(widget, param1, param2) != 0;
        show(button, false);
        if (click && button.onClick != nullptr) {
            button.onClick(&button);
        }
        return 1;
    }
    default:
        return WidgetDefaultMsgProc(widget, message, param1, param2);
    }
}
