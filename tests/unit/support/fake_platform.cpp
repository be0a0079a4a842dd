#include "fake_platform.h"

#include <cstring>
#include <stdexcept>

#include "platform/display_init.h"
#include "platform/hmi_init.h"
#include "platform/hmi_uart.h"
#include "platform/mbrtu.h"
#include "platform/vexa_io.h"
#include "platform/widget_init.h"
#include "widgets/message_queue.h"

namespace fake {
namespace {

FakePlatform* g_current = nullptr;

template <class Fn>
platform::TableWord word(Fn fn) {
    return reinterpret_cast<platform::TableWord>(fn);
}

int32_t deviceControl(uint32_t code, uint32_t zero, uint32_t value) {
    FakePlatform::current().record("deviceControl", {code, zero, value});
    return 0;
}

void beep() {
    FakePlatform::current().record("beep");
}

bool widgetSlotsAreImageOwn() {
    return WidgetAdd == RAM_WidgetAdd && WidgetRemove == RAM_WidgetRemove &&
           WidgetMessageSendPreOrder == RAM_WidgetMessageSendPreOrder &&
           WidgetMessageSendPostOrder == RAM_WidgetMessageSendPostOrder &&
           WidgetMessageQueueAdd == RAM_WidgetMessageQueueAdd &&
           WidgetMessageQueueProcess == RAM_WidgetMessageQueueProcess &&
           WidgetMessageQueueClear == RAM_WidgetMessageQueueClear &&
           WidgetPointerMessage == RAM_WidgetPointerMessage &&
           WidgetMutexInit == RAM_WidgetMutexInit && WidgetMutexGet == RAM_WidgetMutexGet &&
           WidgetMutexPut == RAM_WidgetMutexPut &&
           RegisterNullWidgetMsgProc == RAM_RegisterNullWidgetMsgProc &&
           hmi_TurnTouchBeep == RAM_hmi_TurnTouchBeep &&
           WidgetMessageQueueProcessEx == RAM_WidgetMessageQueueProcessEx;
}

int32_t widgetInit(Widget* root) {
    auto& fp = FakePlatform::current();
    fp.record("widgetInit", {reinterpret_cast<std::uintptr_t>(root)});
    ++fp.widgetInitCount;
    fp.widgetInitRoot = root;
    fp.widgetSlotsWereImageOwnAtWidgetInit = widgetSlotsAreImageOwn();
    return 0;
}

template <int N>
void driverInit(uint32_t displayType) {
    auto& fp = FakePlatform::current();
    fp.record("driverInit" + std::to_string(N), {displayType});
    if (fp.onDriverInit) {
        fp.onDriverInit(N);
    }
}

uint32_t uartOpen(const char* configuration) {
    auto& fp = FakePlatform::current();
    fp.record("uart_Open:" + std::string(configuration));
    return fp.uartOpenHandle;
}

int32_t uartSetTimeOut(uint32_t handle, uint32_t timeout, uint32_t reserved) {
    FakePlatform::current().record("uart_SetTimeOut", {handle, timeout, reserved});
    return 0;
}

int32_t vexaReadAIAll(uint32_t handle, int32_t address, float* values) {
    auto& fp = FakePlatform::current();
    fp.record("vexa_ReadAIAll", {handle, static_cast<std::uint64_t>(address)});
    std::memcpy(values, fp.readings.data(), sizeof(float) * fp.readings.size());
    return fp.readAIAllResult;
}

void imageDraw(const GrContext* context, const uint8_t* image, int32_t x, int32_t y) {
    FakePlatform::current().record("imageDraw",
                                   {reinterpret_cast<std::uintptr_t>(context),
                                    reinterpret_cast<std::uintptr_t>(image),
                                    static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)});
}

void contextRectFill(const GrContext* context, const GrRect* rect) {
    FakePlatform::current().record("contextRectFill", {reinterpret_cast<std::uintptr_t>(context),
                                                       static_cast<std::uint64_t>(rect->xMin),
                                                       static_cast<std::uint64_t>(rect->yMin),
                                                       static_cast<std::uint64_t>(rect->xMax),
                                                       static_cast<std::uint64_t>(rect->yMax)});
}

} // namespace

// Every slot the image owns, as it stood before the fake was installed.
struct FakePlatform::Snapshot {
    GrDisplay displayRecord = g_sDisplayDriverROM;
    GrImageDrawFn drawImage = hmi_DrawImage, imageDrawSlot = GrImageDraw;
    GrRectFillFn rectFill = GrRectFill;
    WidgetAddFn add = WidgetAdd;
    WidgetRemoveFn remove = WidgetRemove;
    WidgetMessageSendFn pre = WidgetMessageSendPreOrder, post = WidgetMessageSendPostOrder;
    WidgetMessageQueueAddFn queueAdd = WidgetMessageQueueAdd;
    WidgetMessageQueueProcessFn process = WidgetMessageQueueProcess;
    WidgetMessageQueueClearFn clear = WidgetMessageQueueClear;
    WidgetPointerMessageFn pointer = WidgetPointerMessage;
    WidgetMutexInitFn mutexInit = WidgetMutexInit;
    WidgetMutexGetFn mutexGet = WidgetMutexGet;
    WidgetMutexPutFn mutexPut = WidgetMutexPut;
    RegisterNullWidgetMsgProcFn registerNull = RegisterNullWidgetMsgProc;
    TurnTouchBeepFn touchBeep = hmi_TurnTouchBeep;
    WidgetMessageQueueProcessExFn processEx = WidgetMessageQueueProcessEx;
    UartOpenFn uartOpen = uart_Open;
    UartSetTimeOutFn uartSetTimeOut = uart_SetTimeOut;
    VexaReadAIAllFn readAll = vexa_ReadAIAll;
    // Slots of every other type, as the addresses of function-address variables.
    std::array<void*, 42> plain = {&uart_Close,
                                   &uart_Send,
                                   &uart_Recv,
                                   &uart_SendCmd,
                                   &uart_SetTerminator,
                                   &uart_EnableCheckSum,
                                   &uart_Write,
                                   &uart_Read,
                                   &uart_BinRead,
                                   &uart_BinWrite,
                                   &uart_BinSend,
                                   &uart_BinRecv,
                                   &uart_BinSendCmd,
                                   &uart_GetRxDataCount,
                                   &vexa_WriteDO,
                                   &vexa_WriteDOBit,
                                   &vexa_ReadDO,
                                   &vexa_ReadDI,
                                   &vexa_ReadDIO,
                                   &vexa_ReadDILatch,
                                   &vexa_ClearDILatch,
                                   &vexa_ClearDIOLatch,
                                   &vexa_ReadDIOLatch,
                                   &vexa_ReadDICNT,
                                   &vexa_ClearDICNT,
                                   &vexa_WriteAO,
                                   &vexa_ReadAO,
                                   &vexa_ReadAI,
                                   &vexa_ReadAIHex,
                                   &vexa_ReadAIAllHex,
                                   &vexa_ReadCNT,
                                   &vexa_ClearCNT,
                                   &vexa_ReadCNTOverflow,
                                   &vexa_GetLastError,
                                   &vexa_SetLastError,
                                   &vexa_ClearLastError,
                                   &hmi_UserFlashErase,
                                   &hmi_UserFlashRead,
                                   &hmi_UserFlashWrite,
                                   &hmi_UserFlashReadEx,
                                   &hmi_UserFlashWriteEx,
                                   &hmi_LCDIdleSetCallback};
    std::array<HmiEntry, 42> plainValues{};
    static_assert(sizeof(HmiEntry) == sizeof(UartCloseFn), "slots hold one function address");
    // The Modbus slots, typed.
    struct Modbus {
        MrmReadAIOFn readAIO = mrm_ReadAIO;
        MrmWriteAOFn writeAO = mrm_WriteAO;
        MrmReadDIOFn readDIO = mrm_ReadDIO;
        MrmWriteDOFn writeDO = mrm_WriteDO;
        MrmSetSilentIntervalFn silentInterval = mrm_SetSilentInterval;
        MrsRegisterSlaveFn registerSlave = mrs_RegisterSlave;
        MrsProcessCmdFn processCmd = mrs_ProcessCmd;
        MrsGetDIOBufFn dioBuf = mrs_GetDIOBuf;
        MrsGetAIOBufFn aioBuf = mrs_GetAIOBuf;
        void restore() const {
            mrm_ReadAIO = readAIO;
            mrm_WriteAO = writeAO;
            mrm_ReadDIO = readDIO;
            mrm_WriteDO = writeDO;
            mrm_SetSilentInterval = silentInterval;
            mrs_RegisterSlave = registerSlave;
            mrs_ProcessCmd = processCmd;
            mrs_GetDIOBuf = dioBuf;
            mrs_GetAIOBuf = aioBuf;
        }
    } modbus;

    Snapshot() {
        for (std::size_t i = 0; i < plain.size(); ++i) {
            std::memcpy(&plainValues[i], plain[i], sizeof(HmiEntry));
        }
    }
    void restore() const {
        g_sDisplayDriverROM = displayRecord;
        hmi_DrawImage = drawImage;
        GrImageDraw = imageDrawSlot;
        GrRectFill = rectFill;
        WidgetAdd = add;
        WidgetRemove = remove;
        WidgetMessageSendPreOrder = pre;
        WidgetMessageSendPostOrder = post;
        WidgetMessageQueueAdd = queueAdd;
        WidgetMessageQueueProcess = process;
        WidgetMessageQueueClear = clear;
        WidgetPointerMessage = pointer;
        WidgetMutexInit = mutexInit;
        WidgetMutexGet = mutexGet;
        WidgetMutexPut = mutexPut;
        RegisterNullWidgetMsgProc = registerNull;
        hmi_TurnTouchBeep = touchBeep;
        WidgetMessageQueueProcessEx = processEx;
        uart_Open = uartOpen;
        uart_SetTimeOut = uartSetTimeOut;
        vexa_ReadAIAll = readAll;
        modbus.restore();
        for (std::size_t i = 0; i < plain.size(); ++i) {
            std::memcpy(plain[i], &plainValues[i], sizeof(HmiEntry));
        }
    }
};

FakePlatform::FakePlatform() : saved_(new Snapshot) {
    if (g_current != nullptr) {
        throw std::logic_error("only one FakePlatform at a time");
    }
    for (unsigned i = 0; i < kTableWords; ++i) {
        table[i] = markerFor(i);
    }
    table[platform::slot::deviceControl] = word(deviceControl);
    table[platform::slot::displayTable] =
        reinterpret_cast<platform::TableWord>(displayTable.data());
    table[platform::slot::widgetInit] = word(widgetInit);
    table[platform::slot::beep] = word(beep);
    table[platform::slot::uartFirst + 0] = word(uartOpen);
    table[platform::slot::uartFirst + 5] = word(uartSetTimeOut);
    table[platform::slot::vexaFirst + 15] = word(vexaReadAIAll);

    for (unsigned i = 0; i < 4; ++i) {
        driverRecords[i].size = sizeof(GrDisplay);
        driverRecords[i].width = 320;
        driverRecords[i].height = 240;
        displayTable[2 * i + 1] = reinterpret_cast<platform::TableWord>(&driverRecords[i]);
    }
    displayTable[0] = word(driverInit<0>);
    displayTable[2] = word(driverInit<1>);
    displayTable[4] = word(driverInit<2>);
    displayTable[6] = word(driverInit<3>);
    displayTable[8] = word(imageDraw);
    displayTable[9] = word(contextRectFill);

    g_current = this;
    g_pHostServiceTable = table.data();
}

FakePlatform::~FakePlatform() {
    saved_->restore();
    delete saved_;
    g_pHostServiceTable = nullptr;
    g_current = nullptr;
}

FakePlatform& FakePlatform::current() {
    if (g_current == nullptr) {
        throw std::logic_error("no FakePlatform installed");
    }
    return *g_current;
}

void FakePlatform::useImageWidgetCalls() {
    unsigned i = platform::slot::widgetFirst;
    table[i++] = word(RAM_WidgetAdd);
    table[i++] = word(RAM_WidgetRemove);
    table[i++] = word(RAM_WidgetMessageSendPreOrder);
    table[i++] = word(RAM_WidgetMessageSendPostOrder);
    table[i++] = word(RAM_WidgetMessageQueueAdd);
    table[i++] = word(RAM_WidgetMessageQueueProcess);
    table[i++] = word(RAM_WidgetMessageQueueClear);
    table[i++] = word(RAM_WidgetPointerMessage);
    table[i++] = word(RAM_WidgetMutexInit);
    table[i++] = word(RAM_WidgetMutexGet);
    table[i++] = word(RAM_WidgetMutexPut);
    table[i++] = word(RAM_RegisterNullWidgetMsgProc);
    table[i++] = word(RAM_hmi_TurnTouchBeep);
    table[i++] = word(RAM_WidgetMessageQueueProcessEx);
}

std::vector<std::string> FakePlatform::callNames() const {
    std::vector<std::string> names;
    for (const auto& call : calls) {
        names.push_back(call.name);
    }
    return names;
}

void FakePlatform::record(std::string name, std::vector<std::uint64_t> args) {
    calls.push_back({std::move(name), std::move(args)});
}

} // namespace fake
