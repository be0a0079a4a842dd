// Process variables: one small record per tag and the operations that change and show it.
//
// Display procedures. var_set and var_set_write_data set dirty on every change, and nothing in
// the framework ever clears it: from the first change on, the output scan calls the variable's
// displayProc on every scan (every tenth tick), not once per change. A procedure that shows
// each change once clears dirty itself when it has shown the value:
//
//   int32_t ShowLevel(PVar* level) {
//       level->dirty = 0;                   // shown: the next call comes with the next change
//       FormatDecimal(levelText, sizeof levelText, level->value, 0);
//       WidgetInvalidate(&LevelLabel.base);  // repainted only while its frame is shown
//       return 0;
//   }
//
// The procedure runs at thread level inside the scan, after the snapshot of lastValue.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PVar;

// Shows a variable; installed per variable, null for none. Called on every scan while dirty is
// set (see above). The result is not used.
typedef int32_t (*PVarDisplayProc)(PVar* variable);

struct PVar {
    int32_t value;
    int32_t lastValue; // value at the start of the latest output scan
    uint8_t reserved;
    uint8_t dirty; // set on every change; only a display procedure clears it
    uint8_t pulse; // state of the pulse write, PVAR_PULSE_*
    uint8_t flags; // PVAR_FLAG_*
    PVarDisplayProc displayProc;
};

enum : uint8_t {
    PVAR_PULSE_NONE = 0,
    PVAR_PULSE_ON = 1,
    PVAR_PULSE_OFF = 2,
    PVAR_PULSE_ON_END = 11,
    PVAR_PULSE_OFF_END = 12,
};

enum : uint8_t {
    PVAR_FLAG_WRITE = 1,    // a device write was requested
    PVAR_FLAG_INTERNAL = 2, // panel-internal variable, not device data
};

void var_set(PVar* variable, int32_t value);
void var_set_write_data(PVar* variable, int32_t value);
int32_t var_is_dirty(const PVar* variable);
void var_display(PVar* variable);

} // extern "C"

#if defined(__arm__)
// Tools read the variables out of the image's memory by this layout.
static_assert(sizeof(PVar) == 16 && offsetof(PVar, reserved) == 8 && offsetof(PVar, dirty) == 9 &&
                  offsetof(PVar, pulse) == 10 && offsetof(PVar, flags) == 11 &&
                  offsetof(PVar, displayProc) == 12,
              "PVar: 16-byte record, fields in declaration order");
#endif
