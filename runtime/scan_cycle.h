// The I/O scan cycle every application runs. The tick (interrupt context) counts, and every
// tenth tick once the variable table is filled it asks the message queue for an I/O check.
// The queue's processing (thread level, after the queued messages) then calls the registered
// null-widget procedure once, which runs one I/O scan: the ladder hook, the binding hook, the
// output scan, the module poll with its error variable, the input hook.
//
// An application wires it in a few lines (docs/your-own-application.md):
//   struct Scan : panel::ScanHooks {
//       static constexpr auto poll = PollModule;
//       static constexpr PVar* pollError = &MODULE_ERROR;
//   };
//   extern "C" void hmi_TimerTrigger(void) { panel::scanTick(); }
//   extern "C" int32_t default_timer_proc(Widget*, uint32_t, uint32_t, uint32_t) {
//       return panel::runIoScan<Scan>();
//   }
//   ... and in _frame0: RegisterNullWidgetMsgProc(default_timer_proc);
// The hooks are constants of a class, so every call the scan makes is a direct one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/output_scan.h"
#include "runtime/pvar.h"
#include "runtime/variable_table.h"

extern "C" {

// Ticks since start, wrapping at 2^32. Written by the tick interrupt only: a whole aligned
// word, never cached.
extern volatile uint32_t g_TimerTicksCount;

} // extern "C"

namespace panel {

// Ticks per I/O-check request.
inline constexpr uint32_t kScanDivisor = 10;

// Asks the queue for one I/O check (MSG_CHECK_IO through the WidgetMessageQueueAdd slot): the
// queue only counts it, so it is safe in the tick. Out of line, so that a tick that asks
// nothing needs no stack frame.
void requestIoCheck();

// One tick: the body of the application's hmi_TimerTrigger. Counts, and on every tick whose
// count is a multiple of Divisor once table_init_flag is set, requests an I/O check. Across the
// counter's wrap one interval is shorter.
template <uint32_t Divisor = kScanDivisor>
inline void scanTick() {
    static_assert(Divisor != 0, "a scan divisor of 0 would never scan");
    g_TimerTicksCount = g_TimerTicksCount + 1;
    if (table_init_flag == 0) {
        return;
    }
    if (g_TimerTicksCount % Divisor == 0) {
        requestIoCheck();
    }
}

// The application's part of one I/O scan: derive from this and give the hooks it has, as
// static constexpr members of the same names:
//   ladder     int32_t (*)(void)    the ladder program; its result is ignored
//   binding    void (*)(void)       the binding hook
//   poll       int32_t (*)(void)    the module poll: non-zero when a read failed
//   pollError  PVar*                set to 1 or 0 after each poll, with var_set
//   input      int32_t (*)(int32_t) the input hook, called with 1 (default_input unless given)
// A hook left at nullptr is skipped.
struct ScanHooks {
    static constexpr std::nullptr_t ladder = nullptr;
    static constexpr std::nullptr_t binding = nullptr;
    static constexpr std::nullptr_t poll = nullptr;
    static constexpr std::nullptr_t pollError = nullptr;
    static constexpr auto input = default_input;
};

// Whether a hook was given: told by its type, which a constant expression can always test.
template <class Hook>
inline constexpr bool kHookGiven = !std::is_null_pointer_v<std::remove_cvref_t<Hook>>;

// One complete I/O scan in the fixed order, whatever message the null-widget procedure was
// called with; returns 1, as the null-widget procedure does. The output scan runs before the
// poll: what a poll stores is seen by the output scan of the next I/O scan.
template <class Hooks>
inline int32_t runIoScan() {
    static_assert(!kHookGiven<decltype(Hooks::poll)> || kHookGiven<decltype(Hooks::pollError)>,
                  "a module poll reports its failures through an error variable");
    if constexpr (kHookGiven<decltype(Hooks::ladder)>) {
        Hooks::ladder();
    }
    if constexpr (kHookGiven<decltype(Hooks::binding)>) {
        Hooks::binding();
    }
    default_output(1);
    if constexpr (kHookGiven<decltype(Hooks::poll)>) {
        var_set(Hooks::pollError, Hooks::poll() != 0 ? 1 : 0);
    }
    if constexpr (kHookGiven<decltype(Hooks::input)>) {
        Hooks::input(1);
    }
    return 1;
}

// A single-precision float's bits to a signed 32-bit integer, by truncation toward zero:
// |x| < 1 (zero and subnormals included) and NaN give 0, out-of-range values and infinities
// saturate. Integer operations only: the panel has no FPU and the image links no float helpers.
constexpr int32_t floatBitsToInt32(uint32_t bits) {
    constexpr uint32_t kMantissaBits = 23;
    constexpr uint32_t kBias = 127;
    const bool negative = (bits >> 31) != 0;
    const uint32_t exponent = (bits >> kMantissaBits) & 0xFFu;
    const uint32_t fraction = bits & ((1u << kMantissaBits) - 1);
    const int32_t saturated = negative ? INT32_MIN : INT32_MAX;

    if (exponent == 0xFFu) {
        return fraction != 0 ? 0 : saturated;
    }
    if (exponent < kBias) {
        return 0;
    }
    const uint32_t power = exponent - kBias; // |x| = 1.fraction × 2^power
    if (power >= 31) {
        return saturated;
    }
    const uint32_t mantissa = fraction | (1u << kMantissaBits);
    const uint32_t magnitude = power >= kMantissaBits ? mantissa << (power - kMantissaBits)
                                                      : mantissa >> (kMantissaBits - power);
    // magnitude < 2^31 here, so both signs fit.
    return negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
}

// A module's reading as the integer a process variable holds (floatBitsToInt32).
inline int32_t floatToInt32(float value) {
    return floatBitsToInt32(std::bit_cast<uint32_t>(value));
}

} // namespace panel
