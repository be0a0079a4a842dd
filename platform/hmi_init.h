// The single binding entry, the device wrappers and the user-flash and LCD-idle slots.
#pragma once

#include <cstdint>

extern "C" {

// An entry that this project binds but never calls: kept as a plain address.
typedef void (*HmiEntry)(void);

enum : uint32_t {
    HMI_CTL_DELAY_US = 0x1002,
    HMI_CTL_BACKLIGHT = 0x20004,
    HMI_CTL_PANEL_LED = 0x10000,
};

// deviceControl(code, 0, value) as the platform serves it.
typedef int32_t (*HmiDeviceControl)(uint32_t code, uint32_t zero, uint32_t value);
typedef void (*HmiBeepEntry)(void);

void hmi_Init(uint32_t displayType);

int32_t hmi_DelayUS(uint32_t microseconds);
int32_t hmi_BacklightSet(uint32_t level);
int32_t hmi_ShowPanelLed(uint32_t value);
void hmi_Beep(void);

extern HmiEntry hmi_UserFlashErase;
extern HmiEntry hmi_UserFlashRead;
extern HmiEntry hmi_UserFlashWrite;
extern HmiEntry hmi_UserFlashReadEx;
extern HmiEntry hmi_UserFlashWriteEx;
extern HmiEntry hmi_LCDIdleSetCallback;

} // extern "C"
