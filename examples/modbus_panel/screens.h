// The example's one frame: four readings, the setpoint with its SET button, the slave's status.
#pragma once

#include <cstdint>

#include "runtime/frames.h"
#include "runtime/pvar.h"
#include "widgets/canvas.h"
#include "widgets/push_button.h"

extern "C" {

extern const PanelFrame MainFrame;

extern CanvasWidget Background;
extern CanvasWidget ReadingCaption0, ReadingCaption1, ReadingCaption2, ReadingCaption3;
extern CanvasWidget ReadingLabel0, ReadingLabel1, ReadingLabel2, ReadingLabel3;
extern CanvasWidget SetpointLabel;
extern PushButtonWidget SetButton;
extern CanvasWidget StatusLabel;

// SET: the setpoint goes up by 10 (back to 0 past 1000) and is written to the slave.
void RaiseSetpoint(PushButtonWidget* button);

// Display procedures: a reading on its label, the setpoint, the read's status.
int32_t ShowReading(PVar* reading);
int32_t ShowSetpoint(PVar* setpoint);
int32_t ShowStatus(PVar* status);

// From application.cpp: writes the setpoint to the slave and keeps it for the SCADA master.
void WriteSetpoint(int32_t setpoint);

} // extern "C"
