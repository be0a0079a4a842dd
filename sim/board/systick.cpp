// SysTick: the vector-15 handler run as a nested guest call at block boundaries, never inside
// an IT block and never re-entered; ticks that fall due while it runs merge into one.
#include "sim/board/board_impl.h"

namespace panelsim {

using namespace board_detail;

namespace {

// The IT bits of xPSR: [26:25] and [15:10].
constexpr std::uint32_t kItBits = 0x0600FC00u;

} // namespace

bool Board::Impl::tickDue(GuestAddress address) {
    if (inTick || ticksHeld || !ticks.isDue(clock.cycles())) {
        return false;
    }
    // Never inside an IT block: the engine cannot resume one safely.
    if ((reg(UC_ARM_REG_XPSR) & kItBits) != 0) {
        ++ticksDeferred;
        return false;
    }
    pause = Pause::Tick;
    pausedAt = address;
    uc_emu_stop(uc);
    return true;
}

void Board::Impl::deliverTick() {
    inTick = true;
    ticks.advance();
    ++ticksDelivered;
    if (trace.enabled()) {
        trace.write({{"kind", "tick"}, {"n", ticksDelivered}, {"depth", frames.size()}},
                    clock.microseconds());
    }
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{inTick};
    call(sysTickHandler, {}, calleeAt(sysTickHandler), true);
}

// Runs the ticks due now (after a wait there may be several), then merges the ones that fell
// due while they ran.
void Board::Impl::deliverDue() {
    if (inTick) {
        return;
    }
    for (std::uint64_t due = ticks.dueCount(clock.cycles()); due > 0; --due) {
        deliverTick();
    }
    ticksDropped += ticks.mergeOverdue(clock.cycles());
}

void Board::Impl::advanceIdleTo(std::uint64_t microseconds) {
    const std::uint64_t target = microseconds * VirtualClock::kCyclesPerMicrosecond;
    while (!inTick && ticks.isDue(target)) {
        if (clock.cycles() < ticks.nextCycles()) {
            clock.advanceCycles(ticks.nextCycles() - clock.cycles());
        }
        deliverTick();
        ticksDropped += ticks.mergeOverdue(clock.cycles());
    }
    if (clock.cycles() < target) {
        clock.advanceCycles(target - clock.cycles());
    }
}

} // namespace panelsim
