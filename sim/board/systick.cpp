// SysTick: the vector-15 handler run as a nested guest call at block boundaries, never inside
// an IT block, never while PRIMASK masks it and never re-entered; ticks that fall due while it
// runs or while it is masked merge into one, as with the core's single pending bit.
#include <algorithm>

#include "sim/board/board_impl.h"

namespace panelsim {

namespace mm = memory_map;
using namespace board_detail;

bool Board::Impl::tickDue(GuestAddress address) {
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
    if (const std::uint64_t t = clock.microseconds(); trace.writes(t)) {
        trace.tick(ticksDelivered, frames.size(), t);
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

bool Board::Impl::runIdleTo(std::uint64_t microseconds) {
    const std::uint64_t target = microseconds * VirtualClock::kCyclesPerMicrosecond;
    if (tickRaised || masked()) {
        advanceIdleTo(microseconds);
        return true;
    }
    while (!inTick && ticks.isDue(target)) {
        if (clock.cycles() < ticks.nextCycles()) {
            clock.advanceCycles(ticks.nextCycles() - clock.cycles());
        }
        idleBatch = true;
        idleTargetCycles = target;
        idleServedMark = servedCalls;
        struct End {
            bool& flag;
            ~End() { flag = false; }
        } end{idleBatch};
        deliverTick(true); // and the ticks that follow it while none makes a served call
        ticksDropped += ticks.mergeOverdue(clock.cycles());
        if (servedCalls != idleServedMark) {
            return false;
        }
    }
    if (clock.cycles() < target) {
        clock.advanceCycles(target - clock.cycles());
    }
    return true;
}

void Board::Impl::nextIdleTick() {
    ticksDropped += ticks.mergeOverdue(clock.cycles());
    // A handler that returns masked leaves the next tick pending.
    if (servedCalls != idleServedMark || !ticks.isDue(idleTargetCycles) || masked()) {
        setReg(UC_ARM_REG_PC, mm::kRunExit); // the guest call ends as usual
        return;
    }
    // The tick that ends here, as a guest call's return would check and count it.
    Frame& frame = frames.back();
    std::array<std::uint32_t, 9> end{}; // sp, r4-r11
    readRegisters(kIdleTickEndRegisters, end);
    if (auto breach =
            breachOnReturn(frame, end[0], std::span<const std::uint32_t, 8>(end.data() + 1, 8))) {
        fault(std::move(*breach));
        return;
    }
    const std::uint64_t used = instructions - frame.startInstructions;
    ++frame.stats->calls;
    frame.stats->instructions += used;
    frame.stats->maxInstructions = std::max(frame.stats->maxInstructions, used);

    if (observer != nullptr) { // each tick of the batch is a guest call of its own to it
        observer->guestCallEnded();
        observer->guestCallBegan(sysTickHandler, true);
    }

    // The next one, as deliverTick and a fresh guest call would start it.
    if (clock.cycles() < ticks.nextCycles()) {
        clock.advanceCycles(ticks.nextCycles() - clock.cycles());
    }
    ticks.advance();
    ++ticksDelivered;
    if (const std::uint64_t t = clock.microseconds(); trace.writes(t)) {
        trace.tick(ticksDelivered, frames.size() - 1, t);
    }
    frame.startInstructions = instructions;
    armRunaway();
    // A guest call's start registers (SP is the call's already), but LR on the handler: the
    // trampoline's own bx lr goes there, and the handler's first block puts LR back on the
    // trampoline before it runs. A PC written from a hook would make the engine leave its run
    // and enter it again, which costs more than a whole tick.
    std::array<std::uint32_t, 6> start{0, 0, 0, 0, sysTickHandler, kThumbBit};
    writeRegisters(kIdleTickStartRegisters, start);
    idleTickEntry = true;
    // The batch's first tick was a guest call, which refuses an entry without the Thumb bit.
    checkThumb = false;
    refreshAttention();
}

} // namespace panelsim
