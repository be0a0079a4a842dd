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

const std::string& Board::Impl::nameOf(GuestAddress entry) {
    auto it = entryNames.find(entry);
    if (it == entryNames.end()) {
        it = entryNames.emplace(entry, describe(entry & ~1u)).first;
    }
    return it->second;
}

std::uint32_t Board::Impl::call(GuestAddress entry, std::span<const std::uint32_t> args,
                                const std::string& name, bool isTick) {
    if (!loaded) {
        throw std::logic_error("guest call before an image is loaded");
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
        // The engine crashes past 64 nested runs; a guest that keeps calling back into
        // itself through services must stop with a report well before that.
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
    for (std::size_t i = 0; i < 4; ++i) {
        setReg(kCoreRegisters[i], i < args.size() ? args[i] : 0);
    }
    setReg(UC_ARM_REG_SP, sp);
    setReg(UC_ARM_REG_LR, mm::kReturnTrampoline | 1u);
    // A fresh call starts in Thumb state with no IT block pending, whatever a faulted run
    // left behind (the outer state comes back with the context).
    setReg(UC_ARM_REG_XPSR, kThumbBit);
    std::array<std::uint32_t, 8> calleeSaved{};
    for (std::size_t i = 0; i < calleeSaved.size(); ++i) {
        calleeSaved[i] = reg(kCoreRegisters[4 + i]);
    }

    const bool traced = !isTick && trace.enabled(); // a tick has its own record
    if (traced) {
        trace.write({{"kind", "guest_call"},
                     {"entry", name},
                     {"args", std::vector<std::uint32_t>(args.begin(), args.end())},
                     {"depth", level + 1}},
                    clock.microseconds());
    }
    const std::uint64_t before = instructions;
    frames.push_back({&name, instructions});
    const auto wallStart = std::chrono::steady_clock::now();
    const uc_err err = uc_emu_start(uc, entry, mm::kReturnTrampoline, 0, 0);
    if (level == 0) {
        wallSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        wallInstructions += instructions - before;
    }

    const std::uint32_t result = reg(UC_ARM_REG_R0);
    const GuestAddress pc = reg(UC_ARM_REG_PC);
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
    } else if (pc != mm::kReturnTrampoline) {
        report = makeReport(FaultKind::Other, "guest run stopped at " + hex32(pc));
    } else if (reg(UC_ARM_REG_SP) != sp) {
        report = makeReport(FaultKind::CallingConvention, name + " returned with sp " +
                                                              hex32(reg(UC_ARM_REG_SP)) +
                                                              " instead of " + hex32(sp));
    } else {
        for (std::size_t i = 0; i < calleeSaved.size(); ++i) {
            if (reg(kCoreRegisters[4 + i]) != calleeSaved[i]) {
                report = makeReport(FaultKind::CallingConvention,
                                    name + " returned with r" + std::to_string(4 + i) + " changed");
                break;
            }
        }
    }
    frames.pop_back();

    GuestCallStats& stats = callStats[name];
    const std::uint64_t used = instructions - before;
    ++stats.calls;
    stats.instructions += used;
    stats.maxInstructions = std::max(stats.maxInstructions, used);

    if (traced && !error && !report) {
        trace.write(
            {{"kind", "guest_return"}, {"entry", name}, {"result", result}, {"instructions", used}},
            clock.microseconds());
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

GuestCrash Board::Impl::crash(FaultReport report) {
    lastFault = report;
    trace.write(report.toJson(), clock.microseconds());
    return GuestCrash(std::move(report));
}

// The reset routine runs with SysTick live, as on the panel: it must mask interrupts itself
// while the data regions still hold garbage.
void Board::Impl::runReset() {
    const Symbol& reset = symbols.at("ResetISR");
    call(reset.entry(), {}, nameOf(reset.entry()));
}

} // namespace panelsim
