// Moments on a line on virtual time, to a fraction of a microsecond. A byte at 115200 baud
// takes 86.8 µs: a line that summed whole microseconds per byte would drift from the bytes'
// true times, so it sums parts of a microsecond in which every standard baud rate's bit is
// whole, and the panel sees the whole microsecond in which a byte's last bit came in.
#pragma once

#include <compare>
#include <cstdint>

#include "sim/serial/serial_line.h"

namespace panelsim {

struct WireTime {
    // 921600 = 2^12 * 3^2 * 5^2: every rate from 300 to 921600 baud in the usual series
    // divides 10^6 * kParts, so its bit time is a whole number of parts.
    static constexpr std::uint64_t kParts = 921'600;

    std::uint64_t microseconds = 0;
    std::uint64_t parts = 0; // 0 .. kParts - 1

    static constexpr WireTime at(std::uint64_t us) { return {us, 0}; }
    constexpr WireTime plusMicroseconds(std::uint64_t us) const {
        return {microseconds + us, parts};
    }
    constexpr WireTime plusParts(std::uint64_t more) const {
        const std::uint64_t sum = parts + more % kParts;
        return {microseconds + more / kParts + sum / kParts, sum % kParts};
    }
    constexpr auto operator<=>(const WireTime&) const = default; // NOLINT(modernize-use-nullptr)
};

// Parts of a microsecond that one byte takes at the settings' baud and framing (rounded for
// a rate outside the usual series).
std::uint64_t byteParts(const SerialSettings& settings);

} // namespace panelsim
