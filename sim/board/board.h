// The emulated panel board: an image ELF loaded into a Cortex-M3 (Unicorn) with the platform's
// memory map, served entry points, guest calls, a deterministic virtual clock, SysTick, and
// fault detection with reports.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/block_observer.h"
#include "sim/board/console_output.h"
#include "sim/board/elf_image.h"
#include "sim/board/fault_report.h"
#include "sim/board/guest.h"
#include "sim/board/guest_memory.h"
#include "sim/board/memory_map.h"
#include "sim/board/symbol_table.h"
#include "sim/board/trace.h"

namespace panelsim {

class StateReader;
class StateWriter;
class DebugHooks;

// Figures for the benchmark.
struct GuestCallStats {
    std::uint64_t calls = 0;
    std::uint64_t instructions = 0;    // inclusive of nested calls and ticks inside
    std::uint64_t maxInstructions = 0; // of one call
};

struct BoardStats {
    std::uint64_t instructions = 0; // guest instructions executed in all
    std::uint64_t ticksDelivered = 0;
    std::uint64_t ticksDropped = 0;  // fell due while the handler ran; merged into one
    std::uint64_t ticksDeferred = 0; // due at a block that starts inside an IT block
    std::uint64_t ticksMasked = 0;   // blocks at which a pending tick waited for PRIMASK
    std::uint64_t servedCalls = 0;
    // Links the engine made between translated blocks: it makes them for new translations,
    // so a count that grows with every run means code is translated again and again.
    std::uint64_t blockLinksMade = 0;
    std::uint32_t peakStackBytes = 0; // deepest use of the platform stack seen so far
    double wallSeconds = 0;           // host time spent running guest code
    double instructionsPerWallSecond = 0;
    std::map<std::string, GuestCallStats> guestCalls;      // by entry symbol
    std::map<std::string, std::uint64_t> servedCallCounts; // by service name
};

// Thrown out of a guest call (at any depth) once a stop has been requested.
class RunStopped : public std::runtime_error {
  public:
    RunStopped() : std::runtime_error("the run was stopped on request") {}
};

class Board final : public Guest, public ServiceHost {
  public:
    static constexpr std::uint32_t kDefaultTickPeriodMicroseconds = 10000;
    // The tick periods a run may have (0, no ticks, only before start-up).
    static constexpr std::uint32_t kMinTickPeriodMicroseconds = 100;
    static constexpr std::uint32_t kMaxTickPeriodMicroseconds = 10'000'000;
    static constexpr std::uint64_t kDefaultInstructionLimit = std::uint64_t{1} << 32;
    static constexpr std::uint32_t kDefaultRamSeed = 0x2545F491u;

    // Opens the CPU and maps the platform regions; nothing is loaded yet.
    Board();
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Loads an image: segments at their load addresses (initial values behind the code),
    // data regions filled with a fixed pseudo-random pattern. Throws ElfError with a one-line
    // message for an ELF that is not 32-bit little-endian ARM, lacks g_pfnVectors or ResetISR,
    // or does not fit the memory map.
    void load(const std::string& elfPath);
    static std::unique_ptr<Board> fromElf(const std::string& elfPath,
                                          std::uint32_t ramSeed = kDefaultRamSeed);
    // Seeds the garbage in the data regions (0: zeros); takes effect at the next load.
    void setRamSeed(std::uint32_t seed);

    const SymbolTable& symbols() const;
    // Address of a symbol (Thumb bit set for functions); throws std::out_of_range.
    GuestAddress symbol(std::string_view name) const { return symbols().at(name).entry(); }

    // Calls ResetISR on the platform stack and runs it until it returns.
    void runReset();

    // SysTick: every period of virtual time (0 switches it off). The first tick falls due one
    // period after the moment the period is set.
    void setTickPeriod(std::uint32_t microseconds);
    std::uint32_t tickPeriod() const;
    std::uint64_t nextTickMicroseconds() const;
    // Runs every tick that is due at the current virtual time (outside guest runs).
    void deliverDueTicks();
    // A run that ended inside a wait never takes the ticks that fell due in it: they merge
    // into one pending tick (counted as dropped), so a state saved now is in step.
    void dropOverdueTicks();
    // Skips idle time: runs each tick that falls due up to the given time, then sets the clock
    // to it (never backwards).
    void advanceIdleTo(std::uint64_t microseconds);
    // The same, but it returns early, right after a tick whose handler made a served call (the
    // host may have work then); false when it did. Ticks that make none run back to back in
    // one engine run.
    bool runIdleTo(std::uint64_t microseconds);

    // Asks every guest run to stop at its next block, and every later guest call to refuse to
    // start, with RunStopped. Safe from a signal handler and from another thread.
    void requestStop();
    bool stopRequested() const;

    // A guest call that runs longer than this many instructions is stopped with a report.
    void setInstructionLimit(std::uint64_t instructions);

    // Served calls are written to the trace as {"kind":"service","name":...,"r":[r0..r3],
    // "result":r0} (on by default); a resident that traces them itself may switch this off.
    void setTraceServiceCalls(bool on);

    // Shows every counted block, guest call and served call to the observer (null for none);
    // the observer must outlive its use here.
    void setBlockObserver(BlockObserver* observer);

    // Hears what the image writes to its debug console: semihosting's console writes and the
    // trace unit's stimulus ports (console_output.h), on the simulation's thread, inside the
    // run. Without one, both are served and what they carry is dropped.
    void setConsoleListener(ConsoleListener listener);

    // Guest
    void read(GuestAddress address, std::span<std::uint8_t> out) override;
    void write(GuestAddress address, std::span<const std::uint8_t> bytes) override;
    std::uint32_t call(GuestAddress entry, std::initializer_list<std::uint32_t> args) override;
    VirtualClock& clock() override;
    void trace(nlohmann::json event) override;
    bool tracing() const override;
    void traceService(std::string_view name, std::span<const std::uint32_t> args,
                      std::uint32_t result, const std::string& why) override;

    // ServiceHost
    GuestAddress serve(std::string name, ServiceHandler handler) override;
    GuestAddress serveLeaf(std::string name, ServiceHandler handler) override;
    GuestAddress allocate(std::size_t bytes, std::size_t alignment = 4) override;

    Trace& tracer();
    std::uint64_t instructions() const;
    std::uint64_t ticksDelivered() const;
    int callDepth() const; // guest calls in progress
    bool inTick() const;   // the SysTick handler is running
    // Takes a SysTick now, between guest calls or with the run halted (the debugger's): the
    // handler runs as a delivered tick, counted and traced, and no tick falling due meanwhile
    // enters it again. False, and nothing run, while the handler runs or PRIMASK masks it.
    bool deliverTickNow();
    BoardStats stats() const;
    // The report of the last fault that stopped a run, or null.
    const FaultReport* lastFault() const;

    // Drops every translated block, as the engine does when its translation cache fills; for
    // tests, at any call depth.
    void flushTranslations();

    // The board's whole state between guest calls (callDepth() 0): registers, the writable
    // regions, clock, tick schedule, counters and figures, the trace's remembered calls. The
    // code comes from the ELF and the served entries from the resident's install, so the
    // board restored into must hold the same image with the same entries. Both throw
    // StateError (restore may leave the board half restored: restore into a fresh one).
    void saveState(StateWriter& out);
    void restoreState(StateReader& in);
    // --- Probes, for tests -----------------------------------------------------------------
    // Calls back each time execution reaches the address, before that instruction runs (also
    // for code already translated). The callback may raise a tick or throw; a throw stops the
    // run and comes out of the guest call.
    void onExecute(GuestAddress address, std::function<void()> callback);
    // Makes SysTick pending now, as the core's pending bit: from a probe it is taken before the
    // probed instruction unless PRIMASK masks it, an IT block is open or the handler runs, in
    // which case it waits for that to end; merged with a scheduled tick that is pending too.
    void raiseTick();
    // The k-th store-exclusive from now (1: the next one) fails as if its monitor had been
    // lost: nothing is stored and its status register gets 1. 0 cancels.
    void failStoreExclusive(std::uint64_t k);
    // Store-exclusives run so far. A tick taken between a load- and a store-exclusive makes the
    // store fail, as the core clears its monitor on exception entry.
    std::uint64_t storeExclusives() const;

    // Register access for tests and reports: 0-12 r0-r12, 13 sp, 14 lr, 15 pc.
    std::uint32_t reg(int index) const;
    std::uint32_t xpsr() const;

    // The debugger's hooks (sim/board/debug_hooks.h), made on first use once an image is
    // loaded; until a listener is attached to them they cost nothing.
    DebugHooks& debugHooks();
    // The mapped regions, in the order they were mapped (for a debugger's memory map).
    const std::vector<GuestMemory::Region>& memoryRegions() const;

  private:
    template <typename Stream>
    void transferState(Stream& s);

    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace panelsim
