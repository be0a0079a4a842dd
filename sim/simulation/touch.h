// Touches as the simulation takes them: one event, or a timed press with its release.
#pragma once

#include <cstdint>

namespace panelsim {

enum class TouchKind { Down, Move, Up };

// "down", "move", "up": as in the trace and the live view's requests.
constexpr const char* touchName(TouchKind kind) {
    switch (kind) {
    case TouchKind::Down:
        return "down";
    case TouchKind::Move:
        return "move";
    case TouchKind::Up:
        return "up";
    }
    return "?";
}

// One press on the touch screen at a virtual time; released after holdMicroseconds.
struct TouchPress {
    std::uint64_t atMicroseconds = 0;
    int x = 0;
    int y = 0;
    std::uint64_t holdMicroseconds = 100'000;
};

} // namespace panelsim
