// Probes for tests: callbacks when execution reaches an address, a tick raised there, and the
// core's local exclusive monitor with store-exclusive failures on demand.
#include "sim/board/board_impl.h"

namespace panelsim {

namespace {

// The IT bits of xPSR: [26:25] and [15:10].
constexpr std::uint32_t kItBits = 0x0600FC00u;

} // namespace

void Board::Impl::probeAt(GuestAddress pc) {
    if (pendingFault || pendingError) {
        return;
    }
    const auto it = probes.find(pc);
    if (it == probes.end()) {
        return;
    }
    try {
        // A callback may add probes; index so that the vector may grow meanwhile.
        for (std::size_t i = 0; i < it->second.size(); ++i) {
            const auto callback = it->second[i];
            callback();
        }
    } catch (...) {
        failWith(std::current_exception());
    }
}

void Board::Impl::raiseTick() {
    tickRaised = true;
    // Taken at once where the core would take it; otherwise it waits for the block hook.
    if (frames.empty() || inTick || masked() || (reg(UC_ARM_REG_XPSR) & kItBits) != 0) {
        return;
    }
    deliverDue();
}

void Board::Impl::exclusiveAt(GuestAddress pc) {
    const auto it = exclusives.find(pc);
    if (it == exclusives.end() || pendingFault || pendingError) {
        return;
    }
    if (!it->second.store) {
        monitorOpen = true;
        return;
    }
    ++storeExclusives;
    const bool injected = storeExclusives == failStoreExclusiveAt;
    const bool lost = !monitorOpen || injected;
    monitorOpen = false;
    // Inside an IT block a redirected PC may be ignored; the engine's own monitor decides there.
    if (!lost || (reg(UC_ARM_REG_XPSR) & kItBits) != 0) {
        return;
    }
    // The store fails: nothing is written, the status register gets 1, and the run goes on
    // after the instruction (all exclusives are 32-bit).
    setReg(board_detail::kCoreRegisters[it->second.statusRegister], 1);
    setReg(UC_ARM_REG_PC, (pc + 4) | 1u);
}

} // namespace panelsim
