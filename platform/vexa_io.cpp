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

VexaWriteDOFn vexa_WriteDO = nullptr;
VexaWriteDOBitFn vexa_WriteDOBit = nullptr;
VexaReadDOFn vexa_ReadDO = nullptr;
VexaReadDIFn vexa_ReadDI = nullptr;
VexaReadDIOFn vexa_ReadDIO = nullptr;
VexaReadDILatchFn vexa_ReadDILatch = nullptr;
VexaClearDILatchFn vexa_ClearDILatch = nullptr;
VexaClearDIOLatchFn vexa_ClearDIOLatch = nullptr;
VexaReadDIOLatchFn vexa_ReadDIOLatch = nullptr;
VexaReadDICNTFn vexa_ReadDICNT = nullptr;
VexaClearDICNTFn vexa_ClearDICNT = nullptr;
VexaWriteAOFn vexa_WriteAO = nullptr;
VexaReadAOFn vexa_ReadAO = nullptr;
VexaReadAIFn vexa_ReadAI = nullptr;
VexaReadAIHexFn vexa_ReadAIHex = nullptr;
VexaReadAIAllFn vexa_ReadAIAll = nullptr;
VexaReadAIAllHexFn vexa_ReadAIAllHex = nullptr;
VexaReadCNTFn vexa_ReadCNT = nullptr;
VexaClearCNTFn vexa_ClearCNT = nullptr;
VexaReadCNTOverflowFn vexa_ReadCNTOverflow = nullptr;
VexaGetLastErrorFn vexa_GetLastError = nullptr;
VexaSetLastErrorFn vexa_SetLastError = nullptr;
VexaClearLastErrorFn vexa_ClearLastError = nullptr;

void hmi_vexa_io_Init(void) {
    platform::bindRun(kVexaRun, platform::slot::vexaFirst);
}

} // extern "C"
