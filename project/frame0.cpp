#include "project/frame0.h"

// Placeholders until the project lands.
extern "C" void _frame0(void) {}
extern "C" void hmi_TimerTrigger(void) {}
