// Remote-module (vexa command set) slots, bound from the platform's table. Each call is one
// request to the module at `address` (0 to 255) on an open port and its reply, within the
// port's time-out; the frames: docs/protocol.md, the calls: docs/image-contract.md.
#pragma once

#include <cstdint>

#include "platform/hmi_init.h"

extern "C" {

// Every call answers VEXA_DONE when the module carried out the request and its reply was
// good, with what it read stored; VEXA_FAILED otherwise, with nothing stored.
enum : int32_t {
    VEXA_FAILED = 0,
    VEXA_DONE = 1,
};

// What a module notes as its last error (vexa_GetLastError).
enum : uint32_t {
    VEXA_ERROR_NONE = 0x00,
    VEXA_ERROR_UNKNOWN_COMMAND = 0x01, // a command this module type does not have
    VEXA_ERROR_NO_CHANNEL = 0x02,      // a channel the module does not have
    VEXA_ERROR_BAD_VALUE = 0x03,       // an argument out of range or not of its form
    VEXA_ERROR_CHECKSUM = 0x04,        // a request with a wrong checksum (not answered)
    VEXA_ERROR_NO_CHECKSUM = 0x05,     // a request without one while checksums are on
};

// Digital outputs and inputs travel as masks: bit K is channel K, 1 on.
typedef int32_t (*VexaWriteDOFn)(uint32_t handle, int32_t address, uint32_t outputs);
typedef int32_t (*VexaWriteDOBitFn)(uint32_t handle, int32_t address, uint32_t channel,
                                    uint32_t on);
typedef int32_t (*VexaReadDOFn)(uint32_t handle, int32_t address, uint32_t* outputs);
typedef int32_t (*VexaReadDIFn)(uint32_t handle, int32_t address, uint32_t* inputs);
typedef int32_t (*VexaReadDIOFn)(uint32_t handle, int32_t address, uint32_t* outputs,
                                 uint32_t* inputs);
// Latches: the inputs that went on (and, for the DIO pair, off) since they were last cleared.
typedef int32_t (*VexaReadDILatchFn)(uint32_t handle, int32_t address, uint32_t* wentOn);
typedef int32_t (*VexaClearDILatchFn)(uint32_t handle, int32_t address);
typedef int32_t (*VexaClearDIOLatchFn)(uint32_t handle, int32_t address);
typedef int32_t (*VexaReadDIOLatchFn)(uint32_t handle, int32_t address, uint32_t* wentOn,
                                      uint32_t* wentOff);
// Counters: how often an input went on, 32 bits.
typedef int32_t (*VexaReadDICNTFn)(uint32_t handle, int32_t address, uint32_t channel,
                                   uint32_t* count);
typedef int32_t (*VexaClearDICNTFn)(uint32_t handle, int32_t address, uint32_t channel);
typedef int32_t (*VexaWriteAOFn)(uint32_t handle, int32_t address, uint32_t channel, float value);
typedef int32_t (*VexaReadAOFn)(uint32_t handle, int32_t address, uint32_t channel, float* value);
typedef int32_t (*VexaReadAIFn)(uint32_t handle, int32_t address, uint32_t channel, float* value);
// A channel's converter code: -32768 to 32767, full scale at +-32767.
typedef int32_t (*VexaReadAIHexFn)(uint32_t handle, int32_t address, uint32_t channel,
                                   int32_t* code);
// Reads all eight analog inputs of a module into eight floats; non-zero on success.
typedef int32_t (*VexaReadAIAllFn)(uint32_t handle, int32_t address, float* values);
typedef int32_t (*VexaReadAIAllHexFn)(uint32_t handle, int32_t address, int32_t* codes);
// The same counters as vexa_ReadDICNT, with the flag of a count that went past 0xFFFFFFFF.
typedef int32_t (*VexaReadCNTFn)(uint32_t handle, int32_t address, uint32_t channel,
                                 uint32_t* count);
typedef int32_t (*VexaClearCNTFn)(uint32_t handle, int32_t address, uint32_t channel);
typedef int32_t (*VexaReadCNTOverflowFn)(uint32_t handle, int32_t address, uint32_t channel,
                                         uint32_t* overflowed);
// The module's own note of the last request it refused (VEXA_ERROR_...).
typedef int32_t (*VexaGetLastErrorFn)(uint32_t handle, int32_t address, uint32_t* code);
typedef int32_t (*VexaSetLastErrorFn)(uint32_t handle, int32_t address, uint32_t code);
typedef int32_t (*VexaClearLastErrorFn)(uint32_t handle, int32_t address);

extern VexaWriteDOFn vexa_WriteDO;
extern VexaWriteDOBitFn vexa_WriteDOBit;
extern VexaReadDOFn vexa_ReadDO;
extern VexaReadDIFn vexa_ReadDI;
extern VexaReadDIOFn vexa_ReadDIO;
extern VexaReadDILatchFn vexa_ReadDILatch;
extern VexaClearDILatchFn vexa_ClearDILatch;
extern VexaClearDIOLatchFn vexa_ClearDIOLatch;
extern VexaReadDIOLatchFn vexa_ReadDIOLatch;
extern VexaReadDICNTFn vexa_ReadDICNT;
extern VexaClearDICNTFn vexa_ClearDICNT;
extern VexaWriteAOFn vexa_WriteAO;
extern VexaReadAOFn vexa_ReadAO;
extern VexaReadAIFn vexa_ReadAI;
extern VexaReadAIHexFn vexa_ReadAIHex;
extern VexaReadAIAllFn vexa_ReadAIAll;
extern VexaReadAIAllHexFn vexa_ReadAIAllHex;
extern VexaReadCNTFn vexa_ReadCNT;
extern VexaClearCNTFn vexa_ClearCNT;
extern VexaReadCNTOverflowFn vexa_ReadCNTOverflow;
extern VexaGetLastErrorFn vexa_GetLastError;
extern VexaSetLastErrorFn vexa_SetLastError;
extern VexaClearLastErrorFn vexa_ClearLastError;

void hmi_vexa_io_Init(void);

} // extern "C"
