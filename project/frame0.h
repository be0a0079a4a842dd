// The tick, the I/O scan, the poll of the remote module, the project start and the frame switch.
// The tick and the scan are the framework's standard ones (runtime/scan_cycle.h); the project
// start and the tick are the hooks the start-up calls (startup/application.h).
#pragma once

#include <cstdint>

#include "startup/application.h"
#include "widgets/widget.h"

extern "C" {

// Number of the frame on screen; 0 before the first switch.
extern int32_t _CurrentFrame;
// Both hold the handle that opening COM1 returned; the poll reads Dev_Q_5120_1.
extern uint32_t COM1_1;
extern uint32_t Dev_Q_5120_1;

// One complete I/O scan whatever the arguments, registered as the null-widget procedure.
int32_t default_timer_proc(Widget* widget, uint32_t message, uint32_t param1, uint32_t param2);
// One poll of the remote module; 1 exactly when a read was made and failed.
int32_t polling_Dev_Q_5120_1(void);

// The design's frame switch: delivers the queued paints, drops the rest, builds the frame,
// clears the queue, queues a full paint. It runs queue processing itself, so the project calls
// it from _frame0 only; an application that switches from a message procedure uses FrameShow
// (runtime/frames.h), which processes and drops nothing.
void hmi_GotoFrame(int32_t frame);

} // extern "C"
