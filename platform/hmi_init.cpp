/*
 * Binds the platform's service entries to this program's slots through one call, hmi_Init, and
 * wraps two device-control requests. The wrappers look their entry up in the service table
 * themselves and use none of the slots bound here.
 */
#include "platform/hmi_init.h"

#include "platform/display_init.h"
#include "platform/hmi_uart.h"
#include "platform/mbrtu.h"
#include "platform/service_table.h"
#include "platform/vexa_io.h"
#include "platform/widget_init.h"

using platform::serviceEntry;
namespace slot = platform::slot;

extern "C" {

// These slots stay null until hmi_Init binds them, so nothing may call through them earlier.
HmiEntry hmi_UserFlashErase = nullptr;
HmiEntry hmi_UserFlashRead = nullptr;
HmiEntry hmi_UserFlashWrite = nullptr;
HmiEntry hmi_UserFlashReadEx = nullptr;
HmiEntry hmi_UserFlashWriteEx = nullptr;
HmiEntry hmi_LCDIdleSetCallback = nullptr;

} // extern "C"

namespace {

// bindRun is given only a run's first slot, so the slot numbers must be consecutive and each array
// must list its variables in the same order.
static_assert(slot::userFlashRead == slot::userFlashErase + 1 &&
                  slot::userFlashWrite == slot::userFlashErase + 2 &&
                  slot::userFlashWriteEx == slot::userFlashReadEx + 1,
              "the user-flash entries come in two runs");
constexpr void* const kUserFlashRun[] = {&hmi_UserFlashErase, &hmi_UserFlashRead,
                                         &hmi_UserFlashWrite};
constexpr void* const kUserFlashExRun[] = {&hmi_UserFlashReadEx, &hmi_UserFlashWriteEx};

} // namespace

extern "C" {

void hmi_Init(uint32_t displayType) {
    hmi_Display_Init(displayType);
    hmi_Widget_Init();
    hmi_uart_Init();
    hmi_vexa_io_Init();
    hmi_mbrtu_init();
    // Two runs of user-flash entries, around uart_GetRxDataCount, then the LCD idle hook.
    platform::bindRun(kUserFlashRun, slot::userFlashErase);
    platform::bindRun(kUserFlashExRun, slot::userFlashReadEx);
    platform::bindEntry(hmi_LCDIdleSetCallback, slot::lcdIdleSetCallback);
}

int32_t hmi_DelayUS(uint32_t microseconds) {
    // The request code selects the operation; the middle argument is 0 for both wrappers, and the
    // entry's result is returned unchanged.
    return serviceEntry<HmiDeviceControl>(slot::deviceControl)(HMI_CTL_DELAY_US, 0, microseconds);
}

int32_t hmi_BacklightSet(uint32_t level) {
    return serviceEntry<HmiDeviceControl>(slot::deviceControl)(HMI_CTL_BACKLIGHT, 0, level);
}

} // extern "C"
