#include "platform/hmi_init.h"
#include "platform/service_table.h"

extern "C" int32_t hmi_ShowPanelLed(uint32_t value) {
    return platform::serviceEntry<HmiDeviceControl>(platform::slot::deviceControl)(
        HMI_CTL_PANEL_LED, 0, value);
}
