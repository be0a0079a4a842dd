// Guest calls: AAPCS arguments, LR on the return trampoline, the whole CPU context saved around
// a nested call, and the calling convention checked on return.
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "sim/board/board_impl.h"

namespace panelsim {

namespace mm = memory_map;
using namespace board_detail;

namespace {

constexpr int kMaxCallDepth = 32;

} // namespace

const Board::Impl::Callee& Board::Impl::calleeAt(GuestAddress entry) {
    auto it = callees.find(entry);
    if (it == callees.end()) {
        std::string name = describe(entry & ~1u);
        GuestCallStats* stats = &callStats[name];
        it = callees.emplace(entry, Callee{std::move(name), stats}).first;
    }
    return it->second;
}

std::uint32_t Board::Impl::call(GuestAddress entry, std::span<const std::uint32_t> args,
                                const Callee& callee, bool isTick) {
    const std::string& name = callee.name;
    if (!loaded) {
        throw std::logic_error("guest call before an image is loaded");
    }
    if (stopRequest.load(std::memory_order_relaxed)) {
        throw RunStopped();
    }
    const int level = static_cast<int>(frames.size());
    if ((entry & 1u) == 0) {
        FaultReport r =
            makeReport(FaultKind::InvalidState,
                       "guest call to " + hex32(entry) + " without the Thumb bit (" + name + ")");
        r.pc = entry;
        r.pcSymbol = describe(entry);
        throw crash(std::move(r));
    }
    if (level >= kMaxCallDepth) {
        // A guest that keeps calling back into itself through services would otherwise
        // only stop when the host's own stack runs out.
        throw crash(makeReport(FaultKind::NestedTooDeep, "guest calls nested deeper than " +
                                                             std::to_string(kMaxCallDepth) +
                                                             " (calling " + name + ")"));
    }
    if (static_cast<int>(contexts.size()) <= level) {
        uc_context* c = nullptr;
        check(uc_context_alloc(uc, &c), "unicorn context");
        contexts.push_back(c);
    }
    if (level > 0) {
        check(uc_context_save(uc, contexts[level]), "unicorn context save");
    }

    GuestAddress sp = level == 0 ? mm::kPlatformStackEnd : reg(UC_ARM_REG_SP);
    const std::size_t stacked = args.size() > 4 ? args.size() - 4 : 0;
    sp = (sp - static_cast<GuestAddress>(4 * stacked)) & ~7u;
    try {
        for (std::size_t i = 0; i < stacked; ++i) {
            self.write32(sp + static_cast<GuestAddress>(4 * i), args[4 + i]);
        }
    } catch (const GuestFault& e) {
        if (level > 0) {
            uc_context_restore(uc, contexts[level]);
        }
        throw crash(makeReport(FaultKind::UnmappedWrite,
                               std::string("no stack room for the arguments of ") + name + ": " +
                                   e.what()));
    }
    // A fresh call starts in Thumb state with no IT block pending, whatever a faulted run
    // left behind (the outer state comes back with the context).
    std::array<std::uint32_t, 7> start{0, 0, 0, 0, sp, mm::kReturnTrampoline | 1u, kThumbBit};
    std::copy_n(args.begin(), std::min<std::size_t>(args.size(), 4), start.begin());
    writeRegisters(kCallStartRegisters, start);
    std::array<std::uint32_t, 8> calleeSaved{};
    readRegisters(kCalleeSavedRegisters, calleeSaved);

    const bool traced = !isTick && trace.enabled(); // a tick has its own record
    if (const std::uint64_t t = clock.microseconds(); traced && trace.writes(t)) {
        TraceLine(trace, t)
            .numbers("args", args)
            .number("depth", static_cast<std::uint64_t>(level) + 1)
            .text("entry", name)
            .text("kind", "guest_call");
    }
    const std::uint64_t before = instructions;
    frames.push_back({&name, callee.stats, instructions, sp, calleeSaved});
    armRunaway();
    if (observer != nullptr) {
        observer->guestCallBegan(entry, isTick);
    }
    const auto wallStart = std::chrono::steady_clock::now();
    const uc_err err = runToReturn(entry);
    if (level == 0) {
        wallSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        wallInstructions += instructions - before;
    }

    std::array<std::uint32_t, 11> end{}; // r0, pc, sp, r4-r11
    readRegisters(kCallEndRegisters, end);
    const std::uint32_t result = end[0];
    const GuestAddress pc = end[1];
    if (pc == mm::kRunExit) {
        setReg(UC_ARM_REG_PC, mm::kReturnTrampoline); // where the call returned to
    }
    std::optional<FaultReport> report;
    std::exception_ptr error;
    if (pendingError) {
        error = pendingError;
        pendingError = nullptr;
        pendingFault.reset();
    } else if (pendingFault) {
        report = std::move(pendingFault);
        pendingFault.reset();
    } else if (err != UC_ERR_OK) {
        report =
            makeReport(FaultKind::Other, std::string("emulation stopped: ") + uc_strerror(err));
    } else if (pc != mm::kRunExit) {
        report = makeReport(FaultKind::Other, "guest run stopped at " + hex32(pc));
    } else {
        report = breachOnReturn(frames.back(), end[2],
                                std::span<const std::uint32_t, 8>(end.data() + 3, 8));
    }
    const std::uint64_t used = instructions - frames.back().startInstructions;
    frames.pop_back();
    armRunaway();
    if (observer != nullptr) {
        observer->guestCallEnded();
    }

    GuestCallStats& stats = *callee.stats;
    ++stats.calls;
    stats.instructions += used;
    stats.maxInstructions = std::max(stats.maxInstructions, used);

    if (const std::uint64_t t = clock.microseconds();
        traced && !error && !report && trace.writes(t)) {
        TraceLine(trace, t)
            .text("entry", name)
            .number("instructions", used)
            .text("kind", "guest_return")
            .number("result", result);
    }
    if (report && debug) {
        report->pcSource = sourceLines.describe(report->pc);
        debug->guestFault(*report); // before the fault's state is gone
    }
    if (level > 0) {
        uc_context_restore(uc, contexts[level]);
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if (report) {
        throw crash(std::move(*report));
    }
    return result;
}

// The engine is never entered from inside one of its own hooks: a served entry or a due tick
// stops it, the host does that work while it is idle (nested guest calls included), and the
// run resumes where it stopped. So code translated for an outer run is never in use while an
// inner run may flush the translations.
uc_err Board::Impl::runToReturn(GuestAddress entry) {
    GuestAddress pc = entry;
    for (;;) {
        pause = Pause::None;
        checkThumb = true;
        refreshAttention();
        const uc_err err = uc_emu_start(uc, pc, mm::kRunExit, 0, 0);
        const Pause why = pause;
        const GuestAddress at = pausedAt;
        if (err != UC_ERR_OK || pendingFault || pendingError || why == Pause::None) {
            return err;
        }
        if (why == Pause::Semihosting) {
            serveSemihosting(at);
            if (pendingFault || pendingError) {
                return UC_ERR_OK;
            }
            pc = (at + 2) | 1u; // on after the bkpt, a block of its own
            continue;
        }
        // The block a raised tick interrupted is still the one being run once it returns.
        const GuestAddress interruptedBlock = blockStart;
        const std::uint32_t interruptedSize = blockSize;
        if (why == Pause::Service) {
            runService(at);
        } else if (why != Pause::Debugger) {
            try {
                deliverDue();
            } catch (...) {
                pendingError = std::current_exception();
            }
        }
        if (pendingFault || pendingError) {
            return UC_ERR_OK;
        }
        // The block at the pause has been counted (a service) or has had its tick; a tick
        // raised by a probe paused inside a block counted already, after its probe ran; the
        // debugger's pause came at the start of a block counted already.
        if (why == Pause::Service) {
            resumedService = at;
        } else {
            tickTakenAt = at;
        }
        if (why == Pause::RaisedTick) {
            countedAt = at;
            probeDoneAt = at;
            blockStart = interruptedBlock;
            blockSize = interruptedSize;
        }
        if (why == Pause::Debugger) {
            countedAt = at;
        }
        pc = at | 1u;
    }
}

std::optional<FaultReport>
Board::Impl::breachOnReturn(const Frame& frame, GuestAddress sp,
                            std::span<const std::uint32_t, 8> calleeSaved) const {
    if (sp != frame.sp) {
        return makeReport(FaultKind::CallingConvention, *frame.name + " returned with sp " +
                                                            hex32(sp) + " instead of " +
                                                            hex32(frame.sp));
    }
    for (std::size_t i = 0; i < frame.calleeSaved.size(); ++i) {
        if (calleeSaved[i] != frame.calleeSaved[i]) {
            return makeReport(FaultKind::CallingConvention, *frame.name + " returned with r" +
                                                                std::to_string(4 + i) + " changed");
        }
    }
    return std::nullopt;
}

GuestCrash Board::Impl::crash(FaultReport report) {
    if (report.pcSource.empty()) {
        report.pcSource = sourceLines.describe(report.pc);
    }
    lastFault = report;
    trace.write(report.toJson(), clock.microseconds());
    return GuestCrash(std::move(report));
}

// The reset routine runs with SysTick live, as on the panel: it must mask interrupts itself
// while the data regions still hold garbage.
void Board::Impl::runReset() {
    const Symbol& reset = symbols.at("ResetISR");
    call(reset.entry(), {}, calleeAt(reset.entry()));
}

} // namespace panelsim
