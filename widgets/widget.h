// Widget header, message codes and the tree operations of the image's own framework.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/context.h"

extern "C" {

struct Widget;

// Non-zero result: the widget handled the message.
typedef int32_t (*WidgetMsgProc)(Widget* widget, uint32_t message, uint32_t param1,
                                 uint32_t param2);

// Common header of every widget record; widget kinds append their own fields.
struct Widget {
    int32_t size;
    Widget* parent;
    Widget* next;
    Widget* child;
    const GrDisplay* display;
    GrRect position;
    WidgetMsgProc msgProc;
};

// Message codes. The three pointer messages carry the pointer's screen position: param1 is x,
// param2 is y, in pixels from the top-left corner (0, 0) of the 320 x 240 screen. They are
// delivered post-order from g_sRoot, stopping at the first widget that answers non-zero: that
// widget takes the pointer (and the touch beep sounds), and the moves and the release of that
// touch then go to it alone, wherever they are; after the release no widget holds the pointer.
// The framework does no hit testing: a widget that wants only touches on itself tests the
// position (WidgetHitTest) and answers 0 to the others.
enum : uint32_t {
    MSG_CHECK_IO = 0,
    MSG_PAINT = 1,
    MSG_PTR_DOWN = 2,
    MSG_PTR_MOVE = 3,
    MSG_PTR_UP = 4,
};

extern Widget g_sRoot;
extern Widget* g_pPointerWidget;
extern int32_t g_bTouchBeep;
extern WidgetMsgProc pfnNullWidgetMsgProc;

int32_t WidgetDefaultMsgProc(Widget* widget, uint32_t message, uint32_t param1, uint32_t param2);

// 1 when the point (x, y) of a pointer message (param1, param2) lies on the widget's position,
// edges included; else 0.
int32_t WidgetHitTest(const Widget* widget, uint32_t x, uint32_t y);

// 1 when the widget is in the tree under g_sRoot (the root included): it is on the shown frame.
int32_t WidgetIsShown(const Widget* widget);

// Queues a paint of the widget and everything under it (pre-order, not stopping) when it is
// shown, through the WidgetMessageQueueAdd slot. Returns 1 when queued; 0 when the widget is
// not shown (nothing to paint: its frame is not on screen) or the queue had no room. A paint
// queued so never draws a widget of another frame over the shown one, as long as frames are
// switched with FrameShow (runtime/frames.h).
int32_t WidgetInvalidate(Widget* widget);

// The image's own implementations behind the widget slots (see platform/widget_init.h).
void RAM_WidgetAdd(Widget* parent, Widget* child);
void RAM_WidgetRemove(Widget* widget);
int32_t RAM_WidgetMessageSendPreOrder(Widget* widget, uint32_t message, uint32_t param1,
                                      uint32_t param2, uint32_t stopOnHandled);
int32_t RAM_WidgetMessageSendPostOrder(Widget* widget, uint32_t message, uint32_t param1,
                                       uint32_t param2, uint32_t stopOnHandled);
void RAM_RegisterNullWidgetMsgProc(WidgetMsgProc proc);
void RAM_hmi_TurnTouchBeep(int32_t on);

} // extern "C"

#if defined(__arm__)
// The platform walks the image's widget records itself: pin the header layout.
static_assert(sizeof(Widget) == 32, "Widget header: seven fields, 32 bytes on the panel");
static_assert(offsetof(Widget, parent) == 4 && offsetof(Widget, next) == 8 &&
                  offsetof(Widget, child) == 12 && offsetof(Widget, display) == 16,
              "Widget header: links and display");
static_assert(offsetof(Widget, position) == 20 && offsetof(Widget, msgProc) == 28,
              "Widget header: position and message procedure");
#endif
