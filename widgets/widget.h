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
