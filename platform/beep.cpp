/*
 * Forwards the beep request to the platform's service table entry.
 */
#include "platform/hmi_init.h"
#include "platform/service_table.h"

extern "C" void hmi_Beep(void) {
    platform::serviceEntry<HmiBeepEntry>(platform::slot::beep)();
}
