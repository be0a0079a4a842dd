// Project start and the tick.
#pragma once

extern "C" {

void _frame0(void);
void hmi_TimerTrigger(void);

} // extern "C"
