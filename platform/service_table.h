// Access to the resident firmware's service table, whose address the platform keeps at 0x182C.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// One table word: 32 bits on the panel, pointer-sized on the host so that it can hold a fake's
// function address.
using TableWord = std::uintptr_t;

// Every entry the image may call or bind, by its slot number in the service table.
namespace slot {
inline constexpr unsigned deviceControl = 3;
inline constexpr unsigned displayTable = 4;
inline constexpr unsigned widgetInit = 5;
inline constexpr unsigned widgetFirst = 7; // WidgetAdd … WidgetMessageQueueProcessEx: 7–20
inline constexpr unsigned beep = 33;
inline constexpr unsigned uartFirst = 34; // uart_Open … uart_BinSendCmd: 34–48
inline constexpr unsigned vexaFirst = 49; // vexa_WriteDO … vexa_ClearLastError: 49–71
inline constexpr unsigned userFlashErase = 74;
inline constexpr unsigned userFlashRead = 75;
inline constexpr unsigned userFlashWrite = 76;
inline constexpr unsigned uartGetRxDataCount = 77;
inline constexpr unsigned userFlashReadEx = 78;
inline constexpr unsigned userFlashWriteEx = 79;
inline constexpr unsigned mbrtuFirst = 81; // mrm_ReadAIO … mrs_GetAIOBuf: 81–89
inline constexpr unsigned lcdIdleSetCallback = 91;
} // namespace slot

// The table as the platform publishes it now. Read afresh on every call: nothing caches it.
const volatile TableWord* serviceTable();

// The word in one slot, read afresh from the current table.
inline TableWord serviceWord(unsigned index) {
    return serviceTable()[index];
}

// The word in one slot as a callable entry of the given type.
template <class Fn>
Fn serviceEntry(unsigned index) {
    return reinterpret_cast<Fn>(serviceWord(index));
}

// Copies one table word, unchanged, into a binding slot.
template <class Fn>
void bindEntry(Fn& target, unsigned index) {
    target = reinterpret_cast<Fn>(serviceWord(index));
}

// Copies a run of consecutive table words, from slot first on, unchanged into the slots listed
// (addresses of function-address variables), in order; the table is found afresh for each.
void bindSlots(void* const* slots, std::size_t count, unsigned first);

template <std::size_t N>
void bindRun(void* const (&slots)[N], unsigned first) {
    bindSlots(slots, N, first);
}

} // namespace platform

#if defined(PANEL_HOST)
// Host builds read the table through this pointer, which tests point at a fake table.
extern "C" const volatile platform::TableWord* g_pHostServiceTable;
#endif
