// Modbus RTU master (mrm_) and slave (mrs_) slots, bound from the platform's table.
#pragma once

#include <cstdint>

#include "platform/hmi_init.h"

extern "C" {

extern HmiEntry mrm_ReadAIO;
extern HmiEntry mrm_WriteAO;
extern HmiEntry mrm_ReadDIO;
extern HmiEntry mrm_WriteDO;
extern HmiEntry mrm_SetSilentInterval;
extern HmiEntry mrs_RegisterSlave;
extern HmiEntry mrs_ProcessCmd;
extern HmiEntry mrs_GetDIOBuf;
extern HmiEntry mrs_GetAIOBuf;

void hmi_mbrtu_init(void);

} // extern "C"
