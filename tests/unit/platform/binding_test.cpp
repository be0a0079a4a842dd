// Binding the platform's service table into the image's slots, and the device wrappers.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "fake_platform.h"
#include "platform/hmi_init.h"
#include "platform/hmi_uart.h"
#include "platform/mbrtu.h"
#include "platform/vexa_io.h"
#include "platform/widget_init.h"
#include "widgets/message_queue.h"

namespace {

using fake::Call;
using fake::FakePlatform;
using fake::markerFor;
using platform::TableWord;

// Turns a slot's function pointer into the integer type of the table, so that bound slots, table
// words and markers can be compared directly.
template <class Fn>
TableWord asWord(Fn fn) {
    return reinterpret_cast<TableWord>(fn);
}

// Every binding slot with the table slot it must receive.
std::vector<std::pair<const char*, TableWord>> boundSlots() {
    // The slots are read when this is called, so call it after hmi_Init to see the bound values.
    // The order matters: entries are matched by index with expectedTableSlots(), and a new slot
    // has to go in at the same place in both lists.
    return {
        {"WidgetAdd", asWord(WidgetAdd)},
        {"WidgetRemove", asWord(WidgetRemove)},
        {"WidgetMessageSendPreOrder", asWord(WidgetMessageSendPreOrder)},
        {"WidgetMessageSendPostOrder", asWord(WidgetMessageSendPostOrder)},
        {"WidgetMessageQueueAdd", asWord(WidgetMessageQueueAdd)},
        {"WidgetMessageQueueProcess", asWord(WidgetMessageQueueProcess)},
        {"WidgetMessageQueueClear", asWord(WidgetMessageQueueClear)},
        {"WidgetPointerMessage", asWord(WidgetPointerMessage)},
        {"WidgetMutexInit", asWord(WidgetMutexInit)},
        {"WidgetMutexGet", asWord(WidgetMutexGet)},
        {"WidgetMutexPut", asWord(WidgetMutexPut)},
        {"RegisterNullWidgetMsgProc", asWord(RegisterNullWidgetMsgProc)},
        {"hmi_TurnTouchBeep", asWord(hmi_TurnTouchBeep)},
        {"WidgetMessageQueueProcessEx", asWord(WidgetMessageQueueProcessEx)},
        {"uart_Open", asWord(uart_Open)},
        {"uart_Close", asWord(uart_Close)},
        {"uart_Send", asWord(uart_Send)},
        {"uart_Recv", asWord(uart_Recv)},
        {"uart_SendCmd", asWord(uart_SendCmd)},
        {"uart_SetTimeOut", asWord(uart_SetTimeOut)},
        {"uart_SetTerminator", asWord(uart_SetTerminator)},
        {"uart_EnableCheckSum", asWord(uart_EnableCheckSum)},
        {"uart_Write", asWord(uart_Write)},
        {"uart_Read", asWord(uart_Read)},
        {"uart_BinRead", asWord(uart_BinRead)},
        {"uart_BinWrite", asWord(uart_BinWrite)},
        {"uart_BinSend", asWord(uart_BinSend)},
        {"uart_BinRecv", asWord(uart_BinRecv)},
        {"uart_BinSendCmd", asWord(uart_BinSendCmd)},
        {"vexa_WriteDO", asWord(vexa_WriteDO)},
        {"vexa_WriteDOBit", asWord(vexa_WriteDOBit)},
        {"vexa_ReadDO", asWord(vexa_ReadDO)},
        {"vexa_ReadDI", asWord(vexa_ReadDI)},
        {"vexa_ReadDIO", asWord(vexa_ReadDIO)},
        {"vexa_ReadDILatch", asWord(vexa_ReadDILatch)},
        {"vexa_ClearDILatch", asWord(vexa_ClearDILatch)},
        {"vexa_ClearDIOLatch", asWord(vexa_ClearDIOLatch)},
        {"vexa_ReadDIOLatch", asWord(vexa_ReadDIOLatch)},
        {"vexa_ReadDICNT", asWord(vexa_ReadDICNT)},
        {"vexa_ClearDICNT", asWord(vexa_ClearDICNT)},
        {"vexa_WriteAO", asWord(vexa_WriteAO)},
        {"vexa_ReadAO", asWord(vexa_ReadAO)},
        {"vexa_ReadAI", asWord(vexa_ReadAI)},
        {"vexa_ReadAIHex", asWord(vexa_ReadAIHex)},
        {"vexa_ReadAIAll", asWord(vexa_ReadAIAll)},
        {"vexa_ReadAIAllHex", asWord(vexa_ReadAIAllHex)},
        {"vexa_ReadCNT", asWord(vexa_ReadCNT)},
        {"vexa_ClearCNT", asWord(vexa_ClearCNT)},
        {"vexa_ReadCNTOverflow", asWord(vexa_ReadCNTOverflow)},
        {"vexa_GetLastError", asWord(vexa_GetLastError)},
        {"vexa_SetLastError", asWord(vexa_SetLastError)},
        {"vexa_ClearLastError", asWord(vexa_ClearLastError)},
        {"hmi_UserFlashErase", asWord(hmi_UserFlashErase)},
        {"hmi_UserFlashRead", asWord(hmi_UserFlashRead)},
        {"hmi_UserFlashWrite", asWord(hmi_UserFlashWrite)},
        {"uart_GetRxDataCount", asWord(uart_GetRxDataCount)},
        {"hmi_UserFlashReadEx", asWord(hmi_UserFlashReadEx)},
        {"hmi_UserFlashWriteEx", asWord(hmi_UserFlashWriteEx)},
        {"mrm_ReadAIO", asWord(mrm_ReadAIO)},
        {"mrm_WriteAO", asWord(mrm_WriteAO)},
        {"mrm_ReadDIO", asWord(mrm_ReadDIO)},
        {"mrm_WriteDO", asWord(mrm_WriteDO)},
        {"mrm_SetSilentInterval", asWord(mrm_SetSilentInterval)},
        {"mrs_RegisterSlave", asWord(mrs_RegisterSlave)},
        {"mrs_ProcessCmd", asWord(mrs_ProcessCmd)},
        {"mrs_GetDIOBuf", asWord(mrs_GetDIOBuf)},
        {"mrs_GetAIOBuf", asWord(mrs_GetAIOBuf)},
        {"hmi_LCDIdleSetCallback", asWord(hmi_LCDIdleSetCallback)},
    };
}

// The table slot each binding slot above reads, in the same order.
std::vector<unsigned> expectedTableSlots() {
    // The groups give 14 + 38 + 6 + 9 + 1 = 68 entries. The gaps between them are table words that
    // no slot in the list takes, so the 15th entry, uart_Open, reads slot 34 and not 21.
    std::vector<unsigned> slots;
    for (unsigned i = 7; i <= 20; ++i)
        slots.push_back(i);
    for (unsigned i = 34; i <= 71; ++i)
        slots.push_back(i);
    for (unsigned i : {74u, 75u, 76u, 77u, 78u, 79u})
        slots.push_back(i);
    for (unsigned i = 81; i <= 89; ++i)
        slots.push_back(i);
    slots.push_back(91);
    return slots;
}

// Each table word carries a marker for its own index, so a slot bound from a neighbouring word
// shows up as a wrong marker instead of passing as some valid function.
TEST(Binding, EverySlotGetsItsOwnTableWordAndNoUnreadWord) {
    FakePlatform fp;
    // Replace the three served project entries by markers too, so that every slot is checked.
    for (unsigned s : {34u, 39u, 64u})
        fp.setWord(s, markerFor(s));
    // Runs after the markers are in place, because binding copies the words; a word set later
    // would not reach its slot.
    hmi_Init(1);

    const auto slots = boundSlots();
    const auto expected = expectedTableSlots();
    // Both sizes are checked fatally because the loop below indexes the second list with positions
    // from the first.
    ASSERT_EQ(slots.size(), 68u);
    ASSERT_EQ(expected.size(), 68u);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i].second, markerFor(expected[i])) << slots[i].first;
    }

    // Slots 3, 4, 5 and 33 are missing here and from the expected list, so this test says nothing
    // about them.
    const std::set<unsigned> unread = {0,  1,  2,  6,  21, 22, 23, 24, 25, 26,
                                       27, 28, 29, 30, 31, 32, 72, 73, 80, 90};
    // When a binding has slipped into a gap, this loop names the unread slot whose word was taken.
    for (const auto& [name, value] : slots) {
        for (unsigned u : unread) {
            EXPECT_NE(value, markerFor(u)) << name << " holds the word of unread slot " << u;
        }
    }
    // 0x134 / 4 is 77, the same slot that the position in the two lists gives this entry, so the
    // lists are tied to an index worked out separately.
    EXPECT_EQ(asWord(uart_GetRxDataCount), markerFor(0x134 / 4));
}

// A zero word is copied like any other. WidgetMessageQueueProcessEx is the telling case: widget
// slots start out with the image's own call, so a binding that skipped zero words would leave that
// call in place.
TEST(Binding, ZeroTableWordGivesZeroSlot) {
    FakePlatform fp;
    fp.setWord(40, 0); // uart_SetTerminator
    fp.setWord(91, 0); // hmi_LCDIdleSetCallback
    fp.setWord(20, 0); // WidgetMessageQueueProcessEx
    hmi_Init(1);
    EXPECT_EQ(uart_SetTerminator, nullptr);
    EXPECT_EQ(hmi_LCDIdleSetCallback, nullptr);
    EXPECT_EQ(WidgetMessageQueueProcessEx, nullptr);
}

// Pins the order inside hmi_Init: WidgetInit runs first, while the widget slots still hold the
// image's own calls, and the table's words are copied in after it.
TEST(Binding, WidgetInitOnceWithRootWhileSlotsAreImageOwn) {
    FakePlatform fp;
    fp.useImageWidgetCalls();
    // Gives one slot a word that differs from the image's own call. Without it the slots would
    // look the same before and after binding, and the check on WidgetAdd could not tell whether
    // binding took place.
    fp.setWord(7, markerFor(7));
    hmi_Init(1);
    EXPECT_EQ(fp.widgetInitCount, 1);
    EXPECT_EQ(fp.widgetInitRoot, &g_sRoot);
    EXPECT_TRUE(fp.widgetSlotsWereImageOwnAtWidgetInit);
    EXPECT_EQ(asWord(WidgetAdd), markerFor(7));
    EXPECT_EQ(WidgetRemove, RAM_WidgetRemove); // the table's word, which is the image's own
}

// No FakePlatform is built and hmi_Init is not called, so the slots must already hold their
// starting values. When tests share a process, earlier ones that bind have to leave the slots
// restored.
TEST(Binding, SlotsBeforeBinding) {
    // Widget slots start at the image's own calls, every other slot at zero.
    EXPECT_EQ(WidgetAdd, RAM_WidgetAdd);
    EXPECT_EQ(WidgetMessageQueueAdd, RAM_WidgetMessageQueueAdd);
    EXPECT_EQ(hmi_TurnTouchBeep, RAM_hmi_TurnTouchBeep);
    EXPECT_EQ(uart_Open, nullptr);
    EXPECT_EQ(vexa_ReadAIAll, nullptr);
    EXPECT_EQ(mrs_GetAIOBuf, nullptr);
    EXPECT_EQ(hmi_UserFlashErase, nullptr);
}

TEST(Binding, TablePointerIsReadAfreshAtEveryUse) {
    FakePlatform fp;
    hmi_DelayUS(1);
    // The platform moves its table: the next call must use the new one.
    auto moved = fp.table;
    moved[3] = markerFor(3); // not callable: must not be used
    // After the swap the callable words are in moved and the marker is in fp.table, so a wrapper
    // still working from fp.table would jump to the marker.
    std::swap(moved, fp.table);
    g_pHostServiceTable = moved.data();
    hmi_DelayUS(2);
    ASSERT_EQ(fp.calls.size(), 2u);
    // The third argument carries the delay, so 2 shows that the second call arrived through the
    // new table with its own value.
    EXPECT_EQ(fp.calls[1].args[2], 2u);
}

struct WrapperCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*call)();
    Call expected;
};

TEST(Wrappers, ReachDeviceControlAndBeep) {
    const WrapperCase cases[] = {
        {"delay", [] { hmi_DelayUS(100000); }, {"deviceControl", {0x1002, 0, 100000}}},
        {"backlight", [] { hmi_BacklightSet(180); }, {"deviceControl", {0x20004, 0, 180}}},
        {"panel LED", [] { hmi_ShowPanelLed(0); }, {"deviceControl", {0x10000, 0, 0}}},
        // The value goes last, after the zero: with 0 alone the order cannot show.
        {"panel LED on", [] { hmi_ShowPanelLed(1); }, {"deviceControl", {0x10000, 0, 1}}},
        {"beep", [] { hmi_Beep(); }, {"beep", {}}},
    };
    for (const auto& c : cases) {
        // A new platform for each case starts with an empty call list, so the count of one covers
        // this wrapper alone. hmi_Init is not needed: the wrappers go through the service table,
        // not through the bound slots.
        FakePlatform fp;
        c.call();
        ASSERT_EQ(fp.calls.size(), 1u) << c.name;
        EXPECT_EQ(fp.calls[0], c.expected) << c.name;
    }
}

} // namespace
