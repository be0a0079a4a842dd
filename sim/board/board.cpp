#include "sim/board/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "sim/board/debug_hooks.h"
#include "sim/board/guest_memory.h"
#include "sim/board/source_lines.h"
#include "sim/board/thumb_blocks.h"
#include "sim/board/tick_schedule.h"

namespace panelsim {

namespace mm = memory_map;

namespace {

constexpr std::uint16_t kThumbBxLr = 0x4770;
constexpr std::uint16_t kThumbUdf = 0xDE00;
constexpr std::uint8_t kStackFill = 0xC5;
constexpr std::uint32_t kSysTickVector = 15;
constexpr std::uint32_t kVectorCount = 71;
constexpr std::uint32_t kThumbBit = 1u << 24;
constexpr int kMaxCallDepth = 32;

constexpr std::array<int, 16> kCoreRegisters = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
    }
}

// A fixed pseudo-random sequence (xorshift32): stale memory that no run can rely on, yet the
// same in every run.
void fillGarbage(std::vector<std::uint8_t>& bytes) {
    std::uint32_t x = 0x2545F491u;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        for (std::size_t k = 0; k < 4 && i + k < bytes.size(); ++k) {
            bytes[i + k] = static_cast<std::uint8_t>(x >> (8 * k));
        }
    }
}

} // namespace

class Board::Impl {
  public:
    struct Served {
        std::string name;
        ServiceHandler handler;
    };
    struct Frame {
        const std::string* name; // from entryNames
        std::uint64_t startInstructions;
    };

    explicit Impl(Board& board) : self(board) {
        uc_engine* opened = nullptr;
        check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &opened),
              "unicorn open");
        engine.reset(opened);
        uc = opened;
        memory.emplace(uc);
        check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), "unicorn cpu model");
        memory->map("platform", mm::kPlatformBase, mm::kPlatformEnd, UC_PROT_READ | UC_PROT_WRITE,
                    true);
        memory->map("served code", mm::kServedBase, mm::kServedEnd,
                    UC_PROT_READ | UC_PROT_WRITE | UC_PROT_EXEC, false);
        {
            std::vector<std::uint8_t> udf(mm::kServedEnd - mm::kServedBase);
            for (std::size_t i = 0; i < udf.size(); i += 2) {
                udf[i] = static_cast<std::uint8_t>(kThumbUdf);
                udf[i + 1] = static_cast<std::uint8_t>(kThumbUdf >> 8);
            }
            check(uc_mem_write(uc, mm::kServedBase, udf.data(), udf.size()), "served code");
            check(uc_mem_protect(uc, mm::kServedBase, mm::kServedEnd - mm::kServedBase,
                                 UC_PROT_READ | UC_PROT_EXEC),
                  "served code");
        }
        memory->map("platform stack", mm::kPlatformStackBase, mm::kPlatformStackEnd,
                    UC_PROT_READ | UC_PROT_WRITE, true);
        {
            const std::vector<std::uint8_t> fill(mm::kPlatformStackEnd - mm::kPlatformStackBase,
                                                 kStackFill);
            check(uc_mem_write(uc, mm::kPlatformStackBase, fill.data(), fill.size()), "stack");
        }
        addHook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::onBlock), 1, 0);
        addHook(UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::onServed), mm::kServedBase,
                mm::kServedEnd - 1);
        addHook(UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Impl::onBadAccess), 1, 0);
        addHook(UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&Impl::onBadAccess), 1, 0);
        addHook(UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::onInterrupt), 1, 0);
        addHook(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&Impl::onInvalid), 1, 0);
    }

    ~Impl() {
        for (uc_context* c : contexts) {
            uc_context_free(c);
        }
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    struct EngineCloser {
        void operator()(uc_engine* e) const { uc_close(e); }
    };

    Board& self;
    std::unique_ptr<uc_engine, EngineCloser> engine; // closed even if construction fails
    uc_engine* uc = nullptr;
    SymbolTable symbols;
    SourceLines sourceLines;
    VirtualClock clock;
    Trace trace;
    ThumbBlockCache blocks;
    std::optional<GuestMemory> memory; // set once the engine is open
    std::deque<Served> served;         // stable: the trace keeps views of the names
    GuestAddress nextServed = mm::kFirstServedEntry;
    GuestAddress nextAllocation = mm::kPlatformHeapBase;
    GuestAddress vectorTable = 0;
    GuestAddress codeEnd = 0;
    std::unique_ptr<DebugHooks> debug;
    GuestAddress blockStart = 0; // the block being run, for reports
    std::uint32_t blockSize = 0;
    bool loaded = false;

    std::uint64_t instructions = 0;
    std::uint64_t instructionLimit = kDefaultInstructionLimit;
    std::uint64_t ticksDelivered = 0;
    std::uint64_t ticksDropped = 0;
    std::uint64_t ticksDeferred = 0;
    std::uint64_t servedCalls = 0;
    TickSchedule ticks{kDefaultTickPeriodMicroseconds};
    bool inTick = false;
    bool ticksHeld = false; // while the reset routine copies and clears the data
    bool mainHooked = false;
    bool traceServiceCalls = true;

    std::vector<uc_context*> contexts; // one per nesting level
    std::vector<Frame> frames;         // guest calls in progress
    std::unordered_map<GuestAddress, std::string> entryNames;
    std::optional<FaultReport> pendingFault;
    std::exception_ptr pendingError;
    std::optional<FaultReport> lastFault;

    std::map<std::string, GuestCallStats> callStats;
    std::map<std::string, std::uint64_t> servedCounts;
    double wallSeconds = 0;
    std::uint64_t wallInstructions = 0;

    // --- registers ------------------------------------------------------------------------

    std::uint32_t reg(int id) const {
        std::uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void setReg(int id, std::uint32_t v) { uc_reg_write(uc, id, &v); }

    // The IT bits of xPSR: [26:25] and [15:10].
    bool insideItBlock() const {
        const std::uint32_t xpsr = reg(UC_ARM_REG_XPSR);
        return (xpsr & 0x0600FC00u) != 0;
    }

    // --- reports --------------------------------------------------------------------------

    std::string describe(GuestAddress address) const {
        if (address >= mm::kServedBase && address < mm::kServedEnd) {
            if (address == mm::kReturnTrampoline) {
                return "return trampoline";
            }
            const std::size_t index = (address - mm::kFirstServedEntry) / 2;
            if (address >= mm::kFirstServedEntry && index < served.size()) {
                return "service " + served[index].name;
            }
            return "served range " + hex32(address);
        }
        return symbols.describe(address);
    }

    // The name of a guest entry for stats, traces and reports, worked out once per address.
    const std::string& nameOf(GuestAddress entry) {
        auto it = entryNames.find(entry);
        if (it == entryNames.end()) {
            it = entryNames.emplace(entry, describe(entry & ~1u)).first;
        }
        return it->second;
    }

    FaultReport makeReport(FaultKind kind, std::string message, GuestAddress access = 0) const {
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

    // Stops the innermost run. The PC goes to the return trampoline as well, because a stop
    // request made after a nested run has ended is not always honoured by the engine.
    void stopRun() {
        uc_emu_stop(uc);
        setReg(UC_ARM_REG_PC, mm::kReturnTrampoline);
    }

    void fault(FaultReport report) {
        if (!pendingFault && !pendingError) {
            pendingFault = std::move(report);
        }
        stopRun();
    }

    // --- hooks ----------------------------------------------------------------------------

    static void onBlock(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
        static_cast<Impl*>(user)->block(static_cast<GuestAddress>(address), size);
    }

    void block(GuestAddress address, std::uint32_t size) {
        if (pendingFault || pendingError) {
            return;
        }
        if (!inTick && !ticksHeld && ticks.isDue(clock.cycles())) {
            // Never inside an IT block: the engine cannot resume one safely.
            if (insideItBlock()) {
                ++ticksDeferred;
            } else {
                try {
                    deliverDue();
                } catch (...) {
                    pendingError = std::current_exception();
                    stopRun();
                    return;
                }
            }
        }
        // The core keeps running ARM-state code after a branch to an even address instead of
        // faulting as a Cortex-M3 would; catch it on the block that follows.
        if ((reg(UC_ARM_REG_XPSR) & kThumbBit) == 0) {
            FaultReport r = makeReport(FaultKind::InvalidState,
                                       "branch to " + hex32(address) + " without the Thumb bit");
            r.pc = address;
            r.pcSymbol = describe(address);
            fault(std::move(r));
            return;
        }
        std::uint32_t count = 0;
        if (const std::uint32_t* cached = blocks.find(address, size)) {
            count = *cached;
        } else {
            std::vector<std::uint8_t> code(size);
            if (size > 0 && uc_mem_read(uc, address, code.data(), size) == UC_ERR_OK) {
                count = countThumbInstructions(code);
            }
            blocks.store(address, size, count);
        }
        blockStart = address;
        blockSize = size;
        instructions += count;
        clock.advanceCycles(count);
        if (!frames.empty() && instructions - frames.front().startInstructions > instructionLimit) {
            fault(makeReport(FaultKind::Runaway,
                             "guest call " + *frames.front().name + " ran more than " +
                                 std::to_string(instructionLimit) + " instructions"));
        }
    }

    static void onServed(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        static_cast<Impl*>(user)->serveAt(static_cast<GuestAddress>(address));
    }

    void serveAt(GuestAddress address) {
        if (pendingFault || pendingError) {
            stopRun();
            return;
        }
        const std::size_t index = (address - mm::kFirstServedEntry) / 2;
        if (address < mm::kFirstServedEntry || address % 2 != 0 || index >= served.size()) {
            fault(makeReport(FaultKind::UndefinedInstruction, "jump into the served range at " +
                                                                  hex32(address) +
                                                                  ", where no service is"));
            return;
        }
        Served& s = served[index];
        ServiceCall call{
            self,
            {reg(UC_ARM_REG_R0), reg(UC_ARM_REG_R1), reg(UC_ARM_REG_R2), reg(UC_ARM_REG_R3)},
            reg(UC_ARM_REG_SP)};
        ++servedCalls;
        ++servedCounts[s.name];
        trace.rememberServiceCall(s.name, call.r, clock.microseconds());
        std::uint32_t result = 0;
        try {
            result = s.handler(call);
        } catch (const GuestCrash&) {
            pendingError = std::current_exception();
            stopRun();
            return;
        } catch (const GuestFault& e) {
            fault(makeReport(FaultKind::BadServiceArgument, "service " + s.name + ": " + e.what()));
            return;
        } catch (...) {
            pendingError = std::current_exception();
            stopRun();
            return;
        }
        setReg(UC_ARM_REG_R0, result);
        if (traceServiceCalls && trace.enabled()) {
            trace.write({{"kind", "service"}, {"name", s.name}, {"r", call.r}, {"result", result}},
                        clock.microseconds());
        }
    }

    static bool onBadAccess(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                            std::int64_t, void* user) {
        static_cast<Impl*>(user)->badAccess(type, static_cast<GuestAddress>(address), size);
        return false;
    }

    void badAccess(uc_mem_type type, GuestAddress address, int size) {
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
            message =
                std::string(what) + " of " + std::to_string(size) + " bytes at " + hex32(address);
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
    }

    static void onInterrupt(uc_engine*, std::uint32_t number, void* user) {
        static_cast<Impl*>(user)->interrupt(number);
    }

    void interrupt(std::uint32_t number) {
        // Exception numbers of the engine's ARM core. On the panel every one of these ends in
        // a handler that parks the core, so each stops the run.
        switch (number) {
        case 1:
            fault(makeReport(FaultKind::UndefinedInstruction, "undefined instruction"));
            break;
        case 2:
            fault(makeReport(FaultKind::Exception,
                             "supervisor call (svc): the platform serves none"));
            break;
        case 7:
            fault(
                makeReport(FaultKind::Exception, "breakpoint instruction (bkpt) with no debugger"));
            break;
        case 18:
            fault(
                makeReport(FaultKind::InvalidState, "branch to an address without the Thumb bit"));
            break;
        default:
            fault(makeReport(FaultKind::Exception,
                             "exception " + std::to_string(number) + " raised by the core"));
            break;
        }
    }

    static bool onInvalid(uc_engine*, void* user) {
        auto* self = static_cast<Impl*>(user);
        self->fault(self->makeReport(FaultKind::UndefinedInstruction, "undefined instruction"));
        return false;
    }

    static void onMain(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
        static_cast<Impl*>(user)->ticksHeld = false;
    }

    static void onPark(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        auto* self = static_cast<Impl*>(user);
        const GuestAddress pc = static_cast<GuestAddress>(address);
        self->fault(
            self->makeReport(FaultKind::FaultHandler,
                             "the guest reached its fault handler " + self->symbols.describe(pc)));
    }

    void addHook(int type, void* callback, std::uint64_t begin, std::uint64_t end) {
        uc_hook handle = 0;
        check(uc_hook_add(uc, &handle, type, callback, this, begin, end), "unicorn hook");
    }

    // --- guest calls ----------------------------------------------------------------------

    std::uint32_t call(GuestAddress entry, std::span<const std::uint32_t> args,
                       const std::string& name, bool isTick = false) {
        if (!loaded) {
            throw std::logic_error("guest call before an image is loaded");
        }
        const int level = static_cast<int>(frames.size());
        if ((entry & 1u) == 0) {
            FaultReport r =
                makeReport(FaultKind::InvalidState, "guest call to " + hex32(entry) +
                                                        " without the Thumb bit (" + name + ")");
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
                                   std::string("no stack room for the arguments of ") + name +
                                       ": " + e.what()));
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
                    report =
                        makeReport(FaultKind::CallingConvention,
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
            trace.write({{"kind", "guest_return"},
                         {"entry", name},
                         {"result", result},
                         {"instructions", used}},
                        clock.microseconds());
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

    GuestCrash crash(FaultReport report) {
        if (report.pcSource.empty()) {
            report.pcSource = sourceLines.describe(report.pc);
        }
        lastFault = report;
        trace.write(report.toJson(), clock.microseconds());
        return GuestCrash(std::move(report));
    }

    // --- SysTick --------------------------------------------------------------------------

    void deliverTick() {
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
        const std::uint32_t handler = self.read32(vectorTable + 4 * kSysTickVector);
        call(handler, {}, nameOf(handler), true);
    }

    // Runs the ticks due now (after a wait there may be several), then merges the ones that
    // fell due while they ran.
    void deliverDue() {
        if (inTick) {
            return;
        }
        for (std::uint64_t due = ticks.dueCount(clock.cycles()); due > 0; --due) {
            deliverTick();
        }
        ticksDropped += ticks.mergeOverdue(clock.cycles());
    }
};

// --- Board ------------------------------------------------------------------------------

Board::Board() : impl_(std::make_unique<Impl>(*this)) {}
Board::~Board() = default;

std::unique_ptr<Board> Board::fromElf(const std::string& elfPath) {
    auto board = std::make_unique<Board>();
    board->load(elfPath);
    return board;
}

void Board::load(const std::string& elfPath) {
    Impl& m = *impl_;
    if (m.loaded) {
        throw std::logic_error("the board already holds an image");
    }
    ElfImage image = ElfImage::read(elfPath);
    auto fail = [](const std::string& why) { throw ElfError(why); };
    for (const char* required : {"g_pfnVectors", "ResetISR"}) {
        if (!image.symbols.contains(required)) {
            fail(std::string("no symbol ") + required);
        }
    }
    if (!image.symbols.at("ResetISR").function) {
        fail("ResetISR is not a function");
    }

    auto inside = [](std::uint64_t start, std::uint64_t length, GuestAddress base,
                     GuestAddress limit) { return start >= base && start + length <= limit; };
    std::uint64_t codeEnd = mm::kCodeBase;
    std::uint64_t dataEnd = mm::kDataBase;
    for (const ElfSegment& s : image.segments) {
        // A segment with no file bytes (zero-initialised data alone) has nothing to load, and
        // linkers often give it its run address as load address.
        if (!s.bytes.empty()) {
            if (!inside(s.loadAddress, s.bytes.size(), mm::kCodeBase, mm::kCodeLimit)) {
                fail("segment bytes at " + hex32(s.loadAddress) + " lie outside the code region " +
                     hex32(mm::kCodeBase) + ".." + hex32(mm::kCodeLimit - 1));
            }
            codeEnd =
                std::max<std::uint64_t>(codeEnd, std::uint64_t{s.loadAddress} + s.bytes.size());
        }
        if (inside(s.runAddress, s.memorySize, mm::kCodeBase, mm::kCodeLimit)) {
            codeEnd = std::max<std::uint64_t>(codeEnd, std::uint64_t{s.runAddress} + s.memorySize);
        } else if (inside(s.runAddress, s.memorySize, mm::kDataBase, mm::kDataLimit)) {
            dataEnd = std::max<std::uint64_t>(dataEnd, std::uint64_t{s.runAddress} + s.memorySize);
        } else {
            fail("segment of " + std::to_string(s.memorySize) + " bytes at " + hex32(s.runAddress) +
                 " fits neither the code region nor the data region " + hex32(mm::kDataBase) +
                 ".." + hex32(mm::kDataLimit - 1));
        }
    }
    const Symbol& vectors = image.symbols.at("g_pfnVectors");
    if (!inside(vectors.address, 4 * kVectorCount, mm::kCodeBase,
                static_cast<GuestAddress>(codeEnd))) {
        fail("the vector table g_pfnVectors at " + hex32(vectors.address) +
             " does not lie in the loaded code");
    }
    const Symbol& reset = image.symbols.at("ResetISR");
    if (!inside(reset.address, 2, mm::kCodeBase, static_cast<GuestAddress>(codeEnd))) {
        fail("ResetISR at " + hex32(reset.address) + " does not lie in the loaded code");
    }

    const auto codeSize = static_cast<GuestAddress>(mm::roundUpToPage(codeEnd - mm::kCodeBase));
    m.memory->map("code", mm::kCodeBase, mm::kCodeBase + codeSize, UC_PROT_ALL, false);
    m.codeEnd = mm::kCodeBase + codeSize;
    for (const ElfSegment& s : image.segments) {
        if (!s.bytes.empty()) {
            check(uc_mem_write(m.uc, s.loadAddress, s.bytes.data(), s.bytes.size()), "load");
        }
    }
    check(uc_mem_protect(m.uc, mm::kCodeBase, codeSize, UC_PROT_READ | UC_PROT_EXEC), "load");
    if (dataEnd > mm::kDataBase) {
        const auto dataSize = static_cast<GuestAddress>(mm::roundUpToPage(dataEnd - mm::kDataBase));
        m.memory->map("data", mm::kDataBase, mm::kDataBase + dataSize, UC_PROT_READ | UC_PROT_WRITE,
                      true);
        std::vector<std::uint8_t> garbage(dataSize);
        fillGarbage(garbage);
        check(uc_mem_write(m.uc, mm::kDataBase, garbage.data(), garbage.size()), "load");
    }

    m.symbols = std::move(image.symbols);
    m.sourceLines = SourceLines::read(elfPath);
    m.vectorTable = vectors.address;
    for (const char* park : {"NmiSR", "FaultISR", "IntDefaultHandler"}) {
        if (const auto s = m.symbols.find(park)) {
            m.addHook(UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::onPark), s->address, s->address);
        }
    }
    m.loaded = true;
}

const SymbolTable& Board::symbols() const {
    return impl_->symbols;
}

void Board::runReset() {
    Impl& m = *impl_;
    const Symbol& reset = m.symbols.at("ResetISR");
    // Until the reset routine reaches main, the data holds garbage (the tick handler's flags
    // and the entry-point slots among it): a tick then would run on it. Ticks that fall due
    // meanwhile wait and run once main starts.
    const auto mainSymbol = m.symbols.find("main");
    if (mainSymbol && mainSymbol->function) {
        if (!m.mainHooked) {
            m.addHook(UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::onMain), mainSymbol->address,
                      mainSymbol->address);
            m.mainHooked = true;
        }
        m.ticksHeld = true;
    }
    struct Release {
        bool& held;
        ~Release() { held = false; }
    } release{m.ticksHeld};
    m.call(reset.entry(), {}, m.nameOf(reset.entry()));
}

void Board::setTickPeriod(std::uint32_t microseconds) {
    impl_->ticks.restart(microseconds, impl_->clock.cycles());
}

std::uint32_t Board::tickPeriod() const {
    return impl_->ticks.periodMicroseconds();
}

std::uint64_t Board::nextTickMicroseconds() const {
    return impl_->ticks.nextCycles() / VirtualClock::kCyclesPerMicrosecond;
}

void Board::deliverDueTicks() {
    impl_->deliverDue();
}

void Board::advanceIdleTo(std::uint64_t microseconds) {
    Impl& m = *impl_;
    const std::uint64_t target = microseconds * VirtualClock::kCyclesPerMicrosecond;
    while (!m.inTick && m.ticks.isDue(target)) {
        if (m.clock.cycles() < m.ticks.nextCycles()) {
            m.clock.advanceCycles(m.ticks.nextCycles() - m.clock.cycles());
        }
        m.deliverTick();
        m.ticksDropped += m.ticks.mergeOverdue(m.clock.cycles());
    }
    if (m.clock.cycles() < target) {
        m.clock.advanceCycles(target - m.clock.cycles());
    }
}

void Board::setInstructionLimit(std::uint64_t instructions) {
    impl_->instructionLimit = instructions;
}

void Board::setTraceServiceCalls(bool on) {
    impl_->traceServiceCalls = on;
}

void Board::read(GuestAddress address, std::span<std::uint8_t> out) {
    impl_->memory->read(address, out);
}

void Board::write(GuestAddress address, std::span<const std::uint8_t> bytes) {
    impl_->memory->write(address, bytes);
}

std::uint32_t Board::call(GuestAddress entry, std::initializer_list<std::uint32_t> args) {
    return impl_->call(entry, std::span(args.begin(), args.size()), impl_->nameOf(entry));
}

VirtualClock& Board::clock() {
    return impl_->clock;
}

void Board::trace(nlohmann::json event) {
    impl_->trace.write(std::move(event), impl_->clock.microseconds());
}

GuestAddress Board::serve(std::string name, ServiceHandler handler) {
    Impl& m = *impl_;
    if (m.nextServed + 2 > mm::kServedEnd) {
        throw std::length_error("no room for another served entry (" + name + ")");
    }
    const GuestAddress address = m.nextServed;
    m.nextServed += 2;
    check(uc_mem_protect(m.uc, mm::kServedBase, mm::kServedEnd - mm::kServedBase, UC_PROT_ALL),
          "serve");
    const std::array<std::uint8_t, 2> bxLr{static_cast<std::uint8_t>(kThumbBxLr),
                                           static_cast<std::uint8_t>(kThumbBxLr >> 8)};
    check(uc_mem_write(m.uc, address, bxLr.data(), bxLr.size()), "serve");
    check(uc_mem_protect(m.uc, mm::kServedBase, mm::kServedEnd - mm::kServedBase,
                         UC_PROT_READ | UC_PROT_EXEC),
          "serve");
    m.served.push_back({std::move(name), std::move(handler)});
    return address | 1u;
}

GuestAddress Board::allocate(std::size_t bytes, std::size_t alignment) {
    Impl& m = *impl_;
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        throw std::invalid_argument("allocation alignment must be a power of two");
    }
    const std::uint64_t start =
        (std::uint64_t{m.nextAllocation} + alignment - 1) & ~(alignment - 1);
    if (start + bytes > mm::kPlatformEnd) {
        throw std::length_error("platform memory exhausted: " + std::to_string(bytes) +
                                " bytes wanted");
    }
    m.nextAllocation = static_cast<GuestAddress>(start + bytes);
    return static_cast<GuestAddress>(start);
}

Trace& Board::tracer() {
    return impl_->trace;
}

std::uint64_t Board::instructions() const {
    return impl_->instructions;
}

std::uint64_t Board::ticksDelivered() const {
    return impl_->ticksDelivered;
}

int Board::callDepth() const {
    return static_cast<int>(impl_->frames.size());
}

bool Board::inTick() const {
    return impl_->inTick;
}

BoardStats Board::stats() const {
    const Impl& m = *impl_;
    BoardStats s;
    s.instructions = m.instructions;
    s.ticksDelivered = m.ticksDelivered;
    s.ticksDropped = m.ticksDropped;
    s.ticksDeferred = m.ticksDeferred;
    s.servedCalls = m.servedCalls;
    std::vector<std::uint8_t> stack(mm::kPlatformStackEnd - mm::kPlatformStackBase);
    if (uc_mem_read(m.uc, mm::kPlatformStackBase, stack.data(), stack.size()) == UC_ERR_OK) {
        const auto used = std::find_if(stack.begin(), stack.end(),
                                       [](std::uint8_t b) { return b != kStackFill; });
        s.peakStackBytes = static_cast<std::uint32_t>(stack.end() - used);
    }
    s.wallSeconds = m.wallSeconds;
    s.instructionsPerWallSecond =
        m.wallSeconds > 0 ? static_cast<double>(m.wallInstructions) / m.wallSeconds : 0;
    s.guestCalls = m.callStats;
    s.servedCallCounts = m.servedCounts;
    return s;
}

const FaultReport* Board::lastFault() const {
    return impl_->lastFault ? &*impl_->lastFault : nullptr;
}

std::uint32_t Board::reg(int index) const {
    if (index < 0 || index >= static_cast<int>(kCoreRegisters.size())) {
        throw std::out_of_range("register index " + std::to_string(index));
    }
    return impl_->reg(kCoreRegisters[static_cast<std::size_t>(index)]);
}

std::uint32_t Board::xpsr() const {
    return impl_->reg(UC_ARM_REG_XPSR);
}

const std::vector<GuestMemory::Region>& Board::memoryRegions() const {
    return impl_->memory->regions();
}

DebugHooks& Board::debugHooks() {
    Impl& m = *impl_;
    if (!m.loaded) {
        throw std::logic_error("debugger hooks before an image is loaded");
    }
    if (!m.debug) {
        DebugHooks::BoardSide side{[&m] { return static_cast<int>(m.frames.size()); },
                                   [&m] { return m.inTick; }, [&m] { return m.ticksHeld; },
                                   [&m](std::exception_ptr error) {
                                       if (!m.pendingError) {
                                           m.pendingError = std::move(error);
                                       }
                                       m.stopRun();
                                   }};
        m.debug = std::make_unique<DebugHooks>(m.uc, std::move(side), mm::kCodeBase, m.codeEnd);
    }
    return *m.debug;
}

} // namespace panelsim
