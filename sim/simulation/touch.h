// Touches as the simulation takes them: one event, or a timed press with its release.
#pragma once

#include <cstdint>

namespace panelsim {

enum class TouchKind { Down, Move, Up };

// One press on the touch screen at a virtual time; released after holdMicroseconds.
struct TouchPress {
    std::uint64_t atMicroseconds = 0;
    int x = 0;
    int y = 0;
    std::uint64_t holdMicroseconds = 100'000;
};

} // namespace panelsim
