// The widget-call slots: they start at the image's own implementations and are rebound to the
// platform's entries by hmi_Widget_Init.
#pragma once

#include <cstdint>

#include "widgets/widget.h"

extern "C" {

typedef int32_t (*HmiWidgetInitEntry)(Widget* root);

typedef void (*WidgetAddFn)(Widget* parent, Widget* child);
typedef void (*WidgetRemoveFn)(Widget* widget);
typedef int32_t (*WidgetMessageSendFn)(Widget* widget, uint32_t message, uint32_t param1,
                                       uint32_t param2, uint32_t stopOnHandled);
typedef int32_t (*WidgetMessageQueueAddFn)(Widget* widget, uint32_t message, uint32_t param1,
                                           uint32_t param2, uint32_t postOrder,
                                           uint32_t stopOnHandled);
typedef void (*WidgetMessageQueueProcessFn)(void);
typedef void (*WidgetMessageQueueClearFn)(void);
typedef int32_t (*WidgetPointerMessageFn)(uint32_t message, uint32_t param1, uint32_t param2);
typedef void (*WidgetMutexInitFn)(uint8_t* lock);
typedef uint32_t (*WidgetMutexGetFn)(uint8_t* lock);
typedef void (*WidgetMutexPutFn)(uint8_t* lock);
typedef void (*RegisterNullWidgetMsgProcFn)(WidgetMsgProc proc);
typedef void (*TurnTouchBeepFn)(int32_t on);
typedef void (*WidgetMessageQueueProcessExFn)(uint32_t message);

extern WidgetAddFn WidgetAdd;
extern WidgetRemoveFn WidgetRemove;
extern WidgetMessageSendFn WidgetMessageSendPreOrder;
extern WidgetMessageSendFn WidgetMessageSendPostOrder;
extern WidgetMessageQueueAddFn WidgetMessageQueueAdd;
extern WidgetMessageQueueProcessFn WidgetMessageQueueProcess;
extern WidgetMessageQueueClearFn WidgetMessageQueueClear;
extern WidgetPointerMessageFn WidgetPointerMessage;
extern WidgetMutexInitFn WidgetMutexInit;
extern WidgetMutexGetFn WidgetMutexGet;
extern WidgetMutexPutFn WidgetMutexPut;
extern RegisterNullWidgetMsgProcFn RegisterNullWidgetMsgProc;
extern TurnTouchBeepFn hmi_TurnTouchBeep;
extern WidgetMessageQueueProcessExFn WidgetMessageQueueProcessEx;

void hmi_Widget_Init(void);

} // extern "C"
