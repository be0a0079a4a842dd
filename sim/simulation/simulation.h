// One simulated panel: the board running the image, the resident firmware, the screen and
// the lines on its serial ports, driven by the platform loop on virtual time.
//
// Threading: a Simulation belongs to the thread that created it (the simulation thread);
// every member function must be called there. Another thread (a live view) talks to it only
// through post(), which is safe from any thread: commands queue up and run on the simulation
// thread between two loop steps, in the order posted. Event callbacks run on the simulation
// thread, inside the loop; they must not block, and should copy what they need and hand it
// over to their own thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/base/state_stream.h"
#include "sim/board/board.h"
#include "sim/display/frame_buffer.h"
#include "sim/resident/flash_store.h"
#include "sim/simulation/console_log.h"
#include "sim/simulation/control_surface.h"
#include "sim/simulation/image_state.h"
#include "sim/simulation/port_traffic.h"
#include "sim/simulation/port_wiring.h"
#include "sim/simulation/touch.h"

namespace panelsim {

class Board;
class ResidentFirmware;
class StateReader;
class StateWriter;
class UserFlash;
class SymbolTable;
class ObservedServiceHost;
class Recorder;
class ModuleExchanger;
class SerialLine;

// A call into the image that would outlast a whole run of this many microseconds is stuck:
// the limit that stops it instead of emulating an endless loop (at least 10 ms' worth of
// instructions, at most the board's default).
std::uint64_t runawayInstructionLimit(std::uint64_t runMicroseconds);

struct SimulationConfig {
    std::string elf;
    std::uint32_t tickMicroseconds = 10'000;
    // Seed of the garbage the data regions hold before the reset routine runs.
    std::uint32_t ramSeed = Board::kDefaultRamSeed;
    // What the serial ports are wired to, each port at most once; a port not among them is
    // unplugged (every exchange times out).
    std::vector<std::unique_ptr<PortWiring>> ports;
    // JSON-lines trace; empty for none.
    std::string tracePath;
    // Goes on with the trace file instead of starting it anew (a debugger's re-run).
    bool traceAppend = false;
    // Each run of ticks one period apart as one record (Trace::tick).
    bool traceCompactTicks = false;
    // A single call into the image that runs longer than this many instructions is stopped
    // as a runaway (0: the board's default).
    std::uint64_t instructionLimit = 0;
    // The widget calls served by the image's own framework (its RAM_ functions) instead of
    // the platform's.
    bool imageWidgetCalls = false;
    // Keep the trace records in memory instead (tests read them from board().tracer()).
    bool traceToMemory = false;
    // Where the image's console text goes as it comes ("-": standard output); empty for
    // nowhere (it is kept for reading all the same, console()).
    std::string consolePath;
    // Sees every served call the resident firmware answers, with the guest's arguments,
    // before the resident handles it (on the simulation thread).
    std::function<void(const std::string& name, ServiceCall& call)> onServiceCall;
    // Writes every input from outside to a recording (recording.h): touches and controls as
    // they come, and what each port's line answers. Must outlive the simulation.
    Recorder* recorder = nullptr;
    // Where the user flash keeps its bytes (a FlashFile for --flash); null: in memory, erased
    // at power-on.
    std::unique_ptr<FlashStore> flash;
    // Seed of what a power cut leaves of a flash operation it interrupts.
    std::uint32_t powerCutSeed = 1;
};

// Something a live view or a test wants to hear about, in virtual-time order.
struct SimulationEvent {
    enum class Kind {
        Beep,
        Backlight,
        PanelLed,
        Scan,
        SerialExchange,
        Paused,
        Resumed,
        Touch,
        Halted,
        Console,
        Idle,    // value 1: the panel went idle (backlight dimmed), 0: a touch woke it
        PowerOff // the power was cut; the panel runs no more
    };
    Kind kind;
    std::uint64_t microseconds = 0;
    // beep: 1 for a touch beep; backlight level; LED value; scan count; halted: 1, or 0 when
    // the debugger lets the panel go on; console: the stimulus port (0 for text)
    std::uint32_t value = 0;
    std::string detail; // serial: request and reply; console: the text
};

// A touch as it was handed to the resident firmware.
struct DeliveredTouch {
    std::uint64_t microseconds = 0;
    TouchKind kind = TouchKind::Down;
    int x = 0;
    int y = 0;
    bool queued = false; // the resident kept the pointer message
};

struct SimulationCounters {
    std::uint64_t microseconds = 0;
    std::uint64_t instructions = 0;
    std::uint64_t ticks = 0;
    std::uint64_t scans = 0;
    std::uint64_t beeps = 0;
    std::uint64_t touchBeeps = 0;
    std::uint64_t flushes = 0;
};

class Simulation {
  public:
    using EventCallback = std::function<void(const SimulationEvent&)>;
    using Command = std::function<void(Simulation&)>;

    // Loads the ELF; throws ElfError (bad file) or std::runtime_error (other set-up problems).
    explicit Simulation(SimulationConfig config);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Installs the resident firmware and calls the reset routine on the platform stack (the
    // board has filled both data regions with garbage on loading). Throws GuestCrash, with the
    // report, when the image faults.
    void boot();
    bool booted() const { return booted_; }

    // Runs the platform loop until virtual time reaches the given microsecond (or stop()),
    // booting first if that has not happened yet. Throws GuestCrash when the image faults.
    void runUntil(std::uint64_t microseconds);
    // Runs the loop until the next SysTick has been delivered and the work it asked for is
    // done (one step for a paused live view).
    void singleTick();
    // Ends the current runUntil after the step in progress.
    void stop() { stopRequested_ = true; }
    // The end of the whole run: a delay the image asks for never runs past it. A delay that
    // would is cut there and ends the run inside it (ended() is then true and the image runs
    // no more). None by default.
    void setEnd(std::uint64_t microseconds) { end_ = microseconds; }
    bool ended() const { return ended_; }

    // The power goes at this virtual time (now, if it has passed): a flash operation in
    // progress then is cut as UserFlash describes, a delay across it ends there, and the loop
    // stops at it (the step under way when it comes finishes first, running no flash
    // operation). From then on ended() and poweredOff() are true, and a later cut changes
    // nothing.
    void powerCutAt(std::uint64_t microseconds);
    std::optional<std::uint64_t> powerCutTime() const { return cutAt_; }
    bool poweredOff() const { return poweredOff_; }
    UserFlash& flash();

    // Paused: runUntil returns at once without advancing time (a live view then steps it
    // with singleTick).
    void pause();
    void resume();
    bool paused() const { return paused_; }

    // A debugger halts the panel inside a guest instruction (or lets it go on): subscribers
    // hear of it at once. No trace record: a debugged run traces as one without a debugger.
    void debuggerHalted(bool halted);

    // Feeds a pointer message at the current virtual time (at the next loop step).
    void touch(int x, int y, TouchKind kind);
    // A press at a later virtual time: down, then up after the hold time.
    void schedulePress(const TouchPress& press);

    // An input from outside that the simulation does not see itself (a front end changing a
    // device), for the recording; nothing without one. The control surface notes its own.
    void noteInput(const std::string& kind, nlohmann::json fields);
    // What every front end drives the panel and reads its devices with (control_surface.h).
    ControlSurface& controls() { return controls_; }

    // Safe from any thread: runs the command on the simulation thread at the next step.
    void post(Command command);
    void subscribe(EventCallback callback);

    const FrameBuffer& screen() const { return *screen_; }
    // The image's variable table, or none when the image has no __var_table.
    std::optional<VariableTable> variableTable();
    std::vector<ProcessVariable> variables();
    std::vector<WidgetInfo> widgets();
    SimulationCounters counters() const;
    // The last touches delivered (at most kTouchesKept), oldest first.
    static constexpr std::size_t kTouchesKept = 32;
    const std::deque<DeliveredTouch>& deliveredTouches() const { return delivered_; }
    std::uint64_t now() const;
    // What the image wrote to its debug console (console_log.h).
    const ConsoleLog& console() const { return console_; }
    // The console's line in progress goes into the trace, and its output is flushed.
    void flushConsole();
    // What went each way on each port (port_traffic.h).
    const PortTraffic& traffic() const { return traffic_; }

    Board& board() { return *board_; }
    ResidentFirmware& resident() { return *resident_; }
    const SymbolTable& symbols() const;
    // The wired ports, in the order COM1 to COM4.
    const std::vector<std::unique_ptr<PortWiring>>& ports() const { return config_.ports; }
    // A wired port by name ("COM2", either case), or null.
    PortWiring* port(std::string_view name);

    // --- Saved states (simulation_state.cpp, docs/snapshots.md) ---------------------------
    // The whole state as it is now, between two steps of the loop (never inside a guest
    // call), for the moment `at` (at least now): a state restored and run on writes the trace
    // records and events from that moment on, going over the time in between silently.
    // Throws StateError from inside a guest call.
    std::vector<std::uint8_t> saveState(std::uint64_t at = 0);
    // The same, kept in memory (a checkpoint): what has not changed since the last state kept
    // is shared with it, so that keeping one costs what changed (into's memory is used again).
    // Its flat bytes are saveState's.
    void keepState(SavedState& into, std::uint64_t at = 0);
    // Restores a state into this simulation, which must not have booted; throws StateError
    // for bytes that do not fit it (this simulation is then unusable).
    void restoreState(std::span<const std::uint8_t> state);
    void restoreState(const SavedState& state);
    // Asks for the state of the moment `at`: the loop keeps states between its steps, each of
    // the last second before `at` and one a second before that, and once time reaches `at`
    // hands over the latest (a restored run goes over the rest of the way to `at` silently,
    // see saveState). Replaces an earlier request.
    void saveStateAt(std::uint64_t at, std::function<void(std::vector<std::uint8_t>)> taken);
    // How close to the moment asked for every step's state is kept, and how far apart they
    // are kept before that.
    static constexpr std::uint64_t kStateWindowMicroseconds = 1'000'000;
    bool stateRequestPending() const { return stateRequest_.has_value(); }
    // Called between two steps of the loop, where a state may be saved (a debugger's
    // periodic checkpoints).
    void onStep(std::function<void()> callback) { onStep_ = std::move(callback); }
    // While this says so, the trace and the subscribers hear nothing: a re-run going over
    // what has been told already.
    void muteWhile(std::function<bool()> muted);
    // The moment a restored state stands for (0 when none was restored).
    std::uint64_t resumedAt() const { return resumeAt_; }
    // What a restored state cannot give this run's ports, one sentence for each port whose
    // far side changed kind: a state saved with a peer on a port (a pty, a device, TCP) holds
    // nothing of the built-in device it is restored onto, which goes on from its own
    // configuration; a device the state holds for a port the run wires to a peer, or to a
    // device of another type, is read and left out.
    std::vector<std::string> restoredWiringNotes() const;

  private:
    struct PendingTouch {
        std::uint64_t atMicroseconds;
        int x;
        int y;
        TouchKind kind;
        std::uint64_t order;
        // A scheduled press: its release is due this long after the press is delivered.
        std::optional<std::uint64_t> releaseAfter;
    };

    void drainCommands();
    void feedDueTouches();
    // One step of the loop: touches, queue processing, then idle until the next tick.
    void step(std::uint64_t limit);
    void publishNewEvents();
    // With the image's own widget calls, a probe counts the runs of its null-widget procedure.
    void countImageScans();
    // One description of the state both directions run (simulation_state.cpp).
    template <typename Stream>
    void transfer(Stream& s, std::uint64_t at);
    void waitInDelay(std::uint64_t microseconds);
    // The power has gone: the run is over.
    void powerOff();
    // Runs one piece of the platform's own work (the reset call, a loop step): a run that
    // ends inside a delay ends here, and a guest record the platform loop cannot use becomes
    // a fault report.
    template <typename Work>
    void platformWork(const char* what, Work work);
    void emit(const SimulationEvent& event);
    // A restored or re-run stretch going over what has been told already.
    bool silent(std::uint64_t microseconds) const;
    void heard(const ConsoleOutput& output);
    // The built-in lines run what their devices do on their own up to now.
    void advanceLines();
    // When the next device on a port acts on its own (none: no device has a schedule).
    std::optional<std::uint64_t> nextDeviceDue() const;
    void savePorts(StateWriter& out) const;
    void restorePorts(StateReader& in);
    // The state's last part, present only when the panel uses the user flash or the idle hook
    // or has lost its power: whether and when it did, and the resident's flash and idle parts.
    template <typename Stream, typename Self>
    static void transferPower(Stream& s, Self& self);
    // Before a step and after it: keeps the state a request needs, hands it over when due.
    void stateBeforeStep();
    void stateAfterStep();

    SimulationConfig config_;
    std::unique_ptr<FrameBuffer> screen_;
    // The ports' bytes and exchanges written to the recorder, one each per wired port while
    // recording.
    std::vector<std::unique_ptr<SerialLine>> recordedLines_;
    std::vector<std::unique_ptr<ModuleExchanger>> recorded_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<ObservedServiceHost> host_;
    std::unique_ptr<ResidentFirmware> resident_;
    std::unique_ptr<ProcessVariableReader> variableReader_; // on the board's symbols
    std::vector<JsonLine::KeyedNumber> scanVariables_;      // a scan record's, by name
    // The scan record's keys, made again only when the variables' names change.
    std::vector<std::string> scanKeys_;
    std::uint64_t scanKeysRevision_ = ~std::uint64_t{0};
    ConsoleLog console_;
    PortTraffic traffic_;

    std::vector<PendingTouch> touches_;
    std::deque<DeliveredTouch> delivered_;
    std::uint64_t touchOrder_ = 0;
    std::vector<EventCallback> callbacks_;
    std::mutex commandsMutex_;
    std::deque<Command> commands_;

    bool booted_ = false;
    bool paused_ = false;
    bool stopRequested_ = false;
    bool ended_ = false;
    std::uint64_t end_ = std::numeric_limits<std::uint64_t>::max();
    std::optional<std::uint64_t> cutAt_;
    bool poweredOff_ = false;
    bool idleSeen_ = false;
    std::uint64_t scans_ = 0;
    std::uint64_t imageScans_ = 0; // runs of the image's null-widget procedure
    // What the last step had seen of the devices, to turn changes into events.
    std::uint64_t beepsSeen_ = 0;
    std::uint64_t touchBeepsSeen_ = 0;
    std::uint32_t backlightSeen_ = 0;
    std::uint32_t ledSeen_ = 0;
    std::uint64_t serialSeenAt_ = 0;
    std::size_t serialSeenCount_ = 0;

    struct StateRequest {
        std::uint64_t at;
        std::function<void(std::vector<std::uint8_t>)> taken;
        SavedState last;          // the state before the latest step kept that began before at
        std::uint64_t lastAt = 0; // when it was kept
    };
    std::optional<StateRequest> stateRequest_;
    std::function<void()> onStep_;
    std::function<bool()> muted_;
    std::uint64_t resumeAt_ = 0;
    // Set by restoreState: the ports the state held built-in devices for, and their types.
    std::vector<std::pair<std::string, std::string>> restoredDevices_;
    std::size_t lastStateBytes_ = 0;      // room to reserve for the next state
    std::vector<std::uint8_t> flatState_; // a kept state's bytes while it is restored
    ControlSurface controls_{*this};
};

} // namespace panelsim
