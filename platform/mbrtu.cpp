#include "platform/mbrtu.h"

#include "platform/service_table.h"

namespace {

// The Modbus master and slave slots in table order.
constexpr void* const kMbrtuRun[] = {
    &mrm_ReadAIO,       &mrm_WriteAO,    &mrm_ReadDIO,   &mrm_WriteDO,   &mrm_SetSilentInterval,
    &mrs_RegisterSlave, &mrs_ProcessCmd, &mrs_GetDIOBuf, &mrs_GetAIOBuf,
};

} // namespace

extern "C" {

MrmReadAIOFn mrm_ReadAIO = nullptr;
MrmWriteAOFn mrm_WriteAO = nullptr;
MrmReadDIOFn mrm_ReadDIO = nullptr;
MrmWriteDOFn mrm_WriteDO = nullptr;
MrmSetSilentIntervalFn mrm_SetSilentInterval = nullptr;
MrsRegisterSlaveFn mrs_RegisterSlave = nullptr;
MrsProcessCmdFn mrs_ProcessCmd = nullptr;
MrsGetDIOBufFn mrs_GetDIOBuf = nullptr;
MrsGetAIOBufFn mrs_GetAIOBuf = nullptr;

void hmi_mbrtu_init(void) {
    platform::bindRun(kMbrtuRun, platform::slot::mbrtuFirst);
}

} // extern "C"
