// The example's one frame: the last code read, how many were read and refused, and a TRIGGER
// button.
#pragma once

#include <cstdint>

#include "runtime/frames.h"
#include "runtime/pvar.h"
#include "widgets/canvas.h"
#include "widgets/push_button.h"

extern "C" {

extern const PanelFrame MainFrame;

extern CanvasWidget Background;
extern CanvasWidget CodeCaption;
extern CanvasWidget CodeLabel;
extern CanvasWidget CountCaption;
extern CanvasWidget CountLabel;
extern CanvasWidget RefusedLabel;
extern PushButtonWidget TriggerButton;

// The last code read, as CodeLabel shows it: at most kCodeLength characters.
inline constexpr uint32_t kCodeLength = 24;
extern char codeText[kCodeLength + 1];

// TRIGGER sets Trigger_PENDING.
void PressTrigger(PushButtonWidget* button);

// Shows a new count once, and the code read with it.
int32_t ShowCount(PVar* count);
// Shows how many frames were refused, as "N NAK".
int32_t ShowRefused(PVar* refused);

} // extern "C"
