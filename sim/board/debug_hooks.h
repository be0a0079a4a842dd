// The board's side of a debugger: halts inside the running guest, breakpoints, single steps,
// watchpoints and stops at faults, on the engine's own hooks (guest memory is never patched).
//
// While a listener is attached, the board shows it every block it counts, before the block
// runs. Where an instruction matters (a step, a halt asked for, a re-run, or a breakpoint in
// the block) a code hook over the code sees every instruction before it runs,
// and memory hooks cover the watched ranges; a halt is a call to the listener from inside a
// code hook, so the nested guest calls, the platform loop and virtual time all stand still
// until it returns. Where nothing can halt, the code hook is taken away (it costs about as much
// as the rest of the run): a run with breakpoints that are never reached runs nearly as fast as
// one without a debugger. A fault or a watched access met without the code hook is not exact
// (the engine may name its block's start): the listener runs the stretch again to see it
// exactly.
// Nothing here advances the clock: a run that is only continued runs as one without a
// debugger.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "sim/board/fault_report.h"
#include "sim/board/guest.h"

struct uc_struct;

namespace panelsim {

enum class WatchKind { Write, Read, Access };

struct DebugStop {
    enum class Reason { Halt, Breakpoint, Step, Watch, Fault };
    Reason reason = Reason::Halt;
    GuestAddress pc = 0;
    WatchKind watchKind = WatchKind::Write;
    GuestAddress dataAddress = 0;       // for Watch: the watched byte that was accessed
    const FaultReport* fault = nullptr; // for Fault; valid while the halt lasts
    // False for a fault or a watched access met where only blocks were watched: the
    // instruction is not known for sure (the engine may name its block's start), and position
    // counts the block whole.
    bool exact = true;
};

class DebugListener {
  public:
    virtual ~DebugListener() = default;
    // The guest is halted; returns when it should go on (after continueRun or step).
    virtual void halted(const DebugStop& stop) = 0;
    // Asked now and then while the guest runs: true when the run should halt.
    virtual bool haltRequested() = 0;
};

// The registers a debugger sees, in the order of its register file.
enum class DebugRegister : int {
    R0 = 0, // r0-r12 follow
    Sp = 13,
    Lr = 14,
    Pc = 15,
    Xpsr = 16,
    Msp,
    Psp,
    Primask,
    Basepri,
    Faultmask,
    Control,
};
inline constexpr int kDebugRegisterCount = 23;

class DebugHooks {
  public:
    // What the hooks need of the board.
    struct BoardSide {
        std::function<int()> callDepth; // guest calls in progress
        std::function<bool()> inTick;   // the SysTick handler runs
        // PRIMASK masks SysTick (the reset routine while its data still holds garbage).
        std::function<bool()> ticksMasked;
        // Ends every guest run in progress; the board rethrows the error out of them.
        std::function<void(std::exception_ptr)> abortRun;
        // Whether the board calls block() for every block it counts.
        std::function<void(bool)> watchBlocks;
        // Guest instructions run so far, counted a block at a time as each block begins.
        const std::uint64_t* instructions = nullptr;
        // A register was written while halted (the Thumb bit may be gone): the next block
        // looks.
        std::function<void()> registerWritten;
        // The exact count before the instruction at pc, which lies in the block counted last.
        std::function<std::uint64_t(GuestAddress pc)> instructionsBefore;
        // From block(): stops the engine before the block at pc and resumes it there at
        // once (counted already, no tick taken there), so that it is translated anew. False
        // when the board has a pause of its own due, or inside an IT block.
        std::function<bool(GuestAddress pc)> resumeAt;
    };

    DebugHooks(uc_struct* engine, BoardSide board, GuestAddress codeBase, GuestAddress codeEnd);
    ~DebugHooks();
    DebugHooks(const DebugHooks&) = delete;
    DebugHooks& operator=(const DebugHooks&) = delete;

    // Installs the hooks; must happen before the guest first runs (or the code already
    // translated runs on without them).
    void attach(DebugListener& listener);
    // Removes every hook and breakpoint: the run goes on as without a debugger.
    void detach();

    // Halts before the next guest instruction (the first one, if the guest has not run yet).
    void requestHalt() { haltNext_ = true; }

    // Breakpoints on instruction addresses inside the code; false outside it.
    bool addBreakpoint(GuestAddress address);
    bool removeBreakpoint(GuestAddress address);
    // Watchpoints on any byte range of guest memory; false for an empty range. Adding one
    // that is set already changes nothing.
    bool addWatchpoint(GuestAddress address, std::uint32_t length, WatchKind kind);
    bool removeWatchpoint(GuestAddress address, std::uint32_t length, WatchKind kind);

    // How the guest goes on once halted() returns: run freely, or stop before the next guest
    // instruction at this call level or an outer one (a service called from here runs whole,
    // and a return to the platform runs on to the next guest call). With interrupts
    // unmasked, a step may also stop at the start of a SysTick handler that comes due.
    void continueRun();
    void step(bool maskInterrupts);

    // Registers of the halted guest.
    std::uint32_t reg(DebugRegister r) const;
    void setReg(DebugRegister r, std::uint32_t value);

    // From halted(): ends the run with the error (reset, kill), thrown out of the board's run.
    void abort(std::exception_ptr error);

    // Halted at a watched access, inside the instruction that makes it (which completes
    // once the guest goes on): no guest code may run from here.
    bool haltedAtAccess() const { return haltedIn_ == HaltedIn::Access; }
    bool ticksMasked() const { return board_.ticksMasked(); }

    // A place in the run that a deterministic re-run reaches again: halted, the halted
    // instruction's number (1 + the guest instructions run before it); otherwise the number of
    // guest instructions run. The board counts them, so a run restored from a saved state
    // goes on from the count it was saved at.
    std::uint64_t position() const {
        return haltedIn_ != HaltedIn::Nothing ? position_ : *board_.instructions;
    }
    // Whether the hooks may watch only blocks where nothing can halt (the listener can run a
    // fault again to see it exactly); when false every instruction is seen.
    void setBlocksOnly(bool allowed) { blocksOnlyAllowed_ = allowed; }

    // A silent re-run up to a known position: nothing halts, and the guest halts (as a step)
    // before the instruction at `until`. On the way the last place before it where a
    // breakpoint or watchpoint would have halted is noted, and with steps set also the last
    // instruction, up to and including the one at `until`, where a step begun from the
    // given call level would end (at that level or an outer one).
    struct Replay {
        std::uint64_t until = 0;
        bool steps = false;
        int depth = 0;
        bool fromTick = false;
        bool maskInterrupts = false;
        // From this position on a watched access halts (and ends the re-run) as it would
        // have: the re-run looks for a watchpoint hit met where only blocks were watched.
        std::optional<std::uint64_t> watchesFrom;
    };
    struct Noted {
        std::uint64_t position;
        DebugStop stop;
    };
    void replay(const Replay& replay);
    bool replaying() const { return replay_.has_value(); }
    const std::optional<Noted>& noted() const { return noted_; }
    // The call level a reverse step starts from (at a fault the board has left the call
    // already).
    int callDepth() const { return board_.callDepth() + (haltedIn_ == HaltedIn::Fault ? 1 : 0); }
    bool inTick() const { return board_.inTick(); }

    // While quiet (a monitor command runs guest code from a halt), nothing halts.
    void setQuiet(bool quiet) { quiet_ = quiet; }

    // The board calls this when a fault has stopped a guest run, before it unwinds: the CPU
    // still holds the state at the fault. May throw what abort() was given.
    void guestFault(const FaultReport& report);
    // The board calls this for every block it has counted, before the block runs. Kept
    // short: it runs for every block.
    void block(GuestAddress address, std::uint32_t size) {
        watchedThisInstruction_ = false;
        const bool matters = instructionsMatter() || breakpointNear(address, size);
        if (--pollCountdown_ == 0 || matters != (codeHook_ != 0) || abortAfterAccess_ ||
            staleMappings_) [[unlikely]] {
            blockNeedsLook(address, size);
        }
    }

  private:
    enum class HaltedIn { Nothing, Code, Access, Fault };
    struct Watchpoint {
        GuestAddress address;
        std::uint32_t length;
        WatchKind kind;
        std::size_t hook;
    };

    struct Callbacks; // the engine's entry points into the hooks
    void code(GuestAddress address);
    void memory(bool write, GuestAddress address, int size);
    // Whether an instruction may halt soon: every one must be seen.
    bool instructionsMatter() const {
        return !blocksOnlyAllowed_ || stepping_ || haltNext_ || replay_;
    }
    // Whether a breakpoint may lie in the block: first the span of all of them, then the
    // exact look.
    bool breakpointNear(GuestAddress address, std::uint32_t size) const {
        return breakpointCount_ != 0 && address <= lastBreakpoint_ &&
               address + size > firstBreakpoint_ && breakpointIn(address, size);
    }
    bool breakpointIn(GuestAddress address, std::uint32_t size) const;
    void markBreakpoint(GuestAddress address, bool set);
    // The poll is due, or what the block needs differs from what the hooks see.
    void blockNeedsLook(GuestAddress address, std::uint32_t size);
    void dropStaleMappings();
    // Installs or removes the code hook over the code; the code translated so far goes.
    void seeInstructions(bool on);
    bool stepEndsAt() const;
    // During a replay: notes or halts; true when the instruction is handled.
    bool replayed(GuestAddress address);
    void halt(DebugStop stop, HaltedIn where);
    bool isBreakpoint(GuestAddress address) const;
    std::vector<Watchpoint>::iterator findWatchpoint(GuestAddress address, std::uint32_t length,
                                                     WatchKind kind);

    uc_struct* uc_;
    BoardSide board_;
    GuestAddress codeBase_;
    GuestAddress codeEnd_;
    DebugListener* listener_ = nullptr;
    std::size_t codeHook_ = 0; // 0 while only blocks are watched
    bool blocksOnlyAllowed_ = false;
    bool staleMappings_ = false; // a watchpoint was set: the engine's page table goes first
    std::vector<std::uint8_t> breakpoints_;      // one per halfword of code
    std::vector<std::uint8_t> breakpointChunks_; // how many in each kChunk bytes of code
    std::size_t breakpointCount_ = 0;
    GuestAddress firstBreakpoint_ = 0; // the span of the breakpoints, while there are any
    GuestAddress lastBreakpoint_ = 0;
    std::vector<Watchpoint> watchpoints_;

    GuestAddress lastPc_ = 0;
    std::optional<GuestAddress> skipAt_; // the PC was written: do not halt there again at once
    bool haltNext_ = false;
    bool stepping_ = false;
    bool maskInterrupts_ = false;
    bool stepFromTick_ = false;
    int stepDepth_ = 0;
    std::uint32_t pollCountdown_ = 0;
    HaltedIn haltedIn_ = HaltedIn::Nothing;
    bool watchedThisInstruction_ = false;        // one halt per instruction, however many accesses
    std::optional<std::uint32_t> pcAfterAccess_; // a PC written while halted at an access
    std::exception_ptr abortAfterAccess_;
    bool aborted_ = false; // the run is being ended: the hooks stay quiet
    bool quiet_ = false;
    std::exception_ptr faultAbort_;
    std::uint64_t position_ = 0;
    std::uint64_t countSeen_ = ~std::uint64_t{0}; // the board's count at the last instruction
    std::optional<Replay> replay_;
    std::optional<Noted> noted_;
};

} // namespace panelsim
