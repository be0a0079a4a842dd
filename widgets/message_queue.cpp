#include "widgets/message_queue.h"

// Placeholders until the message queue lands.
extern "C" {

WidgetMessage g_pMQ[kMessageQueueLength] = {};
uint32_t g_ulMQRead = 0;
uint32_t g_ulMQWrite = 0;
uint8_t g_ucMQMutex = 0;
uint32_t g_ulToCheckIO = 0;

int32_t RAM_WidgetMessageQueueAdd(Widget*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return 0;
}
void RAM_WidgetMessageQueueProcess(void) {}
void RAM_WidgetMessageQueueProcessEx(uint32_t) {}
void RAM_WidgetMessageQueueClear(void) {}
int32_t RAM_WidgetPointerMessage(uint32_t, uint32_t, uint32_t) {
    return 0;
}
void RAM_WidgetMutexInit(uint8_t* lock) {
    *lock = 0;
}
uint32_t RAM_WidgetMutexGet(uint8_t*) {
    return 1;
}
void RAM_WidgetMutexPut(uint8_t* lock) {
    *lock = 0;
}

} // extern "C"
