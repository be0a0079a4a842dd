// When SysTick falls due, in virtual cycles: the period, the next tick, and the merging of
// ticks that fell due while the handler itself ran.
#pragma once

#include <cstdint>

#include "sim/board/guest.h"

namespace panelsim {

class TickSchedule {
  public:
    explicit TickSchedule(std::uint32_t periodMicroseconds) { restart(periodMicroseconds, 0); }

    // The next tick falls due one period after now; 0 switches ticks off.
    void restart(std::uint32_t periodMicroseconds, std::uint64_t nowCycles) {
        periodUs_ = periodMicroseconds;
        next_ = nowCycles + periodCycles();
    }

    // A restored schedule.
    void set(std::uint32_t periodMicroseconds, std::uint64_t nextCycles) {
        periodUs_ = periodMicroseconds;
        next_ = nextCycles;
    }

    bool enabled() const { return periodUs_ != 0; }
    std::uint32_t periodMicroseconds() const { return periodUs_; }
    std::uint64_t nextCycles() const { return next_; }
    bool isDue(std::uint64_t nowCycles) const { return enabled() && nowCycles >= next_; }
    // Ticks due at this moment (several after a wait).
    std::uint64_t dueCount(std::uint64_t nowCycles) const {
        return isDue(nowCycles) ? (nowCycles - next_) / periodCycles() + 1 : 0;
    }
    // One tick has been taken.
    void advance() { next_ += periodCycles(); }

    // Ticks that fell due while a handler ran become one pending tick, as with the core's
    // single pending bit; returns how many were dropped. So a handler that outlasts the period
    // still lets the interrupted code go on.
    std::uint64_t mergeOverdue(std::uint64_t nowCycles) {
        if (!enabled() || nowCycles < next_ + periodCycles()) {
            return 0;
        }
        const std::uint64_t skipped = (nowCycles - next_) / periodCycles();
        next_ += skipped * periodCycles();
        return skipped;
    }

  private:
    std::uint64_t periodCycles() const {
        return std::uint64_t{periodUs_} * VirtualClock::kCyclesPerMicrosecond;
    }

    std::uint32_t periodUs_ = 0;
    std::uint64_t next_ = 0;
};

} // namespace panelsim
