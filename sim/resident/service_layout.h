// Which service-table slot holds which entry, as the image reads the table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace panelsim::layout {

// What an entry does in this model.
enum class EntryKind {
    Served,   // implemented
    Unused,   // bound by the image but never called: answers a failure value, traced
    TableLink // slot 4: the display table's address, not an entry
};

struct SlotEntry {
    unsigned slot;
    std::string_view name;
    EntryKind kind;
    unsigned argumentCount; // arguments traced; unused entries trace r0 to r3
};

// The 72 slots the image reads; every other slot of the table is unread.
inline constexpr std::array<SlotEntry, 72> kReadSlots{{
    {3, "deviceControl", EntryKind::Served, 3},
    {4, "displayTable", EntryKind::TableLink, 0},
    {5, "widgetInit", EntryKind::Served, 1},
    {7, "WidgetAdd", EntryKind::Served, 2},
    {8, "WidgetRemove", EntryKind::Served, 1},
    {9, "WidgetMessageSendPreOrder", EntryKind::Served, 5},
    {10, "WidgetMessageSendPostOrder", EntryKind::Served, 5},
    {11, "WidgetMessageQueueAdd", EntryKind::Served, 6},
    {12, "WidgetMessageQueueProcess", EntryKind::Served, 0},
    {13, "WidgetMessageQueueClear", EntryKind::Served, 0},
    {14, "WidgetPointerMessage", EntryKind::Served, 3},
    {15, "WidgetMutexInit", EntryKind::Served, 1},
    {16, "WidgetMutexGet", EntryKind::Served, 1},
    {17, "WidgetMutexPut", EntryKind::Served, 1},
    {18, "RegisterNullWidgetMsgProc", EntryKind::Served, 1},
    {19, "hmi_TurnTouchBeep", EntryKind::Served, 1},
    {20, "WidgetMessageQueueProcessEx", EntryKind::Served, 1},
    {33, "beep", EntryKind::Served, 0},
    {34, "uart_Open", EntryKind::Served, 1},
    {35, "uart_Close", EntryKind::Served, 1},
    {36, "uart_Send", EntryKind::Served, 2},
    {37, "uart_Recv", EntryKind::Served, 3},
    {38, "uart_SendCmd", EntryKind::Served, 4},
    {39, "uart_SetTimeOut", EntryKind::Served, 3},
    {40, "uart_SetTerminator", EntryKind::Served, 2},
    {41, "uart_EnableCheckSum", EntryKind::Served, 2},
    {42, "uart_Write", EntryKind::Served, 2},
    {43, "uart_Read", EntryKind::Served, 3},
    {44, "uart_BinRead", EntryKind::Served, 3},
    {45, "uart_BinWrite", EntryKind::Served, 3},
    {46, "uart_BinSend", EntryKind::Served, 3},
    {47, "uart_BinRecv", EntryKind::Served, 3},
    {48, "uart_BinSendCmd", EntryKind::Served, 5},
    {49, "vexa_WriteDO", EntryKind::Served, 3},
    {50, "vexa_WriteDOBit", EntryKind::Served, 4},
    {51, "vexa_ReadDO", EntryKind::Served, 3},
    {52, "vexa_ReadDI", EntryKind::Served, 3},
    {53, "vexa_ReadDIO", EntryKind::Served, 4},
    {54, "vexa_ReadDILatch", EntryKind::Served, 3},
    {55, "vexa_ClearDILatch", EntryKind::Served, 2},
    {56, "vexa_ClearDIOLatch", EntryKind::Served, 2},
    {57, "vexa_ReadDIOLatch", EntryKind::Served, 4},
    {58, "vexa_ReadDICNT", EntryKind::Served, 4},
    {59, "vexa_ClearDICNT", EntryKind::Served, 3},
    {60, "vexa_WriteAO", EntryKind::Served, 4},
    {61, "vexa_ReadAO", EntryKind::Served, 4},
    {62, "vexa_ReadAI", EntryKind::Served, 4},
    {63, "vexa_ReadAIHex", EntryKind::Served, 4},
    {64, "vexa_ReadAIAll", EntryKind::Served, 3},
    {65, "vexa_ReadAIAllHex", EntryKind::Served, 3},
    {66, "vexa_ReadCNT", EntryKind::Served, 4},
    {67, "vexa_ClearCNT", EntryKind::Served, 3},
    {68, "vexa_ReadCNTOverflow", EntryKind::Served, 4},
    {69, "vexa_GetLastError", EntryKind::Served, 3},
    {70, "vexa_SetLastError", EntryKind::Served, 3},
    {71, "vexa_ClearLastError", EntryKind::Served, 2},
    {74, "hmi_UserFlashErase", EntryKind::Served, 1},
    {75, "hmi_UserFlashRead", EntryKind::Served, 3},
    {76, "hmi_UserFlashWrite", EntryKind::Served, 3},
    {77, "uart_GetRxDataCount", EntryKind::Served, 1},
    {78, "hmi_UserFlashReadEx", EntryKind::Served, 3},
    {79, "hmi_UserFlashWriteEx", EntryKind::Served, 3},
    {81, "mrm_ReadAIO", EntryKind::Served, 6},
    {82, "mrm_WriteAO", EntryKind::Served, 6},
    {83, "mrm_ReadDIO", EntryKind::Served, 6},
    {84, "mrm_WriteDO", EntryKind::Served, 6},
    {85, "mrm_SetSilentInterval", EntryKind::Served, 2},
    {86, "mrs_RegisterSlave", EntryKind::Served, 2},
    {87, "mrs_ProcessCmd", EntryKind::Served, 2},
    {88, "mrs_GetDIOBuf", EntryKind::Served, 2},
    {89, "mrs_GetAIOBuf", EntryKind::Served, 2},
    {91, "hmi_LCDIdleSetCallback", EntryKind::Served, 2},
}};

constexpr std::optional<SlotEntry> slotEntry(unsigned slot) {
    for (const auto& e : kReadSlots) {
        if (e.slot == slot) {
            return e;
        }
    }
    return std::nullopt;
}

// What an unused entry answers. Command-set families report failure as 0 (no handle, no
// data, read failed); an hmi_ entry would report -1 (not supported).
constexpr std::uint32_t unusedResult(std::string_view name) {
    if (name.starts_with("hmi_")) {
        return 0xFFFFFFFFu;
    }
    return 0;
}

// The display table: four (initialisation entry, record address) pairs, then the two
// context-level drawing entries.
inline constexpr unsigned kDisplayImageDraw = 8;
inline constexpr unsigned kDisplayContextRectFill = 9;
constexpr unsigned displayInitWord(unsigned driver) {
    return 2 * driver;
}
constexpr unsigned displayRecordWord(unsigned driver) {
    return 2 * driver + 1;
}

} // namespace panelsim::layout
