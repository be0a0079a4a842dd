// Remote-module (vexa command set) slots, bound from the platform's table.
#pragma once

#include <cstdint>

#include "platform/hmi_init.h"

extern "C" {

// Reads all eight analog inputs of a module into eight floats; non-zero on success.
typedef int32_t (*VexaReadAIAllFn)(uint32_t handle, int32_t address, float* values);

extern HmiEntry vexa_WriteDO;
extern HmiEntry vexa_WriteDOBit;
extern HmiEntry vexa_ReadDO;
extern HmiEntry vexa_ReadDI;
extern HmiEntry vexa_ReadDIO;
extern HmiEntry vexa_ReadDILatch;
extern HmiEntry vexa_ClearDILatch;
extern HmiEntry vexa_ClearDIOLatch;
extern HmiEntry vexa_ReadDIOLatch;
extern HmiEntry vexa_ReadDICNT;
extern HmiEntry vexa_ClearDICNT;
extern HmiEntry vexa_WriteAO;
extern HmiEntry vexa_ReadAO;
extern HmiEntry vexa_ReadAI;
extern HmiEntry vexa_ReadAIHex;
extern VexaReadAIAllFn vexa_ReadAIAll;
extern HmiEntry vexa_ReadAIAllHex;
extern HmiEntry vexa_ReadCNT;
extern HmiEntry vexa_ClearCNT;
extern HmiEntry vexa_ReadCNTOverflow;
extern HmiEntry vexa_GetLastError;
extern HmiEntry vexa_SetLastError;
extern HmiEntry vexa_ClearLastError;

void hmi_vexa_io_Init(void);

} // extern "C"
