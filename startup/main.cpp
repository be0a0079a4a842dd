// The start-up sequence and the SysTick handler; the application comes in through the hooks of
// startup/application.h.
#include "platform/display_init.h"
#include "platform/hmi_init.h"
#include "platform/widget_init.h"
#include "startup/application.h"

extern "C" int main(void) {
    // The delay reaches the table directly, before anything is bound.
    hmi_DelayUS(100000);
    hmi_Init(1);
    hmi_BacklightSet(180);
    hmi_ShowPanelLed(0);
    hmi_Beep();
    hmi_TurnTouchBeep(1);
    _frame0();
    return 0;
}

extern "C" void SysTickIntHandler(void) {
    hmi_TimerTrigger();
}
