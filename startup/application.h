// The two hooks of an application that the start-up calls. Every image defines both, with C
// linkage and these names.
#pragma once

extern "C" {

// The application's start, called last by main: the platform is bound (every slot holds the
// platform's entry), the backlight is at 180, the panel LED off, the touch beep on. It opens
// its ports, registers its I/O scan as the null-widget procedure, fills its variable table and
// builds the first screen (queueing its paint), then returns; main returns 0 and the reset
// routine returns to the platform. From then on the image runs only in its message procedures,
// its null-widget procedure (both at thread level, from the platform's queue processing) and
// the tick.
void _frame0(void);

// One SysTick, called by the SysTick handler in interrupt context: it may count and ask the
// queue for an I/O check (runtime/scan_cycle.h: panel::scanTick), nothing else. The tick may
// come while _frame0 still runs.
void hmi_TimerTrigger(void);

} // extern "C"
