// The board's side of a debugger: halts inside the running guest, breakpoints, single steps,
// watchpoints and stops at faults, on the engine's own hooks (guest memory is never patched).
//
// While a listener is attached, one code hook covers the image's code and sees every guest
// instruction before it runs, and memory hooks cover the watched ranges; a halt is a call to
// the listener from inside a hook, so the nested guest calls, the platform loop and virtual
// time all stand still until it returns.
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
    };

    DebugHooks(uc_struct* engine, BoardSide board, GuestAddress codeBase, GuestAddress codeEnd);
    ~DebugHooks();
    DebugHooks(const DebugHooks&) = delete;
    DebugHooks& operator=(const DebugHooks&) = delete;

    // Installs the code hook; must happen before the guest first runs (or the code already
    // translated runs on without it).
    void attach(DebugListener& listener);
    // Removes every hook and breakpoint: the run goes on as without a debugger.
    void detach();

    // Halts before the next guest instruction (the first one, if the guest has not run yet).
    void requestHalt() { haltNext_ = true; }

    // Breakpoints on instruction addresses inside the code; false outside it.
    bool addBreakpoint(GuestAddress address);
    bool removeBreakpoint(GuestAddress address);
    // Watchpoints on any byte range of guest memory; false for an empty range.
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

    // Guest instructions seen since power-on while attached: a place in the run that a
    // deterministic re-run reaches again. A run restored from a saved state starts at the
    // position the state was saved at.
    std::uint64_t position() const { return position_; }
    void setPosition(std::uint64_t position) { position_ = position; }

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
    bool stepEndsAt() const;
    // During a replay: notes or halts; true when the instruction is handled.
    bool replayed(GuestAddress address);
    void halt(DebugStop stop, HaltedIn where);
    bool isBreakpoint(GuestAddress address) const;

    uc_struct* uc_;
    BoardSide board_;
    GuestAddress codeBase_;
    GuestAddress codeEnd_;
    DebugListener* listener_ = nullptr;
    std::size_t codeHook_ = 0;
    bool staleMappings_ = false; // a watchpoint was set: the engine's page table goes first
    std::vector<std::uint8_t> breakpoints_; // one per halfword of code
    std::size_t breakpointCount_ = 0;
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
    std::optional<Replay> replay_;
    std::optional<Noted> noted_;
};

} // namespace panelsim
