#include "runtime/scan_cycle.h"

#include "platform/widget_init.h"

extern "C" {

constinit volatile uint32_t g_TimerTicksCount = 0;
constinit volatile int32_t table_init_flag = 0;

} // extern "C"

namespace panel {

__attribute__((noinline)) void requestIoCheck() {
    WidgetMessageQueueAdd(nullptr, MSG_CHECK_IO, 0, 0, 0, 0);
}

} // namespace panel
