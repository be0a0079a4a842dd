#include "sim/board/debug_hooks.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace panelsim {
namespace {

// How many guest blocks run between two questions to the listener: often enough to halt
// within a millisecond of wall time, rarely enough to cost nothing.
constexpr std::uint32_t kPollInterval = 1u << 12;

// Breakpoints are also counted per this many bytes of code, so that a block is looked at
// halfword by halfword only where one is near.
constexpr GuestAddress kChunk = 64;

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
      breakpoints_((codeEnd - codeBase) / 2, 0),
      breakpointChunks_((codeEnd - codeBase + kChunk - 1) / kChunk, 0) {}

DebugHooks::~DebugHooks() {
    detach();
}

void DebugHooks::attach(DebugListener& listener) {
    if (listener_ != nullptr) {
        throw std::logic_error("a debugger is attached already");
    }
    listener_ = &listener;
    board_.watchBlocks(true);
    aborted_ = false;
    pollCountdown_ = kPollInterval;
    // Every instruction is seen until the first block where none matters (and code
    // translated before now is translated again with the hooks).
    seeInstructions(true);
}

void DebugHooks::seeInstructions(bool on) {
    if (on == (codeHook_ != 0)) {
        return;
    }
    if (on) {
        uc_hook handle = 0;
        if (uc_hook_add(uc_, &handle, UC_HOOK_CODE, reinterpret_cast<void*>(&Callbacks::code), this,
                        codeBase_, codeEnd_ - 1) != UC_ERR_OK) {
            throw std::runtime_error("cannot install the debugger's code hook");
        }
        codeHook_ = handle;
        countSeen_ = ~std::uint64_t{0}; // the next instruction's number comes from the board
    } else {
        uc_hook_del(uc_, codeHook_);
        codeHook_ = 0;
    }
    // Blocks translated with (or without) the code hook go; the one running finishes as it is.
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
    std::fill(breakpointChunks_.begin(), breakpointChunks_.end(), 0);
    breakpointCount_ = 0;
    if (codeHook_ != 0) {
        uc_hook_del(uc_, codeHook_);
        codeHook_ = 0;
    }
    board_.watchBlocks(false);
    listener_ = nullptr;
    stepping_ = false;
    haltNext_ = false;
    replay_.reset();
    // Retranslate without the hook calls: the run goes on at full speed.
    uc_ctl_remove_cache(uc_, codeBase_, codeEnd_);
}

bool DebugHooks::breakpointIn(GuestAddress address, std::uint32_t size) const {
    if (breakpointCount_ == 0 || address < codeBase_ || address >= codeEnd_ || size == 0) {
        return false;
    }
    const GuestAddress offset = address - codeBase_;
    const GuestAddress last = std::min(offset + size, codeEnd_ - codeBase_) - 1;
    // Most blocks lie in chunks with no breakpoint at all.
    bool any = false;
    for (GuestAddress c = offset / kChunk; c <= last / kChunk; ++c) {
        any = any || breakpointChunks_[c] != 0;
    }
    if (!any) {
        return false;
    }
    for (GuestAddress h = offset / 2; h <= last / 2; ++h) {
        if (breakpoints_[h] != 0) {
            return true;
        }
    }
    return false;
}

void DebugHooks::markBreakpoint(GuestAddress address, bool set) {
    const GuestAddress offset = address - codeBase_;
    std::uint8_t& mark = breakpoints_[offset / 2];
    if ((mark != 0) == set) {
        return;
    }
    mark = set ? 1 : 0;
    breakpointCount_ += set ? 1 : -1;
    breakpointChunks_[offset / kChunk] =
        static_cast<std::uint8_t>(breakpointChunks_[offset / kChunk] + (set ? 1 : -1));
    if (breakpointCount_ == 0) {
        return;
    }
    const auto first = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                                    [](std::uint8_t m) { return m != 0; });
    const auto last = std::find_if(breakpoints_.rbegin(), breakpoints_.rend(),
                                   [](std::uint8_t m) { return m != 0; });
    firstBreakpoint_ = codeBase_ + 2 * static_cast<GuestAddress>(first - breakpoints_.begin());
    lastBreakpoint_ = codeBase_ + 2 * static_cast<GuestAddress>(breakpoints_.rend() - last - 1);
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
    markBreakpoint(address, true);
    return true;
}

bool DebugHooks::removeBreakpoint(GuestAddress address) {
    address &= ~1u;
    if (address < codeBase_ || address >= codeEnd_) {
        return false;
    }
    markBreakpoint(address, false);
    return true;
}

bool DebugHooks::addWatchpoint(GuestAddress address, std::uint32_t length, WatchKind kind) {
    if (length == 0 || std::uint64_t{address} + length > (std::uint64_t{1} << 32)) {
        return false;
    }
    if (findWatchpoint(address, length, kind) != watchpoints_.end()) {
        return true; // one watchpoint, however often it is added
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

std::vector<DebugHooks::Watchpoint>::iterator
DebugHooks::findWatchpoint(GuestAddress address, std::uint32_t length, WatchKind kind) {
    return std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const auto& w) {
        return w.address == address && w.length == length && w.kind == kind;
    });
}

bool DebugHooks::removeWatchpoint(GuestAddress address, std::uint32_t length, WatchKind kind) {
    const auto it = findWatchpoint(address, length, kind);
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
    board_.registerWritten();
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

void DebugHooks::blockNeedsLook(GuestAddress address, std::uint32_t size) {
    dropStaleMappings();
    if (abortAfterAccess_) {
        // Asked for inside an access while only blocks were watched: here, before the next.
        board_.abortRun(std::exchange(abortAfterAccess_, nullptr));
        return;
    }
    const bool pollDue = pollCountdown_ == 0;
    if (pollDue) {
        pollCountdown_ = kPollInterval;
    }
    if (address < codeBase_ || address >= codeEnd_ || aborted_ || quiet_ || abortAfterAccess_) {
        return; // (the platform's served entries are no code of the image's)
    }
    if (pollDue && listener_->haltRequested()) {
        haltNext_ = true;
    }
    const bool matters = instructionsMatter() || breakpointIn(address, size);
    if (matters == (codeHook_ != 0)) {
        return;
    }
    if (!matters) {
        // This block runs as translated (nothing in it halts); the ones after it without the
        // code hook.
        seeInstructions(false);
        return;
    }
    // The block must run with the code hook: it is translated anew and entered again. Inside
    // an IT block the engine cannot be re-entered: the next block has the hook.
    board_.resumeAt(address);
    seeInstructions(true);
}

void DebugHooks::dropStaleMappings() {
    if (staleMappings_) {
        // From 2.1 the engine's stores to a page written before skip the memory hooks until
        // the page is looked up again: dropping its page table lets a new watchpoint see them.
        // Here, before an instruction or a block, and not in the access a watchpoint halted
        // inside, whose look-up is still in use.
        staleMappings_ = false;
#ifdef uc_ctl_flush_tb
        uc_ctl_flush_tlb(uc_);
#endif
    }
}

void DebugHooks::code(GuestAddress address) {
    dropStaleMappings();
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
    if (skipAt_) {
        const bool same = *skipAt_ == address;
        skipAt_.reset();
        if (same) {
            return; // halted here already, and counted
        }
    }
    lastPc_ = address;
    // The instruction's number: the board counts a block as it begins, so the first
    // instruction seen after the count moved takes its number from the board.
    if (*board_.instructions != countSeen_) {
        countSeen_ = *board_.instructions;
        position_ = board_.instructionsBefore(address) + 1;
    } else {
        ++position_;
    }
    if (replayed(address)) {
        return;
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
            DebugStop stop{DebugStop::Reason::Watch, lastPc_, w.kind, std::max(address, w.address)};
            if (codeHook_ == 0) {
                // Only blocks were watched: which instruction it was is not known here.
                position_ = *board_.instructions;
                stop.exact = false;
            } else if (replay_ && (!replay_->watchesFrom || position_ < *replay_->watchesFrom)) {
                noted_ = Noted{position_, stop};
                return;
            } else if (replay_) {
                replay_.reset(); // the hit the re-run was looking for
            }
            halt(stop, HaltedIn::Access);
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
    // The code hook saw the faulting instruction, if it was on. A fault outside the code, or
    // in fetching the next instruction, never reached it: then the fault takes the place of
    // that next instruction, so that one step back is the last instruction that ran.
    const bool inCode = report.pc >= codeBase_ && report.pc < codeEnd_;
    const bool atInstruction = !isFetchFault(report.kind) && inCode;
    DebugStop stop{DebugStop::Reason::Fault, report.pc};
    if (atInstruction && codeHook_ != 0) {
        stop.pc = lastPc_;
    } else if (atInstruction) {
        // Only blocks were watched: the engine names the block's start.
        position_ = *board_.instructions;
        stop.exact = false;
    } else {
        position_ = *board_.instructions + 1;
    }
    // A re-run that meets the fault ends there, with what it noted on the way.
    replay_.reset();
    const std::uint32_t thumbPc = stop.pc | 1u;
    uc_reg_write(uc_, UC_ARM_REG_PC, &thumbPc);
    lastPc_ = stop.pc;
    stop.fault = &report;
    halt(stop, HaltedIn::Fault);
    if (faultAbort_) {
        std::rethrow_exception(std::exchange(faultAbort_, nullptr));
    }
    // Going on from a fault ends the run: the hooks have nothing more to do.
    aborted_ = true;
}

} // namespace panelsim
