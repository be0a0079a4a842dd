#include "sim/board/debug_hooks.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace panelsim {
namespace {

// How many guest instructions run between two questions to the listener: often enough to
// halt within a millisecond of wall time, rarely enough to cost nothing.
constexpr std::uint32_t kPollInterval = 1u << 14;

constexpr std::array<int, kDebugRegisterCount> kEngineRegisters = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,        UC_ARM_REG_R2,      UC_ARM_REG_R3,
    UC_ARM_REG_R4,      UC_ARM_REG_R5,        UC_ARM_REG_R6,      UC_ARM_REG_R7,
    UC_ARM_REG_R8,      UC_ARM_REG_R9,        UC_ARM_REG_R10,     UC_ARM_REG_R11,
    UC_ARM_REG_R12,     UC_ARM_REG_SP,        UC_ARM_REG_LR,      UC_ARM_REG_PC,
    UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,       UC_ARM_REG_PSP,     UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL,
};

bool isFetchFault(FaultKind kind) {
    return kind == FaultKind::UnmappedFetch || kind == FaultKind::FetchProtected ||
           kind == FaultKind::InvalidState;
}

} // namespace

struct DebugHooks::Callbacks {
    static void code(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        static_cast<DebugHooks*>(user)->code(static_cast<GuestAddress>(address));
    }
    static void memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                       void* user) {
        static_cast<DebugHooks*>(user)->memory(type == UC_MEM_WRITE,
                                               static_cast<GuestAddress>(address), size);
    }
};

DebugHooks::DebugHooks(uc_struct* engine, BoardSide board, GuestAddress codeBase,
                       GuestAddress codeEnd)
    : uc_(engine), board_(std::move(board)), codeBase_(codeBase), codeEnd_(codeEnd),
      breakpoints_((codeEnd - codeBase) / 2, 0) {}

DebugHooks::~DebugHooks() {
    detach();
}

void DebugHooks::attach(DebugListener& listener) {
    if (listener_ != nullptr) {
        throw std::logic_error("a debugger is attached already");
    }
    uc_hook handle = 0;
    if (uc_hook_add(uc_, &handle, UC_HOOK_CODE, reinterpret_cast<void*>(&Callbacks::code), this,
                    codeBase_, codeEnd_ - 1) != UC_ERR_OK) {
        throw std::runtime_error("cannot install the debugger's code hook");
    }
    codeHook_ = handle;
    listener_ = &listener;
    aborted_ = false;
    pollCountdown_ = kPollInterval;
    // Code translated before now runs without the hook.
    uc_ctl_remove_cache(uc_, codeBase_, codeEnd_);
}

void DebugHooks::detach() {
    if (listener_ == nullptr) {
        return;
    }
    for (const Watchpoint& w : watchpoints_) {
        uc_hook_del(uc_, w.hook);
    }
    watchpoints_.clear();
    std::fill(breakpoints_.begin(), breakpoints_.end(), 0);
    breakpointCount_ = 0;
    uc_hook_del(uc_, codeHook_);
    listener_ = nullptr;
    stepping_ = false;
    haltNext_ = false;
    replay_.reset();
    // Retranslate without the hook calls: the run goes on at full speed.
    uc_ctl_remove_cache(uc_, codeBase_, codeEnd_);
}

bool DebugHooks::isBreakpoint(GuestAddress address) const {
    return breakpointCount_ != 0 && address >= codeBase_ && address < codeEnd_ &&
           breakpoints_[(address - codeBase_) / 2] != 0;
}

bool DebugHooks::addBreakpoint(GuestAddress address) {
    address &= ~1u;
    if (address < codeBase_ || address >= codeEnd_) {
        return false;
    }
    std::uint8_t& mark = breakpoints_[(address - codeBase_) / 2];
    if (mark == 0) {
        ++breakpointCount_;
    }
    mark = 1;
    return true;
}

bool DebugHooks::removeBreakpoint(GuestAddress address) {
    address &= ~1u;
    if (address < codeBase_ || address >= codeEnd_) {
        return false;
    }
    std::uint8_t& mark = breakpoints_[(address - codeBase_) / 2];
    if (mark != 0) {
        --breakpointCount_;
    }
    mark = 0;
    return true;
}

bool DebugHooks::addWatchpoint(GuestAddress address, std::uint32_t length, WatchKind kind) {
    if (length == 0 || std::uint64_t{address} + length > (std::uint64_t{1} << 32)) {
        return false;
    }
    int type = 0;
    switch (kind) {
    case WatchKind::Write:
        type = UC_HOOK_MEM_WRITE;
        break;
    case WatchKind::Read:
        type = UC_HOOK_MEM_READ;
        break;
    case WatchKind::Access:
        type = UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
        break;
    }
    // The engine matches a hook on the first byte of an access only: start early enough to
    // see an access of up to 8 bytes that begins before the range and reaches into it.
    const std::uint64_t first = address >= 7 ? address - 7 : 0;
    uc_hook handle = 0;
    if (uc_hook_add(uc_, &handle, type, reinterpret_cast<void*>(&Callbacks::memory), this, first,
                    std::uint64_t{address} + length - 1) != UC_ERR_OK) {
        return false;
    }
    watchpoints_.push_back({address, length, kind, handle});
    staleMappings_ = true;
    return true;
}

bool DebugHooks::removeWatchpoint(GuestAddress address, std::uint32_t length, WatchKind kind) {
    const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const auto& w) {
        return w.address == address && w.length == length && w.kind == kind;
    });
    if (it == watchpoints_.end()) {
        return false;
    }
    uc_hook_del(uc_, it->hook);
    watchpoints_.erase(it);
    return true;
}

void DebugHooks::continueRun() {
    stepping_ = false;
}

void DebugHooks::step(bool maskInterrupts) {
    stepping_ = true;
    maskInterrupts_ = maskInterrupts;
    stepDepth_ = board_.callDepth();
    stepFromTick_ = board_.inTick();
}

std::uint32_t DebugHooks::reg(DebugRegister r) const {
    std::uint32_t value = 0;
    uc_reg_read(uc_, kEngineRegisters.at(static_cast<std::size_t>(r)), &value);
    if (r == DebugRegister::Pc && (haltedIn_ == HaltedIn::Code || haltedIn_ == HaltedIn::Access)) {
        // Inside a hook the engine may still hold the start of the block.
        value = lastPc_;
    }
    return value;
}

void DebugHooks::setReg(DebugRegister r, std::uint32_t value) {
    if (r == DebugRegister::Pc) {
        value |= 1u; // the core runs Thumb code only
        if (haltedIn_ == HaltedIn::Access) {
            // Not in the middle of an instruction: at the next one.
            pcAfterAccess_ = value;
            lastPc_ = value & ~1u;
            return;
        }
        // The engine leaves the block and goes on at the new PC, where the hook then sees
        // the instruction that is about to run: not a reason to halt again.
        lastPc_ = value & ~1u;
        skipAt_ = lastPc_;
    }
    uc_reg_write(uc_, kEngineRegisters.at(static_cast<std::size_t>(r)), &value);
}

void DebugHooks::abort(std::exception_ptr error) {
    aborted_ = true;
    stepping_ = false;
    switch (haltedIn_) {
    case HaltedIn::Code:
        board_.abortRun(std::move(error));
        break;
    case HaltedIn::Access:
        // The engine cannot stop in the middle of an instruction: at the next one.
        abortAfterAccess_ = std::move(error);
        break;
    default:
        faultAbort_ = std::move(error);
        break;
    }
}

void DebugHooks::replay(const Replay& replay) {
    replay_ = replay;
    noted_.reset();
    stepping_ = false;
    haltNext_ = false;
    stepDepth_ = replay.depth;
    stepFromTick_ = replay.fromTick;
    maskInterrupts_ = replay.maskInterrupts;
}

bool DebugHooks::replayed(GuestAddress address) {
    if (!replay_) {
        return false;
    }
    if (position_ >= replay_->until) {
        if (replay_->steps && (isBreakpoint(address) || stepEndsAt())) {
            noted_ = Noted{position_, {DebugStop::Reason::Step, address}};
        }
        replay_.reset();
        halt({DebugStop::Reason::Step, address}, HaltedIn::Code);
        return true;
    }
    if (isBreakpoint(address)) {
        noted_ = Noted{position_, {DebugStop::Reason::Breakpoint, address}};
    } else if (replay_->steps && stepEndsAt()) {
        noted_ = Noted{position_, {DebugStop::Reason::Step, address}};
    }
    return true;
}

bool DebugHooks::stepEndsAt() const {
    const int depth = board_.callDepth();
    const bool enteredTick = board_.inTick() && !stepFromTick_;
    if (enteredTick) {
        // The handler interrupted the stepped code (one level deeper), or the platform ran it
        // from its own loop.
        return !maskInterrupts_ && depth <= stepDepth_ + 1;
    }
    return depth <= stepDepth_;
}

void DebugHooks::code(GuestAddress address) {
    if (staleMappings_) {
        // From 2.1 the engine's stores to a page written before skip the memory hooks until
        // the page is looked up again: dropping its page table lets a new watchpoint see them.
        // Here, before an instruction, and not in the access a watchpoint halted inside,
        // whose look-up is still in use.
        staleMappings_ = false;
#ifdef uc_ctl_flush_tb
        uc_ctl_flush_tlb(uc_);
#endif
    }
    if (abortAfterAccess_) {
        board_.abortRun(std::exchange(abortAfterAccess_, nullptr));
        return;
    }
    if (listener_ == nullptr || aborted_ || quiet_) {
        return;
    }
    watchedThisInstruction_ = false;
    if (pcAfterAccess_) {
        const std::uint32_t pc = *std::exchange(pcAfterAccess_, std::nullopt);
        uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
        skipAt_ = pc & ~1u;
        lastPc_ = pc & ~1u;
        return;
    }
    lastPc_ = address;
    ++position_;
    if (replayed(address)) {
        return;
    }
    if (skipAt_) {
        const bool same = *skipAt_ == address;
        skipAt_.reset();
        if (same) {
            return;
        }
    }
    if (isBreakpoint(address)) {
        halt({DebugStop::Reason::Breakpoint, address}, HaltedIn::Code);
        return;
    }
    if (stepping_ && stepEndsAt()) {
        halt({DebugStop::Reason::Step, address}, HaltedIn::Code);
        return;
    }
    if (haltNext_) {
        haltNext_ = false;
        halt({DebugStop::Reason::Halt, address}, HaltedIn::Code);
        return;
    }
    if (--pollCountdown_ == 0) {
        pollCountdown_ = kPollInterval;
        if (listener_->haltRequested()) {
            halt({DebugStop::Reason::Halt, address}, HaltedIn::Code);
        }
    }
}

void DebugHooks::memory(bool write, GuestAddress address, int size) {
    if (listener_ == nullptr || aborted_ || quiet_ || watchedThisInstruction_ ||
        abortAfterAccess_) {
        return;
    }
    const std::uint64_t end = std::uint64_t{address} + static_cast<std::uint32_t>(size);
    for (const Watchpoint& w : watchpoints_) {
        const bool kindMatches =
            w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
        const std::uint64_t watchEnd = std::uint64_t{w.address} + w.length;
        if (kindMatches && address < watchEnd && end > w.address) {
            // As a core's data watchpoint does: at the accessing instruction, before it has
            // completed (the client steps over it to see the new value).
            watchedThisInstruction_ = true;
            if (replay_) {
                noted_ = Noted{
                    position_,
                    {DebugStop::Reason::Watch, lastPc_, w.kind, std::max(address, w.address)}};
                return;
            }
            halt({DebugStop::Reason::Watch, lastPc_, w.kind, std::max(address, w.address)},
                 HaltedIn::Access);
            return;
        }
    }
}

void DebugHooks::halt(DebugStop stop, HaltedIn where) {
    stepping_ = false;
    haltedIn_ = where;
    struct Leave {
        HaltedIn& where;
        ~Leave() { where = HaltedIn::Nothing; }
    } leave{haltedIn_};
    listener_->halted(stop);
}

void DebugHooks::guestFault(const FaultReport& report) {
    if (listener_ == nullptr || aborted_) {
        return;
    }
    // The code hook saw the faulting instruction; a fault outside the code never reached it.
    const bool inCode = report.pc >= codeBase_ && report.pc < codeEnd_;
    const GuestAddress pc = isFetchFault(report.kind) || !inCode ? report.pc : lastPc_;
    const std::uint32_t thumbPc = pc | 1u;
    uc_reg_write(uc_, UC_ARM_REG_PC, &thumbPc);
    lastPc_ = pc;
    DebugStop stop{DebugStop::Reason::Fault, pc};
    stop.fault = &report;
    halt(stop, HaltedIn::Fault);
    if (faultAbort_) {
        std::rethrow_exception(std::exchange(faultAbort_, nullptr));
    }
    // Going on from a fault ends the run: the hooks have nothing more to do.
    aborted_ = true;
}

} // namespace panelsim
