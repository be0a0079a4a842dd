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

HmiEntry mrm_ReadAIO = nullptr;
HmiEntry mrm_WriteAO = nullptr;
HmiEntry mrm_ReadDIO = nullptr;
HmiEntry mrm_WriteDO = nullptr;
HmiEntry mrm_SetSilentInterval = nullptr;
HmiEntry mrs_RegisterSlave = nullptr;
HmiEntry mrs_ProcessCmd = nullptr;
HmiEntry mrs_GetDIOBuf = nullptr;
HmiEntry mrs_GetAIOBuf = nullptr;

void hmi_mbrtu_init(void) {
    platform::bindRun(kMbrtuRun, platform::slot::mbrtuFirst);
}

} // extern "C"
