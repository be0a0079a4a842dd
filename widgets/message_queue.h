// The widget message queue: a 16-entry ring, a counted I/O-check request and a producer lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "widgets/widget.h"

extern "C" {

enum : uint32_t {
    MQ_FLAG_POST_ORDER = 1,
    MQ_FLAG_STOP_ON_HANDLED = 2,
};

struct WidgetMessage {
    uint32_t flags;
    Widget* widget;
    uint32_t message;
    uint32_t param1;
    uint32_t param2;
};

inline constexpr uint32_t kMessageQueueLength = 16;

extern WidgetMessage g_pMQ[kMessageQueueLength];
extern uint32_t g_ulMQRead;
extern uint32_t g_ulMQWrite;
extern uint8_t g_ucMQMutex;
extern uint32_t g_ulToCheckIO;

// The image's own implementations behind the queue slots (see platform/widget_init.h).
int32_t RAM_WidgetMessageQueueAdd(Widget* widget, uint32_t message, uint32_t param1,
                                  uint32_t param2, uint32_t postOrder, uint32_t stopOnHandled);
void RAM_WidgetMessageQueueProcess(void);
void RAM_WidgetMessageQueueProcessEx(uint32_t message);
void RAM_WidgetMessageQueueClear(void);
int32_t RAM_WidgetPointerMessage(uint32_t message, uint32_t param1, uint32_t param2);
void RAM_WidgetMutexInit(uint8_t* lock);
uint32_t RAM_WidgetMutexGet(uint8_t* lock);
void RAM_WidgetMutexPut(uint8_t* lock);

#if defined(PANEL_HOST)
// Host tests only: called by the consumer after it has taken an entry and before it copies it,
// where an interrupting producer could strike on the panel.
extern void (*g_pfnMQConsumerHook)(void);
#endif

} // extern "C"

#if defined(__arm__)
static_assert(sizeof(WidgetMessage) == 20, "WidgetMessage: five words, shared with the platform");
static_assert(offsetof(WidgetMessage, widget) == 4 && offsetof(WidgetMessage, param2) == 16,
              "WidgetMessage: field order");
#endif
