// The example's two frames: the main frame (the tank level, the pump's button and its state, a
// button to the details) and the details frame (the module's state, a button back).
#pragma once

#include <cstdint>

#include "runtime/frames.h"
#include "runtime/pvar.h"
#include "widgets/canvas.h"
#include "widgets/push_button.h"

extern "C" {

extern const PanelFrame MainFrame;
extern const PanelFrame DetailsFrame;

// Frame 1.
extern CanvasWidget MainBackground;
extern CanvasWidget LevelCaption;
extern CanvasWidget LevelLabel;
extern CanvasWidget PumpSymbol;
extern PushButtonWidget PumpButton;
extern CanvasWidget PumpState;
extern PushButtonWidget DetailsButton;
// Frame 2.
extern CanvasWidget DetailsBackground;
extern CanvasWidget ModuleCaption;
extern CanvasWidget ModuleState;
extern PushButtonWidget BackButton;

// Click handlers: PUMP toggles Pump_RUN, MORE shows the details, BACK the main frame.
void TogglePump(PushButtonWidget* button);
void OpenDetails(PushButtonWidget* button);
void BackToMain(PushButtonWidget* button);

// Display procedures: each shows a change once, on its label, and clears the change mark.
int32_t ShowLevel(PVar* level);
int32_t ShowPump(PVar* run);
int32_t ShowModule(PVar* error);

} // extern "C"
