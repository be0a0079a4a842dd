// Serial-port slots, bound from the platform's table. What each call does, its arguments and
// its results: docs/image-contract.md ("Serial ports").
#pragma once

#include <cstdint>

#include "platform/hmi_init.h"

extern "C" {

// Results. The calls that carry a frame or set something answer UART_DONE or UART_FAILED (a
// receiving call: nothing whole within the time-out), and a receiving call UART_ERROR for a
// frame that came and was refused; the calls that move bytes answer how many they moved, or
// UART_ERROR.
enum : int32_t {
    UART_FAILED = 0,
    UART_DONE = 1,
    UART_ERROR = -1,
};

// Handle uart_Open answers for a configuration it cannot open.
enum : uint32_t { UART_NO_PORT = 0 };

// The terminator a port starts with: carriage return.
enum : uint32_t { UART_DEFAULT_TERMINATOR = 0x0D };

// Opens "COMn,baud,parity,data bits,stop bits"; the port's handle, or UART_NO_PORT.
typedef uint32_t (*UartOpenFn)(const char* configuration);
// Closes an open port; what waited on it is dropped.
typedef int32_t (*UartCloseFn)(uint32_t handle);
// A text frame: the text, its checksum when enabled, the terminator.
typedef int32_t (*UartSendFn)(uint32_t handle, const char* text);
// One text frame into text (size bytes, its NUL included), terminator and checksum taken off.
typedef int32_t (*UartRecvFn)(uint32_t handle, char* text, uint32_t size);
// Drops what waits, sends a text frame and receives the frame that answers it.
typedef int32_t (*UartSendCmdFn)(uint32_t handle, const char* command, char* reply, uint32_t size);
// Milliseconds each later call of the port may wait; the third argument is not used.
typedef int32_t (*UartSetTimeOutFn)(uint32_t handle, uint32_t timeout, uint32_t reserved);
// The byte (0 to 255) that ends the port's text frames.
typedef int32_t (*UartSetTerminatorFn)(uint32_t handle, uint32_t terminator);
// Checksums on the port's frames, text and binary: non-zero on, 0 off.
typedef int32_t (*UartEnableCheckSumFn)(uint32_t handle, uint32_t enable);
// The text's bytes as they are; the count written, or UART_ERROR.
typedef int32_t (*UartWriteFn)(uint32_t handle, const char* text);
// Text up to and with the terminator, size - 1 bytes or the time-out, NUL after it; the count
// read, or UART_ERROR.
typedef int32_t (*UartReadFn)(uint32_t handle, char* text, uint32_t size);
// Up to length bytes, as many as come within the time-out; the count read, or UART_ERROR.
typedef int32_t (*UartBinReadFn)(uint32_t handle, uint8_t* data, uint32_t length);
// length bytes as they are; the count written, or UART_ERROR.
typedef int32_t (*UartBinWriteFn)(uint32_t handle, const uint8_t* data, uint32_t length);
// A binary frame: the bytes, and their checksum byte when enabled.
typedef int32_t (*UartBinSendFn)(uint32_t handle, const uint8_t* data, uint32_t length);
// A binary frame of exactly length bytes (and its checksum byte when enabled).
typedef int32_t (*UartBinRecvFn)(uint32_t handle, uint8_t* data, uint32_t length);
// Drops what waits, sends a binary frame and receives one of replyLength bytes.
typedef int32_t (*UartBinSendCmdFn)(uint32_t handle, const uint8_t* command, uint32_t commandLength,
                                    uint8_t* reply, uint32_t replyLength);
// Bytes received and waiting to be read; UART_ERROR for a handle that is no open port.
typedef int32_t (*UartGetRxDataCountFn)(uint32_t handle);

extern UartOpenFn uart_Open;
extern UartCloseFn uart_Close;
extern UartSendFn uart_Send;
extern UartRecvFn uart_Recv;
extern UartSendCmdFn uart_SendCmd;
extern UartSetTimeOutFn uart_SetTimeOut;
extern UartSetTerminatorFn uart_SetTerminator;
extern UartEnableCheckSumFn uart_EnableCheckSum;
extern UartWriteFn uart_Write;
extern UartReadFn uart_Read;
extern UartBinReadFn uart_BinRead;
extern UartBinWriteFn uart_BinWrite;
extern UartBinSendFn uart_BinSend;
extern UartBinRecvFn uart_BinRecv;
extern UartBinSendCmdFn uart_BinSendCmd;
extern UartGetRxDataCountFn uart_GetRxDataCount;

void hmi_uart_Init(void);

} // extern "C"
