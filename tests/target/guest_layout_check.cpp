// Compiled for the panel by the guest_layout CTest: the simulator's description of the shared
// records must place every field where the image's own records have it. Nothing here runs; a
// field that moved fails the compilation and names itself.
#include <cstddef>

#include "graphics/context.h"
#include "platform/mbrtu.h"
#include "runtime/pvar.h"
#include "sim/resident/guest_layout.h"
#include "widgets/canvas.h"
#include "widgets/message_queue.h"
#include "widgets/push_button.h"
#include "widgets/widget.h"

#if !defined(__arm__)
#error "the layouts compared here are the panel's: compile for the panel"
#endif

namespace layout = panelsim::guest_layout;

#define SAME_PLACE(record, field, constant)                                                        \
    static_assert(offsetof(record, field) == layout::constant, #record "." #field)
#define SAME_SIZE(record, constant) static_assert(sizeof(record) == layout::constant, #record)

SAME_PLACE(GrRect, xMin, Rect::kXMin);
SAME_PLACE(GrRect, yMin, Rect::kYMin);
SAME_PLACE(GrRect, xMax, Rect::kXMax);
SAME_PLACE(GrRect, yMax, Rect::kYMax);
SAME_SIZE(GrRect, Rect::kBytes);

SAME_PLACE(GrDisplay, size, Display::kSize);
SAME_PLACE(GrDisplay, displayData, Display::kDisplayData);
SAME_PLACE(GrDisplay, width, Display::kWidth);
SAME_PLACE(GrDisplay, height, Display::kHeight);
SAME_PLACE(GrDisplay, pixelDraw, Display::kFirstOp);
SAME_PLACE(GrDisplay, flush, Display::kFlush);
SAME_SIZE(GrDisplay, Display::kBytes);

SAME_PLACE(GrContext, size, Context::kSize);
SAME_PLACE(GrContext, display, Context::kDisplay);
SAME_PLACE(GrContext, clip, Context::kClip);
SAME_PLACE(GrContext, foreground, Context::kForeground);
SAME_PLACE(GrContext, background, Context::kBackground);
SAME_PLACE(GrContext, font, Context::kFont);
SAME_SIZE(GrContext, Context::kBytes);

SAME_PLACE(Widget, size, Widget::kSize);
SAME_PLACE(Widget, parent, Widget::kParent);
SAME_PLACE(Widget, next, Widget::kNext);
SAME_PLACE(Widget, child, Widget::kChild);
SAME_PLACE(Widget, display, Widget::kDisplay);
SAME_PLACE(Widget, position, Widget::kPosition);
SAME_PLACE(Widget, msgProc, Widget::kMsgProc);
SAME_SIZE(Widget, Widget::kBytes);

SAME_PLACE(CanvasWidget, style, Canvas::kStyle);
SAME_PLACE(CanvasWidget, fillColor, Canvas::kFillColor);
SAME_PLACE(CanvasWidget, outlineColor, Canvas::kOutlineColor);
SAME_PLACE(CanvasWidget, textColor, Canvas::kTextColor);
SAME_PLACE(CanvasWidget, font, Canvas::kFont);
SAME_PLACE(CanvasWidget, text, Canvas::kText);
SAME_PLACE(CanvasWidget, image, Canvas::kImage);
SAME_PLACE(CanvasWidget, onPaint, Canvas::kOnPaint);
SAME_SIZE(CanvasWidget, Canvas::kBytes);
static_assert(CANVAS_TEXT == layout::Canvas::kStyleText, "CANVAS_TEXT");

SAME_PLACE(PushButtonWidget, otherFillColor, PushButton::kOtherFillColor);
SAME_PLACE(PushButtonWidget, otherTextColor, PushButton::kOtherTextColor);
SAME_PLACE(PushButtonWidget, pressed, PushButton::kPressed);
SAME_PLACE(PushButtonWidget, onClick, PushButton::kOnClick);
SAME_SIZE(PushButtonWidget, PushButton::kBytes);

SAME_PLACE(WidgetMessage, flags, Message::kFlags);
SAME_PLACE(WidgetMessage, widget, Message::kWidget);
SAME_PLACE(WidgetMessage, message, Message::kMessage);
SAME_PLACE(WidgetMessage, param1, Message::kParam1);
SAME_PLACE(WidgetMessage, param2, Message::kParam2);
SAME_SIZE(WidgetMessage, Message::kBytes);

SAME_PLACE(PVar, value, ProcessVariable::kValue);
SAME_PLACE(PVar, lastValue, ProcessVariable::kLastValue);
SAME_PLACE(PVar, reserved, ProcessVariable::kReserved);
SAME_PLACE(PVar, dirty, ProcessVariable::kDirty);
SAME_PLACE(PVar, pulse, ProcessVariable::kPulse);
SAME_PLACE(PVar, flags, ProcessVariable::kFlags);
SAME_PLACE(PVar, displayProc, ProcessVariable::kDisplayProc);
SAME_SIZE(PVar, ProcessVariable::kBytes);

SAME_PLACE(MrsSlave, address, ModbusSlave::kAddress);
SAME_PLACE(MrsSlave, coils, ModbusSlave::kCoils);
SAME_PLACE(MrsSlave, coilCount, ModbusSlave::kCoilCount);
SAME_PLACE(MrsSlave, discreteInputs, ModbusSlave::kDiscreteInputs);
SAME_PLACE(MrsSlave, discreteInputCount, ModbusSlave::kDiscreteInputCount);
SAME_PLACE(MrsSlave, holdingRegisters, ModbusSlave::kHoldingRegisters);
SAME_PLACE(MrsSlave, holdingRegisterCount, ModbusSlave::kHoldingRegisterCount);
SAME_PLACE(MrsSlave, inputRegisters, ModbusSlave::kInputRegisters);
SAME_PLACE(MrsSlave, inputRegisterCount, ModbusSlave::kInputRegisterCount);
SAME_SIZE(MrsSlave, ModbusSlave::kBytes);
static_assert(layout::ModbusSlave::buffer(3) == layout::ModbusSlave::kInputRegisters &&
              layout::ModbusSlave::count(3) == layout::ModbusSlave::kInputRegisterCount);
