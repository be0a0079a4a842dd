// SysTick: the vector-15 handler run as a nested guest call at block boundaries, never inside
// an IT block, never while PRIMASK masks it and never re-entered; ticks that fall due while it
// runs or while it is masked merge into one, as with the core's single pending bit.
#include "sim/board/board_impl.h"

namespace panelsim {

using namespace board_detail;

namespace {

constexpr std::uint32_t kSysTickVector = 15;

// The IT bits of xPSR: [26:25] and [15:10].
constexpr std::uint32_t kItBits = 0x0600FC00u;

} // namespace

// PRIMASK and the IT bits are read only while a tick is pending: the register reads cost
// several times an empty block hook.
void Board::Impl::tickAtBlock() {
    if (inTick || !tickPending()) {
        return;
    }
    // cpsie and msr end a translated block, so the block after an unmasking one takes the tick
    // at the instruction where the core would.
    if (masked()) {
        holdMasked();
        return;
    }
    // Never inside an IT block: the engine cannot resume one safely.
    if ((reg(UC_ARM_REG_XPSR) & kItBits) != 0) {
        ++ticksDeferred;
        return;
    }
    try {
        deliverDue();
    } catch (...) {
        failWith(std::current_exception());
    }
}

void Board::Impl::holdMasked() {
    ++ticksMasked;
    ticksDropped += ticks.mergeOverdue(clock.cycles());
    if (tickRaised && ticks.isDue(clock.cycles())) {
        // The raised tick and the scheduled one are the same pending bit.
        ticks.advance();
        ++ticksDropped;
    }
}

void Board::Impl::deliverTick(bool scheduled) {
    inTick = true;
    if (scheduled) {
        ticks.advance();
    }
    ++ticksDelivered;
    // Exception entry clears the local monitor of the interrupted code.
    monitorOpen = false;
    if (trace.enabled()) {
        trace.write({{"kind", "tick"}, {"n", ticksDelivered}, {"depth", frames.size()}},
                    clock.microseconds());
    }
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{inTick};
    const std::uint32_t handler = self.read32(vectorTable + 4 * kSysTickVector);
    call(handler, {}, nameOf(handler), true);
}

// Runs the ticks due now (after a wait there may be several), then merges the ones that fell
// due while they ran.
void Board::Impl::deliverDue() {
    if (inTick) {
        return;
    }
    if (masked()) {
        if (tickPending()) {
            holdMasked();
        }
        return;
    }
    if (tickRaised) {
        tickRaised = false;
        deliverTick(ticks.isDue(clock.cycles()));
    }
    for (std::uint64_t due = ticks.dueCount(clock.cycles()); due > 0; --due) {
        deliverTick(true);
    }
    ticksDropped += ticks.mergeOverdue(clock.cycles());
}

void Board::Impl::advanceIdleTo(std::uint64_t microseconds) {
    const std::uint64_t target = microseconds * VirtualClock::kCyclesPerMicrosecond;
    if (tickRaised) {
        deliverDue();
    }
    // Left masked by the last guest run, the idle time passes with one tick pending.
    const bool held = masked();
    while (!held && !inTick && ticks.isDue(target)) {
        if (clock.cycles() < ticks.nextCycles()) {
            clock.advanceCycles(ticks.nextCycles() - clock.cycles());
        }
        deliverTick(true);
        ticksDropped += ticks.mergeOverdue(clock.cycles());
    }
    if (clock.cycles() < target) {
        clock.advanceCycles(target - clock.cycles());
    }
    if (held && tickPending()) {
        holdMasked();
    }
}

} // namespace panelsim
