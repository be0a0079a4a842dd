#include "platform/hmi_uart.h"

#include "platform/service_table.h"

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
    unsigned i = platform::slot::uartFirst;
    platform::bindEntry(uart_Open, i++);
    platform::bindEntry(uart_Close, i++);
    platform::bindEntry(uart_Send, i++);
    platform::bindEntry(uart_Recv, i++);
    platform::bindEntry(uart_SendCmd, i++);
    platform::bindEntry(uart_SetTimeOut, i++);
    platform::bindEntry(uart_SetTerminator, i++);
    platform::bindEntry(uart_EnableCheckSum, i++);
    platform::bindEntry(uart_Write, i++);
    platform::bindEntry(uart_Read, i++);
    platform::bindEntry(uart_BinRead, i++);
    platform::bindEntry(uart_BinWrite, i++);
    platform::bindEntry(uart_BinSend, i++);
    platform::bindEntry(uart_BinRecv, i++);
    platform::bindEntry(uart_BinSendCmd, i++);
    // This one entry sits apart from the others, between the user-flash entries.
    platform::bindEntry(uart_GetRxDataCount, platform::slot::uartGetRxDataCount);
}

} // extern "C"
