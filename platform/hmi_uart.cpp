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
UartCloseFn uart_Close = nullptr;
UartSendFn uart_Send = nullptr;
UartRecvFn uart_Recv = nullptr;
UartSendCmdFn uart_SendCmd = nullptr;
UartSetTimeOutFn uart_SetTimeOut = nullptr;
UartSetTerminatorFn uart_SetTerminator = nullptr;
UartEnableCheckSumFn uart_EnableCheckSum = nullptr;
UartWriteFn uart_Write = nullptr;
UartReadFn uart_Read = nullptr;
UartBinReadFn uart_BinRead = nullptr;
UartBinWriteFn uart_BinWrite = nullptr;
UartBinSendFn uart_BinSend = nullptr;
UartBinRecvFn uart_BinRecv = nullptr;
UartBinSendCmdFn uart_BinSendCmd = nullptr;
UartGetRxDataCountFn uart_GetRxDataCount = nullptr;

void hmi_uart_Init(void) {
    platform::bindRun(kUartRun, platform::slot::uartFirst);
    // This one entry sits apart from the others, between the user-flash entries.
    platform::bindEntry(uart_GetRxDataCount, platform::slot::uartGetRxDataCount);
}

} // extern "C"
