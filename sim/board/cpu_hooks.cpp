// The CPU hooks: instruction counting and SysTick at block boundaries, memory faults,
// exceptions and undefined instructions, the parking handlers; and the fault reports.
#include <limits>

#include "sim/board/board_impl.h"

namespace panelsim {

namespace mm = memory_map;
using namespace board_detail;

struct Board::Impl::Hooks {
    static Board::Impl& impl(void* user) { return *static_cast<Board::Impl*>(user); }

    static void onBlock(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
        impl(user).block(static_cast<GuestAddress>(address), size);
    }

    static void onServed(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        impl(user).servedEntryReached(static_cast<GuestAddress>(address));
    }

    static bool onBadAccess(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                            std::int64_t value, void* user) {
        return impl(user).badAccess(type, static_cast<GuestAddress>(address), size, value);
    }

    static void onInterrupt(uc_engine*, std::uint32_t number, void* user) {
        impl(user).interrupt(number);
    }

    static bool onInvalid(uc_engine*, void* user) {
        Board::Impl& m = impl(user);
        m.fault(m.makeReport(FaultKind::UndefinedInstruction, "undefined instruction"));
        return false;
    }

    static void onEdge(uc_engine*, uc_tb*, uc_tb*, void* user) { ++impl(user).blockLinksMade; }

    // The engine runs the hooks of one address in no order we rely on: where a probe sits
    // on an exclusive instruction, the probe's hook handles both, the probe first (a tick it
    // raises before a store-exclusive makes that store fail).
    static void onProbe(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        Board::Impl& m = impl(user);
        const auto pc = static_cast<GuestAddress>(address);
        m.probeAt(pc);
        if (m.pause == Pause::None && m.exclusives.contains(pc)) {
            m.exclusiveAt(pc);
        }
    }

    static void onExclusive(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        Board::Impl& m = impl(user);
        const auto pc = static_cast<GuestAddress>(address);
        if (!m.probes.contains(pc)) {
            m.exclusiveAt(pc);
        }
    }

    static void onPark(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        Board::Impl& m = impl(user);
        const auto pc = static_cast<GuestAddress>(address);
        m.fault(m.makeReport(FaultKind::FaultHandler,
                             "the guest reached its fault handler " + m.symbols.describe(pc)));
    }
};

void Board::Impl::installHooks() {
    addHook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&Hooks::onBlock), 1, 0);
    addHook(UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::onServed), mm::kServedBase,
            mm::kServedEnd - 1);
    addHook(UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Hooks::onBadAccess), 1, 0);
    addHook(UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&Hooks::onBadAccess), 1, 0);
    addHook(UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::onInterrupt), 1, 0);
    addHook(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&Hooks::onInvalid), 1, 0);
    addHook(UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(&Hooks::onEdge), 1, 0);
}

void Board::Impl::onExecute(GuestAddress pc, std::function<void()> callback) {
    auto [it, added] = probes.try_emplace(pc);
    it->second.push_back(std::move(callback));
    if (added) {
        addHook(UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::onProbe), pc, pc);
        // Blocks translated before the hook existed would run past it.
        uc_ctl_remove_cache(uc, pc, pc + 2);
    }
}

void Board::Impl::watchExclusives(std::span<const std::uint8_t> code, GuestAddress base) {
    for (const ExclusiveInstruction& e : findExclusives(code, base)) {
        exclusives[e.address] = e;
        addHook(UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::onExclusive), e.address, e.address);
    }
}

void Board::Impl::watchParkingHandler(GuestAddress address) {
    addHook(UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::onPark), address, address);
}

inline void Board::Impl::countBlock(GuestAddress address, std::uint32_t size, std::uint32_t count) {
    blockStart = address;
    blockSize = size;
    instructions += count;
    clock.advanceCycles(count);
    if (observer != nullptr) {
        observer->block(address, size, count);
    }
    if (instructions > runawayAt) [[unlikely]] {
        runaway();
    }
}

// The hook of every block. Its short path is the common case: nothing pending, no tick due, a
// block decoded before that needs no state check. Everything else takes the full path.
void Board::Impl::block(GuestAddress address, std::uint32_t size) {
    if (!attention && clock.cycles() < tickWatch && !stopRequest.load(std::memory_order_relaxed))
        [[likely]] {
        const ThumbBlock* known = blocks.find(address, size);
        if (known != nullptr && known->counted && !(checkThumb && size % 4 == 0)) [[likely]] {
            checkThumb = known->mayLeaveThumb;
            countBlock(address, size, known->instructions);
            return;
        }
    }
    fullBlock(address, size);
}

void Board::Impl::refreshAttention() {
    attention = idleTickEntry || pendingFault || pendingError || resumedService.has_value() ||
                tickRaised || tickTakenAt.has_value() || countedAt.has_value() ||
                debugBlocks != nullptr;
    tickWatch = ticks.enabled() ? ticks.nextCycles() : std::numeric_limits<std::uint64_t>::max();
}

void Board::Impl::fullBlock(GuestAddress address, std::uint32_t size) {
    struct Refresh {
        Board::Impl& m;
        ~Refresh() { m.refreshAttention(); }
    } refresh{*this};
    if (idleTickEntry) [[unlikely]] {
        // The next idle tick's handler, reached through the trampoline (nextIdleTick).
        idleTickEntry = false;
        setReg(UC_ARM_REG_LR, mm::kReturnTrampoline | 1u);
    }
    if (pendingFault || pendingError) {
        return;
    }
    if (resumedService == address || address == mm::kReturnTrampoline) {
        // Counted before the service paused the run; or the return trampoline, whose code
        // hook sends the run on: no code of the image's.
        return;
    }
    if (stopRequest.load(std::memory_order_relaxed)) [[unlikely]] {
        stopAtBlock();
        return;
    }
    if (tickPending() && !inTick) [[unlikely]] {
        if (tickAtBlock(address)) {
            return;
        }
    } else {
        tickTakenAt.reset();
    }
    if (countedAt == address) [[unlikely]] {
        // Resumed inside a block that was counted when it began.
        countedAt.reset();
        return;
    }
    const ThumbBlock* known = blocks.find(address, size);
    if (known == nullptr) [[unlikely]] {
        known = &decodeBlock(address, size);
    }
    // The core keeps running ARM-state code after a branch to an even address instead of
    // faulting as a Cortex-M3 would; catch it on the block that follows. Only a bx, blx or load
    // of the PC can get there, so xPSR is read only after a block that ends with one (or after
    // the engine starts, or after a debugger has set a register); and ARM instructions
    // are four bytes each, so only a block whose size is a multiple of four can be one.
    const bool check = checkThumb;
    checkThumb = known->mayLeaveThumb;
    if (check && size % 4 == 0 && (reg(UC_ARM_REG_XPSR) & kThumbBit) == 0) [[unlikely]] {
        leftThumb(address);
        return;
    }
    countBlock(address, size, known->instructions);
    if (debugBlocks != nullptr) [[unlikely]] {
        debugBlocks->block(address, size);
    }
}

void Board::Impl::armRunaway() {
    runawayAt = std::numeric_limits<std::uint64_t>::max();
    if (!frames.empty() && frames.front().startInstructions <= runawayAt - instructionLimit) {
        runawayAt = frames.front().startInstructions + instructionLimit;
    }
}

void Board::Impl::stopAtBlock() {
    failWith(std::make_exception_ptr(RunStopped()));
}

// PRIMASK is read only with a tick pending: a register read costs several empty hooks.
// cpsie and msr end a block, so the block after an unmasking one takes the tick.
bool Board::Impl::tickAtBlock(GuestAddress address) {
    const bool tickTaken = tickTakenAt == address;
    tickTakenAt.reset();
    if (masked()) {
        holdMasked();
        return false;
    }
    return !tickTaken && tickDue(address);
}

const ThumbBlock& Board::Impl::decodeBlock(GuestAddress address, std::uint32_t size) {
    std::vector<std::uint8_t> code(size);
    ThumbBlock decoded;
    if (size > 0 && uc_mem_read(uc, address, code.data(), size) == UC_ERR_OK) {
        decoded = decodeThumbBlock(code);
    }
    // The return trampoline's hook sends the run on: it holds no code of the image's.
    decoded.counted = address != mm::kReturnTrampoline;
    return blocks.store(address, size, decoded);
}

void Board::Impl::leftThumb(GuestAddress address) {
    FaultReport r = makeReport(FaultKind::InvalidState,
                               "branch to " + hex32(address) + " without the Thumb bit");
    r.pc = address;
    r.pcSymbol = describe(address);
    fault(std::move(r));
}

void Board::Impl::runaway() {
    fault(makeReport(FaultKind::Runaway, "guest call " + *frames.front().name + " ran more than " +
                                             std::to_string(instructionLimit) + " instructions"));
}

bool Board::Impl::badAccess(uc_mem_type type, GuestAddress address, int size, std::int64_t value) {
    if (type == UC_MEM_WRITE_PROT && platformGuard && size > 0 && size <= 8 &&
        platformGuard->opened(address, static_cast<std::size_t>(size))) {
        // A store to guarded platform memory: noted, and it goes ahead. Some engine versions
        // drop the store a protection hook let through, so it is made here as well (the
        // same bytes, made twice where the engine makes it too).
        std::array<std::uint8_t, 8> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
        }
        // (Only what lies in platform memory: the rest of a store past its end faults.)
        const std::size_t inside =
            std::min<std::size_t>(static_cast<std::size_t>(size), mm::kPlatformEnd - address);
        memory->write(address, std::span(bytes).first(inside));
        return true;
    }
    FaultKind kind = FaultKind::Other;
    const char* what = "access";
    switch (type) {
    case UC_MEM_READ_UNMAPPED:
        kind = FaultKind::UnmappedRead;
        what = "read";
        break;
    case UC_MEM_WRITE_UNMAPPED:
        kind = FaultKind::UnmappedWrite;
        what = "write";
        break;
    case UC_MEM_FETCH_UNMAPPED:
        kind = FaultKind::UnmappedFetch;
        what = "instruction fetch";
        break;
    case UC_MEM_WRITE_PROT:
        kind = FaultKind::WriteProtected;
        what = "write to read-only memory";
        break;
    case UC_MEM_FETCH_PROT:
        kind = FaultKind::FetchProtected;
        what = "instruction fetch from non-code memory";
        break;
    case UC_MEM_READ_PROT:
        kind = FaultKind::Other;
        what = "read of unreadable memory";
        break;
    default:
        break;
    }
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    std::string message = std::string(what) + " at " + hex32(address);
    if (!fetch) {
        message = std::string(what) + " of " + std::to_string(size) + " bytes at " + hex32(address);
        // The engine reports the PC of the block's start, not of the access itself.
        message += " by an instruction in " + describe(blockStart) + ".." +
                   describe(blockStart + (blockSize > 2 ? blockSize - 2 : 0));
    }
    if (type == UC_MEM_WRITE_UNMAPPED && address < mm::kPlatformStackBase &&
        address >= mm::kPlatformStackBase - mm::kPageSize) {
        message += " (platform stack overflow)";
    }
    FaultReport report = makeReport(kind, std::move(message), address);
    if (fetch) {
        report.pc = address;
        report.pcSymbol = describe(address);
    }
    if (!pendingFault && !pendingError) {
        pendingFault = std::move(report);
    }
    attention = true;
    return false;
}

void Board::Impl::interrupt(std::uint32_t number) {
    // Exception numbers of the engine's ARM core. On the panel every one of these ends in a
    // handler that parks the core, so each stops the run.
    switch (number) {
    case 1:
        fault(makeReport(FaultKind::UndefinedInstruction, "undefined instruction"));
        break;
    case 2:
        fault(makeReport(FaultKind::Exception, "supervisor call (svc): the platform serves none"));
        break;
    case 3:
        fault(makeReport(FaultKind::Exception, "instruction fetch aborted by the core"));
        break;
    case 7: {
        // The engine leaves the PC on the bkpt; `bkpt 0xAB` is a semihosting call, which the
        // host answers with the run paused there (console.cpp).
        const GuestAddress pc = reg(UC_ARM_REG_PC);
        std::array<std::uint8_t, 2> code{};
        if (uc_mem_read(uc, pc, code.data(), code.size()) == UC_ERR_OK &&
            littleEndian16(code.data()) == Semihosting::kBreakpoint && !pendingFault &&
            !pendingError) {
            pause = Pause::Semihosting;
            pausedAt = pc;
            stopRun();
            return;
        }
        fault(makeReport(FaultKind::Exception, "breakpoint instruction (bkpt) with no debugger"));
        break;
    }
    case 18:
        fault(makeReport(FaultKind::InvalidState, "branch to an address without the Thumb bit"));
        break;
    default:
        fault(makeReport(FaultKind::Exception,
                         "exception " + std::to_string(number) + " raised by the core"));
        break;
    }
    // Some exceptions leave the core in a state that raises them again at once, and the engine
    // then never gets to honour the stop: the core goes back to its state at power-up (the
    // report holds the registers of the fault; an outer call restores its own context).
    uc_context_restore(uc, powerUpState);
    stopRun();
}

std::string Board::Impl::describe(GuestAddress address) const {
    if (ServedEntries::contains(address)) {
        return served.describe(address);
    }
    return symbols.describe(address);
}

FaultReport Board::Impl::makeReport(FaultKind kind, std::string message,
                                    GuestAddress access) const {
    FaultReport r;
    r.kind = kind;
    r.message = std::move(message);
    for (std::size_t i = 0; i < kCoreRegisters.size(); ++i) {
        r.registers[i] = reg(kCoreRegisters[i]);
    }
    r.pc = r.registers[15];
    r.pcSymbol = describe(r.pc);
    r.lrSymbol = describe(r.registers[14] & ~1u);
    r.xpsr = reg(UC_ARM_REG_XPSR);
    r.accessAddress = access;
    r.timeMicroseconds = clock.microseconds();
    r.instructions = instructions;
    for (const Frame& f : frames) {
        r.callStack.push_back(*f.name);
    }
    r.lastServiceCalls = trace.lastServiceCalls();
    return r;
}

// The PC goes to the run's exit as well, because a stop request made after a nested
// run has ended is not always honoured by the engine.
void Board::Impl::stopRun() {
    attention = true; // whatever stopped it is pending
    uc_emu_stop(uc);
    setReg(UC_ARM_REG_PC, mm::kRunExit);
}

void Board::Impl::fault(FaultReport report) {
    if (!pendingFault && !pendingError) {
        pendingFault = std::move(report);
    }
    stopRun();
}

void Board::Impl::failWith(std::exception_ptr error) {
    pendingError = std::move(error);
    stopRun();
}

} // namespace panelsim
