// Modbus RTU master (mrm_) and slave (mrs_) slots, bound from the platform's table, with
// their signatures and a few typed wrappers. docs/image-contract.md describes each call.
//
// Tables and their numbers: coils 1, discrete inputs 2, holding registers 3, input
// registers 4 (the numbers are the read function codes). Addresses are the protocol's own,
// from 0 (what a data sheet may list as coil 00001 or register 40001 is address 0). Bits are
// packed eight to a byte, the lowest address in bit 0 of the first byte, as on the wire;
// registers are 16-bit values in the panel's byte order.
#pragma once

#include <cstdint>

#include "platform/hmi_init.h"

extern "C" {

// Function codes, and the tables they read or write.
enum : uint32_t {
    MB_READ_COILS = 1,
    MB_READ_DISCRETE_INPUTS = 2,
    MB_READ_HOLDING_REGISTERS = 3,
    MB_READ_INPUT_REGISTERS = 4,
    MB_WRITE_SINGLE_COIL = 5,
    MB_WRITE_SINGLE_REGISTER = 6,
    MB_WRITE_MULTIPLE_COILS = 15,
    MB_WRITE_MULTIPLE_REGISTERS = 16,

    MB_COILS = MB_READ_COILS,
    MB_DISCRETE_INPUTS = MB_READ_DISCRETE_INPUTS,
    MB_HOLDING_REGISTERS = MB_READ_HOLDING_REGISTERS,
    MB_INPUT_REGISTERS = MB_READ_INPUT_REGISTERS,
};

// Results. 0 is success; 1 to 255 is the exception code of the slave's exception reply
// (MB_EX_*); a negative result is a failure on the panel's side.
enum : int32_t {
    MB_OK = 0,
    MB_EX_ILLEGAL_FUNCTION = 1,
    MB_EX_ILLEGAL_DATA_ADDRESS = 2,
    MB_EX_ILLEGAL_DATA_VALUE = 3,
    MB_EX_SLAVE_DEVICE_FAILURE = 4,
    MB_EX_ACKNOWLEDGE = 5,
    MB_EX_SLAVE_DEVICE_BUSY = 6,
    MB_EX_MEMORY_PARITY_ERROR = 8,
    MB_EX_GATEWAY_PATH_UNAVAILABLE = 10,
    MB_EX_GATEWAY_TARGET_FAILED = 11,
    MB_ERR_TIMEOUT = -1,   // no reply, or none whole, within the port's time-out
    MB_ERR_BAD_REPLY = -2, // a frame came that is no answer to the request (dropped, counted)
    MB_ERR_ARGUMENT = -3,  // refused before anything was sent (function, address, count, range)
    MB_ERR_PORT = -4,      // the handle is no open port (or no slave is registered on it)
};

// The master. slave: 1 to 247, or 0 (broadcast) for the four writes, which then wait for no
// reply. function: one of the two codes each call names. A read stores only on MB_OK.
typedef int32_t (*MrmReadAIOFn)(uint32_t handle, uint32_t slave, uint32_t function, uint32_t start,
                                uint32_t count, uint16_t* values); // 3, 4
typedef int32_t (*MrmWriteAOFn)(uint32_t handle, uint32_t slave, uint32_t function, uint32_t start,
                                uint32_t count,
                                const uint16_t* values); // 6 (count 1), 16
typedef int32_t (*MrmReadDIOFn)(uint32_t handle, uint32_t slave, uint32_t function, uint32_t start,
                                uint32_t count, uint8_t* bits); // 1, 2
typedef int32_t (*MrmWriteDOFn)(uint32_t handle, uint32_t slave, uint32_t function, uint32_t start,
                                uint32_t count,
                                const uint8_t* bits); // 5 (count 1), 15
// The silence that ends a frame on the port, in microseconds (the 1.5-character gap scales
// with it); 0 goes back to the standard 3.5 character times.
typedef int32_t (*MrmSetSilentIntervalFn)(uint32_t handle, uint32_t microseconds);

// The slave's tables, as the image hands them to mrs_RegisterSlave. A table with a count of 0
// is not served (a master asking for it gets an exception); a null buffer with a count asks
// the platform for one (zeroed, at most MRS_PLATFORM_BITS or MRS_PLATFORM_REGISTERS).
typedef struct MrsSlave {
    uint32_t address; // 1 … 247
    uint8_t* coils;
    uint32_t coilCount;
    uint8_t* discreteInputs;
    uint32_t discreteInputCount;
    uint16_t* holdingRegisters;
    uint32_t holdingRegisterCount;
    uint16_t* inputRegisters;
    uint32_t inputRegisterCount;
} MrsSlave;

enum : uint32_t {
    MRS_PLATFORM_BITS = 4096,
    MRS_PLATFORM_REGISTERS = 1024,
};

typedef int32_t (*MrsRegisterSlaveFn)(uint32_t handle, const MrsSlave* slave);
// Answers the requests that have come in on the port, waiting up to timeoutMs for the first;
// the number answered (or acted on, for a broadcast), or MB_ERR_PORT.
typedef int32_t (*MrsProcessCmdFn)(uint32_t handle, uint32_t timeoutMs);
// The buffer the slave serves for table 1 or 2 (bits), 3 or 4 (registers); null when none.
typedef uint8_t* (*MrsGetDIOBufFn)(uint32_t handle, uint32_t table);
typedef uint16_t* (*MrsGetAIOBufFn)(uint32_t handle, uint32_t table);

extern MrmReadAIOFn mrm_ReadAIO;
extern MrmWriteAOFn mrm_WriteAO;
extern MrmReadDIOFn mrm_ReadDIO;
extern MrmWriteDOFn mrm_WriteDO;
extern MrmSetSilentIntervalFn mrm_SetSilentInterval;
extern MrsRegisterSlaveFn mrs_RegisterSlave;
extern MrsProcessCmdFn mrs_ProcessCmd;
extern MrsGetDIOBufFn mrs_GetDIOBuf;
extern MrsGetAIOBufFn mrs_GetAIOBuf;

void hmi_mbrtu_init(void);

// The master's calls by what they do.
inline int32_t hmi_mbReadHoldingRegisters(uint32_t handle, uint32_t slave, uint32_t start,
                                          uint32_t count, uint16_t* values) {
    return mrm_ReadAIO(handle, slave, MB_READ_HOLDING_REGISTERS, start, count, values);
}
inline int32_t hmi_mbReadInputRegisters(uint32_t handle, uint32_t slave, uint32_t start,
                                        uint32_t count, uint16_t* values) {
    return mrm_ReadAIO(handle, slave, MB_READ_INPUT_REGISTERS, start, count, values);
}
inline int32_t hmi_mbWriteRegister(uint32_t handle, uint32_t slave, uint32_t address,
                                   uint16_t value) {
    return mrm_WriteAO(handle, slave, MB_WRITE_SINGLE_REGISTER, address, 1, &value);
}
inline int32_t hmi_mbWriteRegisters(uint32_t handle, uint32_t slave, uint32_t start, uint32_t count,
                                    const uint16_t* values) {
    return mrm_WriteAO(handle, slave, MB_WRITE_MULTIPLE_REGISTERS, start, count, values);
}
inline int32_t hmi_mbReadCoils(uint32_t handle, uint32_t slave, uint32_t start, uint32_t count,
                               uint8_t* bits) {
    return mrm_ReadDIO(handle, slave, MB_READ_COILS, start, count, bits);
}
inline int32_t hmi_mbReadDiscreteInputs(uint32_t handle, uint32_t slave, uint32_t start,
                                        uint32_t count, uint8_t* bits) {
    return mrm_ReadDIO(handle, slave, MB_READ_DISCRETE_INPUTS, start, count, bits);
}
inline int32_t hmi_mbWriteCoil(uint32_t handle, uint32_t slave, uint32_t address, bool on) {
    const uint8_t bit = on ? 1 : 0;
    return mrm_WriteDO(handle, slave, MB_WRITE_SINGLE_COIL, address, 1, &bit);
}
inline int32_t hmi_mbWriteCoils(uint32_t handle, uint32_t slave, uint32_t start, uint32_t count,
                                const uint8_t* bits) {
    return mrm_WriteDO(handle, slave, MB_WRITE_MULTIPLE_COILS, start, count, bits);
}

// One bit of a packed table.
inline bool hmi_mbBit(const uint8_t* bits, uint32_t n) {
    return ((bits[n / 8] >> (n % 8)) & 1U) != 0;
}
inline void hmi_mbSetBit(uint8_t* bits, uint32_t n, bool on) {
    const auto mask = static_cast<uint8_t>(1U << (n % 8));
    bits[n / 8] = static_cast<uint8_t>(on ? (bits[n / 8] | mask) : (bits[n / 8] & ~mask));
}

} // extern "C"

static_assert(sizeof(MrsSlave) == 9 * sizeof(uint32_t) || sizeof(void*) != 4,
              "the slave record is nine words on the panel");
