// The example's one frame: the RELAY button with the relay's state beside it, the door's
// contact, the meter's pulse count and the module's state.
#pragma once

#include <cstdint>

#include "runtime/frames.h"
#include "runtime/pvar.h"
#include "widgets/canvas.h"
#include "widgets/push_button.h"

extern "C" {

extern const PanelFrame MainFrame;

extern CanvasWidget Background;
extern CanvasWidget RelayCaption;
extern PushButtonWidget RelayButton;
extern CanvasWidget RelayState;
extern CanvasWidget DoorCaption;
extern CanvasWidget DoorState;
extern CanvasWidget PulsesCaption;
extern CanvasWidget PulsesLabel;
extern CanvasWidget ModuleState;

// RELAY toggles Relay_ON; the next I/O scan switches the output.
void ToggleRelay(PushButtonWidget* button);

// Display procedures: each shows a change once, on its label, and clears the change mark.
int32_t ShowRelay(PVar* relay);
int32_t ShowDoor(PVar* door);
int32_t ShowPulses(PVar* pulses);
int32_t ShowModule(PVar* error);

} // extern "C"
