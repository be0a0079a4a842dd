// Probes for tests: callbacks when execution reaches an address, a tick raised there, and the
// core's local exclusive monitor with store-exclusive failures on demand.
#include <bit>

#include "sim/board/board_impl.h"

namespace panelsim {

namespace {

// Whether the instruction at pc may lie inside an IT block: the engine does not keep the IT
// bits current inside a block, so the code is looked at. An IT instruction (0xBFxy, mask y
// non-zero) within the four instructions before pc whose block reaches pc; a halfword that
// only looks like one errs on the safe side.
bool insideItBlock(const uc_engine* uc, GuestAddress pc) {
    auto halfword = [uc](GuestAddress a) -> std::optional<std::uint16_t> {
        std::uint16_t v = 0;
        if (uc_mem_read(const_cast<uc_engine*>(uc), a, &v, 2) != UC_ERR_OK) {
            return std::nullopt;
        }
        return v;
    };
    for (GuestAddress it = pc - 2; it + 18 >= pc && it < pc; it -= 2) {
        const auto hw = halfword(it);
        if (!hw || (*hw & 0xFF00u) != 0xBF00u || (*hw & 0x000Fu) == 0) {
            continue;
        }
        const unsigned length = 4 - static_cast<unsigned>(std::countr_zero(*hw & 0x000Fu));
        GuestAddress at = it + 2;
        for (unsigned k = 0; k < length && at <= pc; ++k) {
            if (at == pc) {
                return true;
            }
            const auto next = halfword(at);
            at += next && isWideThumbHalfword(*next) ? 4 : 2;
        }
    }
    return false;
}

} // namespace

void Board::Impl::probeAt(GuestAddress pc) {
    if (pendingFault || pendingError) {
        return;
    }
    if (probeDoneAt == pc) {
        probeDoneAt.reset(); // ran before the pause its tick made
        return;
    }
    const auto it = probes.find(pc);
    if (it == probes.end()) {
        return;
    }
    probeRunning = pc;
    try {
        // A callback may add probes; index so that the vector may grow meanwhile.
        for (std::size_t i = 0; i < it->second.size(); ++i) {
            const auto callback = it->second[i];
            callback();
        }
    } catch (...) {
        failWith(std::current_exception());
    }
    probeRunning.reset();
}

void Board::Impl::raiseTick() {
    tickRaised = true;
    attention = true;
    // From a probe, taken before the probed instruction where the core would take it: the
    // run pauses there, as for a due tick. Otherwise the next block boundary takes it.
    if (!probeRunning || inTick || masked() || insideItBlock(uc, *probeRunning)) {
        return;
    }
    pause = Pause::RaisedTick;
    pausedAt = *probeRunning;
    uc_emu_stop(uc);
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
    if (!lost || insideItBlock(uc, pc)) {
        return;
    }
    // The store fails: nothing is written, the status register gets 1, and the run goes on
    // after the instruction (all exclusives are 32-bit), in a block counted already.
    setReg(board_detail::kCoreRegisters[it->second.statusRegister], 1);
    setReg(UC_ARM_REG_PC, (pc + 4) | 1u);
    countedAt = pc + 4;
    attention = true;
}

} // namespace panelsim
