// One panel as a test script drives it: the command line's Simulation, wired and booted the
// same way, run in bounded slices so that the caller gets control back between them (to look
// for signals, or to ask a predicate after a scan or a paint); touches as a touch screen gives
// them; the built-in devices on the ports, through the simulation's control surface; guest
// memory by symbol or address.
// Nothing here knows about Python; the bindings add the interpreter's side.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/board/fault_report.h"
#include "sim/board/symbol_table.h"
#include "sim/profile/run_collector.h"
#include "sim/simulation/simulation.h"
#include "sim/snapshot/state_file.h"

namespace panelsim {

class Recorder;

struct PanelOptions {
    std::string elf;
    std::uint32_t tickMicroseconds = 10'000;
    // sim (or a device type with its settings), pty, a serial device, tcp:HOST:PORT; none
    // leaves COM1 unplugged.
    std::optional<std::string> com1 = "sim";
    std::vector<std::pair<std::size_t, double>> channels; // fixed readings of COM1's module
    std::string moduleFile;                               // a module scenario file for COM1
    // COM2 to COM4 (COM1 too, instead of com1): port name and wiring, as --com2 takes it.
    std::vector<std::pair<std::string, std::string>> ports;
    std::string record;    // a recording of every input, for panelsim --replay
    bool trace = false;    // keep the trace records in memory
    bool profile = false;  // record the guest profile
    bool coverage = false; // record the blocks run, for coverage
    // The user flash: kept in this file (a flash file, made when missing), or in memory,
    // erased, with these bytes first (at most the flash's 64 KiB).
    std::string flashFile;
    std::vector<std::uint8_t> flashPreload;
    std::uint32_t powerCutSeed = 1; // what a cut leaves of a flash operation
    // The power goes at this virtual time, start-up included.
    std::optional<std::uint64_t> powerCut;
};

// How a run hands control back between its slices.
struct RunHooks {
    // Runs one slice of the emulation (the bindings let go of the interpreter around it).
    std::function<void(const std::function<void()>& slice)> unlocked;
    // After every slice; event is true when a scan or a paint ended it. True ends the run.
    std::function<bool(bool event)> between;
};

class Panel {
  public:
    // Virtual time of one slice: short enough that Ctrl-C is noticed at once.
    static constexpr std::uint64_t kSliceMicroseconds = 100'000;
    static constexpr std::uint32_t kMinTickMicroseconds = 100;
    static constexpr std::uint32_t kMaxTickMicroseconds = 10'000'000;
    // std::invalid_argument unless the tick period is in that range.
    static void checkTickMicroseconds(std::int64_t tickMicroseconds);

    // Loads, wires and boots. Throws std::invalid_argument for bad options, WiringError for a
    // port's line or scenario that cannot be used, ElfError, and GuestCrash when start-up faults.
    explicit Panel(PanelOptions options);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Runs to the given virtual time, or until hooks.between returns true (then returns
    // true); a power cut on the way ends it there. std::logic_error once the power is off. With
    // watchEvents every scan and every paint ends a slice. A call into the image that runs longer
    // than the whole run (at least 10 ms' worth) is a runaway, as on the command line. Throws
    // GuestCrash when the image faults, and again on every later run.
    bool run(std::uint64_t untilMicroseconds, bool watchEvents, const RunHooks& hooks);

    // Touch, at the current virtual time (fed at the next step of a run). A press and its
    // release come in pairs: std::logic_error otherwise; std::invalid_argument off the screen.
    void press(int x, int y);
    void move(int x, int y);
    void release();
    // A press now and its release after the hold time; no other touch until then.
    void touch(int x, int y, std::uint64_t holdMicroseconds);
    bool pressed() const { return pressed_.has_value(); }

    // COM1's built-in module (std::logic_error without one; std::invalid_argument for a bad
    // channel or fault name). A fault runs from now for the duration, or for ever.
    void setChannel(std::size_t channel, double value);
    void fault(std::string_view kind, std::optional<std::uint64_t> durationMicroseconds);
    void clearFaults();

    // Cuts the power now, or at a later virtual time (the panel runs to it, as run() does):
    // a flash operation then in progress is left cut, and the panel runs no more.
    // std::invalid_argument for a time that has passed.
    void powerCut(std::optional<std::uint64_t> atMicroseconds, const RunHooks& hooks);

    // The ports as wired, and a device's controls and state on one (control_surface.h):
    // std::invalid_argument for arguments that do not fit, std::logic_error when the port
    // has no built-in device with that control.
    std::vector<PortView> ports() const;
    std::string control(std::string_view port, std::string_view name,
                        const nlohmann::json& arguments);
    nlohmann::json deviceState(std::string_view port);

    // std::invalid_argument when the image has no such symbol.
    const Symbol& symbol(std::string_view name) const;
    // Guest memory; std::invalid_argument outside mapped memory, and for writes outside the
    // image's data (code is read-only; the platform's memory and stack are the model's).
    std::vector<std::uint8_t> read(GuestAddress address, std::size_t size);
    void write(GuestAddress address, std::span<const std::uint8_t> bytes);

    Simulation& simulation() { return *sim_; }
    // What was recorded since before start-up; std::logic_error unless the options asked for
    // it.
    Profile profile() const;
    // The lcov tracefile of the run so far, and its summary.
    std::pair<std::string, CoverageSummary> coverage() const;
    const std::string& com1() const { return com1Description_; }
    // The whole panel as a state file's bytes (docs/snapshots.md), between runs and with no
    // press held (std::logic_error otherwise).
    std::vector<std::uint8_t> snapshot();
    // Goes back to a snapshot of this image: the simulation is built afresh from the panel's
    // options and the state. StateFileError for bytes that are no state of this image (the
    // panel is then as it was); a recorded profile or coverage starts again. std::logic_error
    // while recording: a recording starts at power-on and goes only forward.
    void restore(std::span<const std::uint8_t> snapshot);
    // The fault that stopped the panel, if one did.
    const FaultReport* crash() const { return crash_ ? &*crash_ : nullptr; }

  private:
    // COM1's device control, with the messages the first module calls gave.
    void com1Control(std::string_view name, const nlohmann::json& arguments);
    // While on, a scan or a paint stops the step in progress and sets sawEvent_.
    void watch(bool on);
    void requireFree() const; // no press held, no touch() still going on
    void feedTouch(int x, int y, TouchKind kind);
    // The simulation the options describe, wired, with its observers, not yet started.
    // elfDigest: the image's, when the caller has just taken it (else taken here once the
    // image has loaded), for the snapshots of this simulation.
    void build(const std::optional<Sha256>& elfDigest);

    PanelOptions options_;
    Sha256 elfDigest_{};
    std::unique_ptr<Recorder> recorder_; // outlives the simulation that writes to it
    std::unique_ptr<Simulation> sim_;
    std::unique_ptr<RunCollector> collector_; // stops watching before the board goes
    std::string com1Description_;
    std::optional<std::pair<int, int>> pressed_;
    std::uint64_t touchEndsAt_ = 0; // virtual time of the last touch()'s release
    std::optional<FaultReport> crash_;
    bool watching_ = false;
    bool sawEvent_ = false;
};

} // namespace panelsim
