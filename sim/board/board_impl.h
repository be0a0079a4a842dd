// The board's state, shared by the files that each do one of its jobs: the engine and its
// map (board_engine.cpp), served entries (served_entries.cpp), guest calls (guest_calls.cpp),
// SysTick (systick.cpp), the CPU hooks and fault reports (cpu_hooks.cpp), image loading
// (image_loader.cpp). Private to the board.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/console_output.h"
#include "sim/board/debug_hooks.h"
#include "sim/board/guest_memory.h"
#include "sim/board/itm_unit.h"
#include "sim/board/kept_pages.h"
#include "sim/board/semihosting.h"
#include "sim/board/served_entries.h"
#include "sim/board/source_lines.h"
#include "sim/board/store_guard.h"
#include "sim/board/thumb_blocks.h"
#include "sim/board/thumb_exclusives.h"
#include "sim/board/tick_schedule.h"

namespace panelsim {

namespace board_detail {

constexpr std::uint32_t kThumbBit = 1u << 24;
// The IT bits of xPSR: [26:25] and [15:10].
constexpr std::uint32_t kItBits = 0x0600FC00u;

constexpr std::array<int, 16> kCoreRegisters = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// Set at the start of a guest call, read on its return.
constexpr std::array<int, 7> kCallStartRegisters = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,
                                                    UC_ARM_REG_R3,  UC_ARM_REG_SP, UC_ARM_REG_LR,
                                                    UC_ARM_REG_XPSR};
constexpr std::array<int, 8> kCalleeSavedRegisters = {UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,
                                                      UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                                                      UC_ARM_REG_R10, UC_ARM_REG_R11};
constexpr std::array<int, 11> kCallEndRegisters = {
    UC_ARM_REG_R0, UC_ARM_REG_PC, UC_ARM_REG_SP, UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,
    UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11};
// What a batch of idle ticks reads at the end of each and writes for the next: the handler's
// result and where it returned to do not matter there, and SP is checked to be the start's.
constexpr std::array<int, 9> kIdleTickEndRegisters = {
    UC_ARM_REG_SP, UC_ARM_REG_R4, UC_ARM_REG_R5,  UC_ARM_REG_R6, UC_ARM_REG_R7,
    UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11};
constexpr std::array<int, 6> kIdleTickStartRegisters = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_LR, UC_ARM_REG_XPSR};

// Throws std::runtime_error naming what failed.
void check(uc_err err, const char* what);

} // namespace board_detail

class Board::Impl {
  public:
    struct Frame {
        const std::string* name; // from callees
        GuestCallStats* stats;
        std::uint64_t startInstructions;
        GuestAddress sp;                          // at the call, and so on return
        std::array<std::uint32_t, 8> calleeSaved; // r4-r11 at the call
    };

    explicit Impl(Board& board);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // --- engine (board_engine.cpp) ---------------------------------------------------------
    std::uint32_t reg(int id) const {
        std::uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void setReg(int id, std::uint32_t v) { uc_reg_write(uc, id, &v); }
    // One engine call for several registers.
    template <std::size_t N>
    void readRegisters(const std::array<int, N>& ids, std::array<std::uint32_t, N>& values) const {
        std::array<int, N> regs = ids;
        std::array<void*, N> out{};
        for (std::size_t i = 0; i < N; ++i) {
            out[i] = &values[i];
        }
        uc_reg_read_batch(uc, regs.data(), out.data(), static_cast<int>(N));
    }
    template <std::size_t N>
    void writeRegisters(const std::array<int, N>& ids, std::array<std::uint32_t, N>& values) {
        std::array<int, N> regs = ids;
        std::array<void*, N> in{};
        for (std::size_t i = 0; i < N; ++i) {
            in[i] = &values[i];
        }
        uc_reg_write_batch(uc, regs.data(), in.data(), static_cast<int>(N));
    }
    void addHook(int type, void* callback, std::uint64_t begin, std::uint64_t end);
    std::uint32_t peakStackBytes() const;

    // --- image (image_loader.cpp) ----------------------------------------------------------
    void load(const std::string& elfPath);

    // --- served entries (served_calls.cpp) -------------------------------------------------
    // leaf: the handler never calls into the guest, so it runs from the hook, the run going on.
    GuestAddress serve(std::string name, ServiceHandler handler, bool leaf = false);
    // From the code hook on the served range: pauses the run there (or lets a resumed entry
    // return).
    void servedEntryReached(GuestAddress address);
    // With the run paused: the service's handler, its result in r0.
    void runService(GuestAddress address);

    // --- guest calls (guest_calls.cpp) -----------------------------------------------------
    // A guest entry's name for stats, traces and reports, and its figures.
    struct Callee {
        std::string name;
        GuestCallStats* stats; // in callStats
    };
    std::uint32_t call(GuestAddress entry, std::span<const std::uint32_t> args,
                       const Callee& callee, bool isTick = false);
    void runReset();
    uc_err runToReturn(GuestAddress entry);
    // SP or r4-r11 on return not what they were at the call.
    std::optional<FaultReport> breachOnReturn(const Frame& frame, GuestAddress sp,
                                              std::span<const std::uint32_t, 8> calleeSaved) const;
    // Records the fault as the last one and traces it.
    GuestCrash crash(FaultReport report);
    // Worked out once per address.
    const Callee& calleeAt(GuestAddress entry);

    // --- SysTick (systick.cpp) -------------------------------------------------------------
    // scheduled: the tick is the one the schedule had due (it moves on by one period).
    void deliverTick(bool scheduled);
    void deliverDue();
    void advanceIdleTo(std::uint64_t microseconds);
    bool runIdleTo(std::uint64_t microseconds);
    // From the code hook at the return trampoline, reached only while idle ticks run back to
    // back: the next tick starts at once, or the run ends.
    void nextIdleTick();
    // From the block hook, with a tick due: pauses the run before the block (unless the block
    // starts inside an IT block); true when it did.
    bool tickDue(GuestAddress address);
    bool tickPending() const { return tickRaised || ticks.isDue(clock.cycles()); }
    bool masked() const { return (reg(UC_ARM_REG_PRIMASK) & 1u) != 0; }
    // While masked the core keeps one pending tick: those falling due meanwhile merge into it.
    void holdMasked();
    void raiseTick();

    // --- probes and the exclusive monitor (probes.cpp) ------------------------------------
    void onExecute(GuestAddress pc, std::function<void()> callback);
    void probeAt(GuestAddress pc);
    // Hooks every load- and store-exclusive of the loaded code.
    void watchExclusives(std::span<const std::uint8_t> code, GuestAddress base);
    void exclusiveAt(GuestAddress pc);

    // --- CPU hooks and faults (cpu_hooks.cpp) ----------------------------------------------
    struct Hooks; // the engine's callbacks
    void installHooks();
    // Once an image is loaded: reaching a parking handler (NmiSR, FaultISR,
    // IntDefaultHandler) is a fault.
    void watchParkingHandler(GuestAddress address);
    void block(GuestAddress address, std::uint32_t size);
    // Everything block() may have to do, for the blocks its short path leaves: something
    // pending, a tick due, a block not decoded yet or not counted, a state check.
    [[gnu::noinline]] void fullBlock(GuestAddress address, std::uint32_t size);
    [[gnu::always_inline]] inline void countBlock(GuestAddress address, std::uint32_t size,
                                                  std::uint32_t count);
    // Works attention and tickWatch out again from what they stand for.
    void refreshAttention();
    // The rare parts of block(), kept out of it: a stop request, a pending tick (true when the
    // run pauses before the block), a block not decoded yet, ARM state, a runaway call.
    [[gnu::noinline]] void stopAtBlock();
    [[gnu::noinline]] bool tickAtBlock(GuestAddress address);
    [[gnu::noinline]] const ThumbBlock& decodeBlock(GuestAddress address, std::uint32_t size);
    [[gnu::noinline, gnu::cold]] void leftThumb(GuestAddress address);
    [[gnu::noinline, gnu::cold]] void runaway();
    // Sets runawayAt from the outermost guest call in progress and the limit.
    void armRunaway();
    // False, after noting the fault, unless a store guard let the access go ahead.
    bool badAccess(uc_mem_type type, GuestAddress address, int size, std::int64_t value);
    void interrupt(std::uint32_t number);
    // The debug console (console.cpp): a semihosting call with the run paused at its bkpt,
    // and the trace unit's registers as the image reaches them.
    void serveSemihosting(GuestAddress at);
    struct TraceUnitHooks;
    void mapTraceUnits();
    std::uint64_t itmRead(std::uint32_t offset, unsigned size) const;
    void itmWrite(std::uint32_t offset, unsigned size, std::uint32_t value);
    std::uint64_t controlRead(std::uint32_t offset, unsigned size);
    void controlWrite(std::uint32_t offset, unsigned size, std::uint32_t value);
    std::string describe(GuestAddress address) const;
    FaultReport makeReport(FaultKind kind, std::string message, GuestAddress access = 0) const;
    // Stops the innermost run; the first fault (or host error) pending wins.
    void stopRun();
    void fault(FaultReport report);
    void failWith(std::exception_ptr error);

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
    std::optional<GuestMemory> memory;       // set once the engine is open
    KeptPages keptPages;                     // what the last state kept in memory holds of it
    std::optional<StoreGuard> platformGuard; // on platform memory from the start
    ServedEntries served;
    GuestAddress sysTickHandler = 0; // from the vector table, which nothing can write
    GuestAddress codeLimit = 0;      // the end of the mapped code
    // The debugger's hooks, while they watch the blocks (before debug: it outlives it).
    DebugHooks* debugBlocks = nullptr;
    std::unique_ptr<DebugHooks> debug;
    GuestAddress blockStart = 0; // the block being run, for reports
    std::uint32_t blockSize = 0;
    // The next block may run in ARM state: the last one ended with an instruction that may
    // leave Thumb state, or the engine has just started.
    bool checkThumb = true;
    bool loaded = false;
    // Whether the block hook must take its full path: a fault or host error pending, a paused
    // run resumed, an idle tick's handler entered, a tick raised or just taken, a block
    // counted already, a debugger there. Set with any of them; the full path clears it once
    // none is left.
    bool attention = true;
    // The clock's count at which the next tick falls due (the largest while ticks are off):
    // until then the hook does not look at ticks. Never later than the schedule's own.
    std::uint64_t tickWatch = 0;

    std::uint64_t instructions = 0;
    std::uint64_t instructionLimit = kDefaultInstructionLimit;
    // The instruction count past which the outermost guest call is a runaway (none: the
    // largest count).
    std::uint64_t runawayAt = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t ticksDelivered = 0;
    std::uint64_t ticksDropped = 0;
    std::uint64_t ticksDeferred = 0;
    std::uint64_t servedCalls = 0;
    std::uint64_t blockLinksMade = 0;
    TickSchedule ticks{kDefaultTickPeriodMicroseconds};
    std::uint64_t ticksMasked = 0; // blocks at which a pending tick waited for PRIMASK
    bool inTick = false;
    bool tickRaised = false; // raised by a probe, not yet taken
    std::uint32_t ramSeed = kDefaultRamSeed;
    bool traceServiceCalls = true;
    BlockObserver* observer = nullptr;
    ItmUnit itm;
    Semihosting semihosting;
    ConsoleListener console;
    std::atomic<bool> stopRequest = false;
    static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");

    // Why the engine last stopped short of the return trampoline, and where.
    // Debugger: the debugger's hooks want the block about to run translated anew; it
    // resumes at once, counted already and with no tick taken there. Semihosting: a bkpt
    // 0xAB the host answers (console.cpp), the run going on after it.
    enum class Pause { None, Service, Tick, RaisedTick, Debugger, Semihosting };
    Pause pause = Pause::None;
    GuestAddress pausedAt = 0;
    // Set when a run resumes at a pause: the served entry to let return, the block whose tick
    // has been taken.
    std::optional<GuestAddress> resumedService;
    std::optional<GuestAddress> tickTakenAt;
    // A run resumed inside a block already counted (after a raised tick or a failed store),
    // and the probe already run there.
    std::optional<GuestAddress> countedAt;
    std::optional<GuestAddress> probeDoneAt;

    std::unordered_map<GuestAddress, std::vector<std::function<void()>>> probes;
    std::optional<GuestAddress> probeRunning; // the probe whose callbacks run now
    // The core's local monitor as the exclusive pairs see it: an exception clears it, which the
    // engine's own monitor does not model across a nested run.
    std::unordered_map<GuestAddress, ExclusiveInstruction> exclusives;
    bool monitorOpen = false;
    std::uint64_t storeExclusives = 0;
    std::uint64_t failStoreExclusiveAt = 0; // 0: none

    // While runIdleTo runs ticks back to back: until when, and the served calls at the start
    // of the current tick (one more means the host has work, and the batch ends).
    bool idleBatch = false;
    bool idleTickEntry =
        false; // the next block is an idle tick's handler: LR goes on the trampoline
    std::uint64_t idleTargetCycles = 0;
    std::uint64_t idleServedMark = 0;

    uc_context* powerUpState = nullptr; // the core as opened
    std::vector<uc_context*> contexts;  // one per nesting level
    std::vector<Frame> frames;          // guest calls in progress
    std::unordered_map<GuestAddress, Callee> callees;
    std::optional<FaultReport> pendingFault;
    std::exception_ptr pendingError;
    std::optional<FaultReport> lastFault;

    std::map<std::string, GuestCallStats> callStats;
    std::map<std::string, std::uint64_t> servedCounts;
    double wallSeconds = 0;
    std::uint64_t wallInstructions = 0;
};

} // namespace panelsim
