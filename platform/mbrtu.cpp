#include "platform/mbrtu.h"

#include "platform/service_table.h"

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
    unsigned i = platform::slot::mbrtuFirst;
    platform::bindEntry(mrm_ReadAIO, i++);
    platform::bindEntry(mrm_WriteAO, i++);
    platform::bindEntry(mrm_ReadDIO, i++);
    platform::bindEntry(mrm_WriteDO, i++);
    platform::bindEntry(mrm_SetSilentInterval, i++);
    platform::bindEntry(mrs_RegisterSlave, i++);
    platform::bindEntry(mrs_ProcessCmd, i++);
    platform::bindEntry(mrs_GetDIOBuf, i++);
    platform::bindEntry(mrs_GetAIOBuf, i++);
}

} // extern "C"
