#include "platform/widget_init.h"

#include "platform/service_table.h"
#include "widgets/message_queue.h"

extern "C" {

WidgetAddFn WidgetAdd = RAM_WidgetAdd;
WidgetRemoveFn WidgetRemove = RAM_WidgetRemove;
WidgetMessageSendFn WidgetMessageSendPreOrder = RAM_WidgetMessageSendPreOrder;
WidgetMessageSendFn WidgetMessageSendPostOrder = RAM_WidgetMessageSendPostOrder;
WidgetMessageQueueAddFn WidgetMessageQueueAdd = RAM_WidgetMessageQueueAdd;
WidgetMessageQueueProcessFn WidgetMessageQueueProcess = RAM_WidgetMessageQueueProcess;
WidgetMessageQueueClearFn WidgetMessageQueueClear = RAM_WidgetMessageQueueClear;
WidgetPointerMessageFn WidgetPointerMessage = RAM_WidgetPointerMessage;
WidgetMutexInitFn WidgetMutexInit = RAM_WidgetMutexInit;
WidgetMutexGetFn WidgetMutexGet = RAM_WidgetMutexGet;
WidgetMutexPutFn WidgetMutexPut = RAM_WidgetMutexPut;
RegisterNullWidgetMsgProcFn RegisterNullWidgetMsgProc = RAM_RegisterNullWidgetMsgProc;
TurnTouchBeepFn hmi_TurnTouchBeep = RAM_hmi_TurnTouchBeep;
WidgetMessageQueueProcessExFn WidgetMessageQueueProcessEx = RAM_WidgetMessageQueueProcessEx;

} // extern "C"

namespace {

// The widget slots in table order, from WidgetAdd on.
constexpr void* const kWidgetRun[] = {
    &WidgetAdd,
    &WidgetRemove,
    &WidgetMessageSendPreOrder,
    &WidgetMessageSendPostOrder,
    &WidgetMessageQueueAdd,
    &WidgetMessageQueueProcess,
    &WidgetMessageQueueClear,
    &WidgetPointerMessage,
    &WidgetMutexInit,
    &WidgetMutexGet,
    &WidgetMutexPut,
    &RegisterNullWidgetMsgProc,
    &hmi_TurnTouchBeep,
    &WidgetMessageQueueProcessEx,
};

} // namespace

extern "C" {

void hmi_Widget_Init(void) {
    using platform::serviceEntry;
    namespace slot = platform::slot;

    // The platform's widgetInit runs while the slots still hold the image's own calls.
    serviceEntry<HmiWidgetInitEntry>(slot::widgetInit)(&g_sRoot);

    platform::bindRun(kWidgetRun, slot::widgetFirst);
}

} // extern "C"
