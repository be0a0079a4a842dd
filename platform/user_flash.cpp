#include "platform/user_flash.h"

#include "platform/hmi_init.h"

// Each slot is bound as a plain entry address; its entry is called as the procedure it is.

extern "C" {

int32_t hmi_FlashErase(uint32_t sector) {
    if (hmi_UserFlashErase == nullptr) {
        return HMI_FLASH_ERR_UNSUPPORTED;
    }
    return reinterpret_cast<HmiUserFlashEraseFn>(hmi_UserFlashErase)(sector);
}

int32_t hmi_FlashRead(uint32_t offset, void* buffer, uint32_t length) {
    if (hmi_UserFlashRead == nullptr) {
        return HMI_FLASH_ERR_UNSUPPORTED;
    }
    return reinterpret_cast<HmiUserFlashReadFn>(hmi_UserFlashRead)(offset, buffer, length);
}

int32_t hmi_FlashWrite(uint32_t offset, const void* data, uint32_t length) {
    if (hmi_UserFlashWrite == nullptr) {
        return HMI_FLASH_ERR_UNSUPPORTED;
    }
    return reinterpret_cast<HmiUserFlashWriteFn>(hmi_UserFlashWrite)(offset, data, length);
}

int32_t hmi_FlashReadEx(uint32_t offset, void* buffer, uint32_t length) {
    if (hmi_UserFlashReadEx == nullptr) {
        return HMI_FLASH_ERR_UNSUPPORTED;
    }
    return reinterpret_cast<HmiUserFlashReadExFn>(hmi_UserFlashReadEx)(offset, buffer, length);
}

int32_t hmi_FlashWriteEx(uint32_t offset, const void* data, uint32_t length) {
    if (hmi_UserFlashWriteEx == nullptr) {
        return HMI_FLASH_ERR_UNSUPPORTED;
    }
    return reinterpret_cast<HmiUserFlashWriteExFn>(hmi_UserFlashWriteEx)(offset, data, length);
}

int32_t hmi_LCDIdleSet(HmiLcdIdleProc proc, uint32_t seconds) {
    if (hmi_LCDIdleSetCallback == nullptr) {
        return HMI_FLASH_ERR_UNSUPPORTED;
    }
    return reinterpret_cast<HmiLcdIdleSetCallbackFn>(hmi_LCDIdleSetCallback)(proc, seconds);
}

} // extern "C"
