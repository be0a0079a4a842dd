#include "platform/vexa_io.h"

#include "platform/service_table.h"

namespace {

// The remote-module slots in table order.
constexpr void* const kVexaRun[] = {
    &vexa_WriteDO,      &vexa_WriteDOBit,   &vexa_ReadDO,         &vexa_ReadDI,
    &vexa_ReadDIO,      &vexa_ReadDILatch,  &vexa_ClearDILatch,   &vexa_ClearDIOLatch,
    &vexa_ReadDIOLatch, &vexa_ReadDICNT,    &vexa_ClearDICNT,     &vexa_WriteAO,
    &vexa_ReadAO,       &vexa_ReadAI,       &vexa_ReadAIHex,      &vexa_ReadAIAll,
    &vexa_ReadAIAllHex, &vexa_ReadCNT,      &vexa_ClearCNT,       &vexa_ReadCNTOverflow,
    &vexa_GetLastError, &vexa_SetLastError, &vexa_ClearLastError,
};

} // namespace

extern "C" {

HmiEntry vexa_WriteDO = nullptr;
HmiEntry vexa_WriteDOBit = nullptr;
HmiEntry vexa_ReadDO = nullptr;
HmiEntry vexa_ReadDI = nullptr;
HmiEntry vexa_ReadDIO = nullptr;
HmiEntry vexa_ReadDILatch = nullptr;
HmiEntry vexa_ClearDILatch = nullptr;
HmiEntry vexa_ClearDIOLatch = nullptr;
HmiEntry vexa_ReadDIOLatch = nullptr;
HmiEntry vexa_ReadDICNT = nullptr;
HmiEntry vexa_ClearDICNT = nullptr;
HmiEntry vexa_WriteAO = nullptr;
HmiEntry vexa_ReadAO = nullptr;
HmiEntry vexa_ReadAI = nullptr;
HmiEntry vexa_ReadAIHex = nullptr;
VexaReadAIAllFn vexa_ReadAIAll = nullptr;
HmiEntry vexa_ReadAIAllHex = nullptr;
HmiEntry vexa_ReadCNT = nullptr;
HmiEntry vexa_ClearCNT = nullptr;
HmiEntry vexa_ReadCNTOverflow = nullptr;
HmiEntry vexa_GetLastError = nullptr;
HmiEntry vexa_SetLastError = nullptr;
HmiEntry vexa_ClearLastError = nullptr;

void hmi_vexa_io_Init(void) {
    platform::bindRun(kVexaRun, platform::slot::vexaFirst);
}

} // extern "C"
