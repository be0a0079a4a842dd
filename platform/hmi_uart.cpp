#include "platform/hmi_uart.h"

#include "platform/service_table.h"

namespace {

// The serial-port slots in table order, from uart_Open on.
constexpr void* const kUartRun[] = {
    &uart_Open,       &uart_Close,         &uart_Send,           &uart_Recv,    &uart_SendCmd,
    &uart_SetTimeOut, &uart_SetTerminator, &uart_EnableCheckSum, &uart_Write,   &uart_Read,
    &uart_BinRead,    &uart_BinWrite,      &uart_BinSend,        &uart_BinRecv, &uart_BinSendCmd,
};

} // namespace

extern "C" {

UartOpenFn uart_Open = nullptr;
HmiEntry uart_Close = nullptr;
HmiEntry uart_Send = nullptr;
HmiEntry uart_Recv = nullptr;
HmiEntry uart_SendCmd = nullptr;
UartSetTimeOutFn uart_SetTimeOut = nullptr;
HmiEntry uart_SetTerminator = nullptr;
HmiEntry uart_EnableCheckSum = nullptr;
HmiEntry uart_Write = nullptr;
HmiEntry uart_Read = nullptr;
HmiEntry uart_BinRead = nullptr;
HmiEntry uart_BinWrite = nullptr;
HmiEntry uart_BinSend = nullptr;
HmiEntry uart_BinRecv = nullptr;
HmiEntry uart_BinSendCmd = nullptr;
HmiEntry uart_GetRxDataCount = nullptr;

void hmi_uart_Init(void) {
    platform::bindRun(kUartRun, platform::slot::uartFirst);
    // This one entry sits apart from the others, between the user-flash entries.
    platform::bindEntry(uart_GetRxDataCount, platform::slot::uartGetRxDataCount);
}

} // extern "C"
