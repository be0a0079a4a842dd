// User flash and the LCD idle hook: the signatures of the six entries hmi_Init binds, and
// typed wrappers that call through those slots. The slots themselves (hmi_init.h) stay plain
// entry addresses, as the binding keeps them.
#pragma once

#include <cstdint>

extern "C" {

// The user flash: 64 KiB of NOR flash in 16 sectors of 4 KiB, addressed by byte offset.
enum : uint32_t {
    HMI_USER_FLASH_BYTES = 0x10000,
    HMI_USER_FLASH_SECTOR_BYTES = 0x1000,
    HMI_USER_FLASH_SECTORS = 16,
    // A plain write's offset and length are multiples of this.
    HMI_USER_FLASH_WRITE_ALIGN = 4,
};

// Results: 0 or a count when it worked, one of these when it did not (nothing changed then).
enum : int32_t {
    HMI_FLASH_OK = 0,
    HMI_FLASH_ERR_UNSUPPORTED = -1, // no user flash on this panel (the entry is missing)
    HMI_FLASH_ERR_RANGE = -2,       // offset, length or sector outside the user flash
    HMI_FLASH_ERR_ALIGN = -3,       // plain write: offset or length not a multiple of 4
    HMI_FLASH_ERR_SECTOR_EDGE = -4, // plain write: the range crosses a sector edge
    HMI_FLASH_ERR_NOT_ERASED = -5,  // plain write: a bit would have to go from 0 to 1
};

// Sets every byte of the sector to 0xFF.
typedef int32_t (*HmiUserFlashEraseFn)(uint32_t sector);
// Copies length bytes from the flash at offset.
typedef int32_t (*HmiUserFlashReadFn)(uint32_t offset, void* buffer, uint32_t length);
// Programs length bytes at offset: word-aligned, inside one sector, only 1 bits turned to 0.
typedef int32_t (*HmiUserFlashWriteFn)(uint32_t offset, const void* data, uint32_t length);
// As Read, any range, buffer may be null; the result counts the bytes that are not 0xFF.
typedef int32_t (*HmiUserFlashReadExFn)(uint32_t offset, void* buffer, uint32_t length);
// Programs any byte range, across sector edges too: every byte becomes old AND new; the result
// counts the bytes that did not end as the data asked.
typedef int32_t (*HmiUserFlashWriteExFn)(uint32_t offset, const void* data, uint32_t length);

// Called by the platform at thread level: idle 1 when the panel has gone idle (the backlight
// dimmed), 0 when a touch woke it.
typedef void (*HmiLcdIdleProc)(uint32_t idle);
enum : uint32_t {
    HMI_LCD_IDLE_DEFAULT_SECONDS = 60,
    HMI_LCD_IDLE_MAX_SECONDS = 86400,
};
// Registers the procedure (null: none) and arms the idle time, seconds without a touch (0: the
// default); HMI_FLASH_ERR_RANGE for more than the maximum.
typedef int32_t (*HmiLcdIdleSetCallbackFn)(HmiLcdIdleProc proc, uint32_t seconds);

// The typed wrappers: the bound entry, or HMI_FLASH_ERR_UNSUPPORTED while its slot is zero.
int32_t hmi_FlashErase(uint32_t sector);
int32_t hmi_FlashRead(uint32_t offset, void* buffer, uint32_t length);
int32_t hmi_FlashWrite(uint32_t offset, const void* data, uint32_t length);
int32_t hmi_FlashReadEx(uint32_t offset, void* buffer, uint32_t length);
int32_t hmi_FlashWriteEx(uint32_t offset, const void* data, uint32_t length);
int32_t hmi_LCDIdleSet(HmiLcdIdleProc proc, uint32_t seconds);

} // extern "C"
