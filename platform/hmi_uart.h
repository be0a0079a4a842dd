// Serial-port slots, bound from the platform's table.
#pragma once

#include <cstdint>

#include "platform/hmi_init.h"

extern "C" {

// The two serial calls this project makes; the others are held as plain addresses.
typedef uint32_t (*UartOpenFn)(const char* configuration);
typedef int32_t (*UartSetTimeOutFn)(uint32_t handle, uint32_t timeout, uint32_t reserved);

extern UartOpenFn uart_Open;
extern HmiEntry uart_Close;
extern HmiEntry uart_Send;
extern HmiEntry uart_Recv;
extern HmiEntry uart_SendCmd;
extern UartSetTimeOutFn uart_SetTimeOut;
extern HmiEntry uart_SetTerminator;
extern HmiEntry uart_EnableCheckSum;
extern HmiEntry uart_Write;
extern HmiEntry uart_Read;
extern HmiEntry uart_BinRead;
extern HmiEntry uart_BinWrite;
extern HmiEntry uart_BinSend;
extern HmiEntry uart_BinRecv;
extern HmiEntry uart_BinSendCmd;
extern HmiEntry uart_GetRxDataCount;

void hmi_uart_Init(void);

} // extern "C"
