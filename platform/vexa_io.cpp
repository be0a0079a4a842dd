#include "platform/vexa_io.h"

#include "platform/service_table.h"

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
    unsigned i = platform::slot::vexaFirst;
    platform::bindEntry(vexa_WriteDO, i++);
    platform::bindEntry(vexa_WriteDOBit, i++);
    platform::bindEntry(vexa_ReadDO, i++);
    platform::bindEntry(vexa_ReadDI, i++);
    platform::bindEntry(vexa_ReadDIO, i++);
    platform::bindEntry(vexa_ReadDILatch, i++);
    platform::bindEntry(vexa_ClearDILatch, i++);
    platform::bindEntry(vexa_ClearDIOLatch, i++);
    platform::bindEntry(vexa_ReadDIOLatch, i++);
    platform::bindEntry(vexa_ReadDICNT, i++);
    platform::bindEntry(vexa_ClearDICNT, i++);
    platform::bindEntry(vexa_WriteAO, i++);
    platform::bindEntry(vexa_ReadAO, i++);
    platform::bindEntry(vexa_ReadAI, i++);
    platform::bindEntry(vexa_ReadAIHex, i++);
    platform::bindEntry(vexa_ReadAIAll, i++);
    platform::bindEntry(vexa_ReadAIAllHex, i++);
    platform::bindEntry(vexa_ReadCNT, i++);
    platform::bindEntry(vexa_ClearCNT, i++);
    platform::bindEntry(vexa_ReadCNTOverflow, i++);
    platform::bindEntry(vexa_GetLastError, i++);
    platform::bindEntry(vexa_SetLastError, i++);
    platform::bindEntry(vexa_ClearLastError, i++);
}

} // extern "C"
