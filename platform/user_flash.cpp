#include "platform/user_flash.h"

#include "platform/hmi_init.h"

namespace {

// The slot's entry as its typed procedure; null while the slot is zero.
template <class Fn>
Fn typed(HmiEntry entry) {
    return reinterpret_cast<Fn>(entry);
}

} // namespace

extern "C" {

int32_t hmi_FlashErase(uint32_t sector) {
    const auto fn = typed<HmiUserFlashEraseFn>(hmi_UserFlashErase);
    return fn != nullptr ? fn(sector) : HMI_FLASH_ERR_UNSUPPORTED;
}

int32_t hmi_FlashRead(uint32_t offset, void* buffer, uint32_t length) {
    const auto fn = typed<HmiUserFlashReadFn>(hmi_UserFlashRead);
    return fn != nullptr ? fn(offset, buffer, length) : HMI_FLASH_ERR_UNSUPPORTED;
}

int32_t hmi_FlashWrite(uint32_t offset, const void* data, uint32_t length) {
    const auto fn = typed<HmiUserFlashWriteFn>(hmi_UserFlashWrite);
    return fn != nullptr ? fn(offset, data, length) : HMI_FLASH_ERR_UNSUPPORTED;
}

int32_t hmi_FlashReadEx(uint32_t offset, void* buffer, uint32_t length) {
    const auto fn = typed<HmiUserFlashReadExFn>(hmi_UserFlashReadEx);
    return fn != nullptr ? fn(offset, buffer, length) : HMI_FLASH_ERR_UNSUPPORTED;
}

int32_t hmi_FlashWriteEx(uint32_t offset, const void* data, uint32_t length) {
    const auto fn = typed<HmiUserFlashWriteExFn>(hmi_UserFlashWriteEx);
    return fn != nullptr ? fn(offset, data, length) : HMI_FLASH_ERR_UNSUPPORTED;
}

int32_t hmi_LCDIdleSet(HmiLcdIdleProc proc, uint32_t seconds) {
    const auto fn = typed<HmiLcdIdleSetCallbackFn>(hmi_LCDIdleSetCallback);
    return fn != nullptr ? fn(proc, seconds) : HMI_FLASH_ERR_UNSUPPORTED;
}

} // extern "C"
