// The tick, the I/O scan, the poll of the remote module, the project start and the frame switch.
#pragma once

#include <bit>
#include <cstdint>

#include "widgets/widget.h"

extern "C" {

// Written by the tick interrupt only: a whole aligned word, never cached.
extern volatile uint32_t g_TimerTicksCount;
// Number of the frame on screen; 0 before the first switch.
extern int32_t _CurrentFrame;
// Both hold the handle that opening COM1 returned; the poll reads Dev_Q_5120_1.
extern uint32_t COM1_1;
extern uint32_t Dev_Q_5120_1;

// One tick: every tenth one, once the variable table exists, requests an I/O scan.
void hmi_TimerTrigger(void);
// One complete I/O scan whatever the arguments, registered as the null-widget procedure.
int32_t default_timer_proc(Widget* widget, uint32_t message, uint32_t param1, uint32_t param2);
// One poll of the remote module; 1 exactly when a read was made and failed.
int32_t polling_Dev_Q_5120_1(void);

void _frame0(void);
void hmi_GotoFrame(int32_t frame);

} // extern "C"

namespace project {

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

inline int32_t floatToInt32(float value) {
    return floatBitsToInt32(std::bit_cast<uint32_t>(value));
}

} // namespace project
