#include "sim/app/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iomanip>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

#include "sim/base/output_file.h"
#include "sim/base/state_stream.h"
#include "sim/base/value_text.h"
#include "sim/board/board.h"
#include "sim/debug/debug_server.h"
#include "sim/profile/run_collector.h"
#include "sim/resident/flash_file.h"
#include "sim/resident/resident_firmware.h"
#include "sim/resident/user_flash.h"
#include "sim/scenario/scenario_reader.h"
#include "sim/scenario/scenario_runner.h"
#include "sim/serial/fd_io.h"
#include "sim/simulation/port_wiring.h"
#include "sim/simulation/recording.h"
#include "sim/simulation/simulation.h"
#include "sim/simulation/simulation_builder.h"
#include "sim/snapshot/state_file.h"

namespace panelsim {
namespace {

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// Reads a recording for --replay and takes the run's set-up from it; prints one line and
// returns false when it cannot be used.
bool loadReplay(RunOptions& options, Recording& recording, std::ostream& err) {
    try {
        recording = readRecording(options.replay);
        if (recording.elfSha256 != hexDigest(fileSha256(options.elf))) {
            err << "panelsim: " << options.replay << ": the recording belongs to another image\n";
            return false;
        }
        options.tickMicroseconds = recording.tickMicroseconds;
        options.imageWidgetCalls = recording.imageWidgetCalls;
        if (!options.secondsGiven) {
            // The recorded run's end; a recording cut short ends with its last input.
            options.microseconds = recording.end.value_or(
                recording.inputs.empty() ? 0
                                         : recording.inputs.back()["t_us"].get<std::uint64_t>());
        }
        return true;
    } catch (const std::runtime_error& e) {
        err << "panelsim: " << oneLine(e.what()) << '\n';
        return false;
    }
}

// One recorded input, as a front end gave it (the ports' replies come from the recording; the
// devices' settings shaped them and need no replay of their own).
void applyInput(Simulation& sim, const nlohmann::json& input) {
    const std::string kind = input["kind"];
    if (kind == "touch") {
        const std::string t = input["touch"];
        const TouchKind k = t == "down" ? TouchKind::Down
                            : t == "up" ? TouchKind::Up
                                        : TouchKind::Move;
        sim.touch(input["x"].get<int>(), input["y"].get<int>(), k);
    } else if (kind == "control") {
        const std::string c = input["control"];
        if (c == "pause") {
            sim.pause();
        } else if (c == "resume") {
            sim.resume();
        } else if (c == "power_cut") {
            sim.powerCutAt(input["at_us"].get<std::uint64_t>());
        } else {
            sim.singleTick();
        }
    }
}

// "NAME=VALUE" of each error variable, in the table's order; "" when there is none.
std::string errorVariables(const std::vector<ProcessVariable>& vars) {
    std::string line;
    for (const auto& v : vars) {
        if (isErrorVariable(v.name)) {
            line += (line.empty() ? "" : " ") + v.name + '=' + std::to_string(v.value);
        }
    }
    return line;
}

// written: the screenshot lines, one per file actually saved.
void printSummary(Simulation& sim, const RunOptions& options,
                  const std::vector<std::string>& written, double wallSeconds, std::ostream& out) {
    const SimulationCounters c = sim.counters();
    std::vector<ProcessVariable> vars;
    try {
        vars = sim.variables();
    } catch (const std::exception&) {
        // A fault may leave memory unreadable; the summary still reports the rest.
    }
    out << "summary:\n"
        << "  virtual time  " << secondsText(c.microseconds) << " (" << std::fixed
        << std::setprecision(3) << wallSeconds << " s wall)\n"
        << "  ticks         " << c.ticks << " (every " << sim.board().tickPeriod() << " us)\n"
        << "  scans         " << c.scans << '\n'
        << "  instructions  " << c.instructions << '\n'
        << "  variables     " << (vars.empty() ? "(none in the image)" : formatVariables(vars))
        << '\n';
    if (const std::string errors = errorVariables(vars); !errors.empty()) {
        out << "  error         " << errors << '\n';
    }
    out << "  beeps         " << c.beeps << " (" << c.touchBeeps << " touch)\n"
        << "  backlight     " << sim.resident().backlight() << ", panel LED "
        << sim.resident().panelLed() << '\n';
    // COM1 always: unplugged, when nothing is wired to it.
    if (sim.port("COM1") == nullptr) {
        out << "  COM1          unplugged\n";
    }
    for (const auto& p : sim.ports()) {
        out << "  " << p->port() << "          " << p->description() << '\n';
    }
    for (const auto& line : written) {
        out << "  screenshot    " << line << '\n';
    }
    if (!options.flash.empty() || sim.flash().operationCount() > 0) {
        out << "  flash         " << sim.flash().store().description() << ", "
            << sim.flash().operationCount() << " operations\n";
    }
    if (sim.poweredOff()) {
        out << "  power         cut at " << secondsText(*sim.powerCutTime()) << '\n';
    }
    if (!options.trace.empty()) {
        out << "  trace         " << options.trace << '\n';
    }
    const std::uint64_t consoleBytes = sim.console().textBytes();
    if (consoleBytes != 0 || sim.console().recordCount() != 0 || !options.console.empty()) {
        out << "  console       " << consoleBytes << " bytes of text, "
            << sim.console().recordCount() << " records on other ports"
            << (options.console.empty() || options.console == "-" ? "" : ", " + options.console)
            << '\n';
    }
}

bool saveScreen(Simulation& sim, const std::string& path, std::ostream& err) {
    std::string error;
    if (!writePng(sim.screen(), path, &error)) {
        err << "panelsim: cannot write screenshot " << path << ": " << oneLine(error) << '\n';
        return false;
    }
    sim.board().trace({{"kind", "screenshot"}, {"path", path}});
    return true;
}

volatile std::sig_atomic_t interrupted = 0;
// The board of the run, told to stop as well: the guest may be in a loop that never hands
// back to the slices below.
std::atomic<Board*> interruptedBoard = nullptr;
static_assert(std::atomic<Board*>::is_always_lock_free, "read in a signal handler");

extern "C" void onInterrupt(int) {
    interrupted = 1;
    abandonWaitingOutputs(); // a reader that takes nothing holds the run no longer
    abandonWaits();          // nor does a serial call waiting out a long time-out
    if (Board* board = interruptedBoard.load()) {
        board->requestStop();
    }
}

// Runs to the given time in slices, so that Ctrl-C ends the run with its outputs; with
// realtime, each slice waits until the wall clock has caught up with it. Returns false when
// interrupted.
bool runTo(Simulation& sim, std::uint64_t until, bool realtime,
           std::chrono::steady_clock::time_point wallStart) {
    const std::uint64_t slice = realtime ? 10'000 : 1'000'000;
    while (sim.now() < until && interrupted == 0 && !sim.paused() && !sim.ended()) {
        const std::uint64_t next = std::min(until, sim.now() + slice);
        sim.runUntil(next);
        if (realtime) {
            std::this_thread::sleep_until(wallStart + std::chrono::microseconds(next));
        }
    }
    return interrupted == 0;
}

// Reports what ended a run early (called from a catch block); returns its exit status.
int reportAbort(std::ostream& err) {
    try {
        throw;
    } catch (const GuestCrash& crash) {
        const std::string text = crash.report().text();
        err << text << (text.ends_with('\n') ? "" : "\n");
        return kExitGuestFault;
    } catch (const GuestFault& fault) {
        err << "panelsim: guest fault: " << oneLine(fault.what()) << '\n';
        return kExitGuestFault;
    } catch (const RecordingError& e) {
        err << "panelsim: replay: " << oneLine(e.what()) << '\n';
        return kExitFailure;
    } catch (const std::exception& e) {
        // A fault of panelsim itself: one line and the summary instead of an abort.
        err << "panelsim: internal error: " << oneLine(e.what()) << '\n';
        return kExitFailure;
    }
}

// The first port wired to a peer outside panelsim, or "".
std::string portWithPeer(const RunOptions& options) {
    if (!namesBuiltInDevice(options.com1)) {
        return "COM1";
    }
    for (const auto& [port, wiring] : options.ports) {
        if (!namesBuiltInDevice(wiring)) {
            return port;
        }
    }
    return {};
}

// One run, from power-on to its end, in its phases: what it reads (a recording to replay, a
// saved state), the simulation built and restored, what watches it, the run itself, and its
// outputs and summary.
class PanelRun {
  public:
    PanelRun(const RunOptions& options, std::ostream& out, std::ostream& err, DebugServer* debugger)
        : options_(options), out_(out), err_(err), debugger_(debugger) {}

    // With a debugger, restart is set when its client asked for a fresh power-on instead.
    int run(const LiveDriver& live, bool& restart);

  private:
    bool readInputs();
    bool build();
    bool watch();
    // False when the run ended early through the debugger asking for a restart.
    bool runCourse(const LiveDriver& live, bool& restart);
    void runTimed(bool& running);
    // --scenario: its steps checked against the panel, run, and reported.
    void runScenario(bool& running);
    void finish();
    void writeState(const std::vector<std::uint8_t>& bytes);
    void save(const std::string& path, const std::string& line);

    RunOptions options_;
    std::ostream& out_;
    std::ostream& err_;
    DebugServer* debugger_;
    int status_ = kExitOk;
    Recording replayed_;
    std::vector<std::uint8_t> state_; // --load-state, read and checked whole before anything
    // A debugger going back in the run: the same run again from one of its checkpoints, told
    // nothing of what it has told already.
    bool rewinding_ = false;
    const SavedState* checkpoint_ = nullptr;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<Simulation> sim_;
    std::unique_ptr<RunCollector> collector_; // --profile, --coverage
    bool stateWritten_ = false;               // written, or tried and said why not
    bool finished_ = false;                   // got to its end or was interrupted, without a fault
    std::vector<std::string> written_;        // summary lines of the screenshots saved
    std::chrono::steady_clock::time_point wallStart_;
    std::optional<scenario::Scenario> scenario_;
    bool refused_ = false;     // the scenario does not fit the panel: one line, nothing else
    std::string scenarioLine_; // for the summary
};

bool PanelRun::readInputs() {
    if (!options_.replay.empty() && !loadReplay(options_, replayed_, err_)) {
        return false;
    }
    if (!options_.loadState.empty()) {
        try {
            state_ = readStateFile(options_.loadState, options_.elf);
        } catch (const StateFileError& e) {
            err_ << "panelsim: " << oneLine(e.what()) << '\n';
            return false;
        }
    }
    if (!options_.scenario.empty()) {
        try {
            scenario_ = scenario::readScenarioFile(options_.scenario);
        } catch (const InputError& e) {
            err_ << "panelsim: " << oneLine(e.what()) << '\n';
            return false;
        }
    }
    rewinding_ = debugger_ != nullptr && debugger_->rewinding();
    checkpoint_ = rewinding_ ? debugger_->rewindState() : nullptr;
    return true;
}

bool PanelRun::build() {
    SimulationRequest request;
    request.elf = options_.elf;
    request.tickMicroseconds = options_.tickMicroseconds;
    request.imageWidgetCalls = options_.imageWidgetCalls;
    request.ramSeed = options_.ramSeed;
    request.ports.push_back(
        com1Request(options_.com1, options_.moduleFile, options_.ai, options_.faults));
    for (const auto& [port, wiring] : options_.ports) {
        PortRequest p;
        p.port = port;
        p.wiring = wiring;
        request.ports.push_back(std::move(p));
    }
    if (!options_.replay.empty()) {
        request.replay = &replayed_;
        request.replayName = options_.replay;
    }
    request.tracePath = options_.trace;
    request.traceAppend = rewinding_;
    std::uint64_t span = options_.runMicroseconds();
    if (scenario_) {
        // No call into the image may outlast the whole scenario's time.
        span = 0;
        for (const auto& step : scenario_->steps) {
            if (const auto* r = std::get_if<scenario::Run>(&step.action)) {
                span += r->microseconds;
            } else if (const auto* u = std::get_if<scenario::RunUntil>(&step.action)) {
                span += u->timeoutMicroseconds;
            } else if (const auto* t = std::get_if<scenario::ExpectText>(&step.action)) {
                span += t->timeoutMicroseconds;
            }
        }
    }
    request.traceCompactTicks = options_.traceCompact;
    request.instructionLimit = runawayInstructionLimit(span);
    request.consolePath = options_.console;
    request.recordPath = options_.record;
    request.flashPath = options_.flash;
    request.powerCutSeed = options_.powerCutSeed;
    try {
        BuiltSimulation built = buildSimulation(request);
        recorder_ = std::move(built.recorder);
        sim_ = std::move(built.simulation);
    } catch (const FlashFileError& e) {
        err_ << "panelsim: --flash: " << oneLine(e.what()) << '\n';
        return false;
    } catch (const WiringError& e) {
        err_ << "panelsim: " << oneLine(e.what()) << '\n';
        return false;
    } catch (const ElfError& e) {
        err_ << "panelsim: " << options_.elf << ": " << oneLine(e.what()) << '\n';
        return false;
    } catch (const std::runtime_error& e) {
        // RecordingError and StateFileError included: a file that cannot be written
        err_ << "panelsim: " << oneLine(e.what()) << '\n';
        return false;
    }
    if (checkpoint_ != nullptr) {
        sim_->restoreState(*checkpoint_);
    } else if (!options_.loadState.empty()) {
        try {
            sim_->restoreState(state_);
        } catch (const std::exception& e) {
            err_ << "panelsim: " << options_.loadState << ": " << oneLine(e.what()) << '\n';
            return false;
        }
        for (const std::string& note : sim_->restoredWiringNotes()) {
            err_ << "panelsim: " << options_.loadState << ": " << note << '\n';
        }
    }
    if (options_.powerCut) {
        // (given again after a checkpoint: a state does not hold it)
        sim_->controls().powerCut(*options_.powerCut);
    }
    if (!options_.saveState.empty() && options_.saveStateAt) {
        sim_->saveStateAt(*options_.saveStateAt,
                          [this](const std::vector<std::uint8_t>& bytes) { writeState(bytes); });
    }
    return true;
}

bool PanelRun::watch() {
    if (!rewinding_) {
        // A peer on a port needs to know where to connect before the run starts.
        for (const PortView& p : sim_->controls().ports()) {
            if (p.deviceType.empty()) {
                out_ << p.port << ": " << p.description << std::endl;
            }
        }
    }
    for (const auto& watch : options_.watches) {
        if (!sim_->symbols().contains(watch.symbol)) {
            err_ << "panelsim: --watch: no symbol '" << watch.symbol << "' in " << options_.elf
                 << '\n';
            return false;
        }
    }
    if (!sim_->variableTable() && !rewinding_) {
        err_ << "panelsim: " << options_.elf
             << ": no __var_table in the image, so it runs with no process variables\n";
    }
    Simulation* s = sim_.get();
    if (options_.vars) {
        sim_->subscribe([s, this](const SimulationEvent& e) {
            if (e.kind == SimulationEvent::Kind::Scan) {
                out_ << "scan " << e.value << " at " << secondsText(e.microseconds) << ": "
                     << formatVariables(s->variables()) << '\n';
            }
        });
    }
    if (!options_.watches.empty()) {
        sim_->subscribe([s, this](const SimulationEvent& e) {
            if (e.kind == SimulationEvent::Kind::Scan) {
                out_ << "watch " << e.value << " at " << secondsText(e.microseconds) << ":";
                for (const auto& watch : options_.watches) {
                    out_ << ' ' << formatWatch(s->board(), s->symbols(), watch);
                }
                out_ << '\n';
            }
        });
    }
    if (checkpoint_ == nullptr) {
        // (a checkpoint holds the presses still to come)
        for (const auto& press : options_.touches) {
            sim_->controls().press(press);
        }
    }
    return true;
}

void PanelRun::writeState(const std::vector<std::uint8_t>& bytes) {
    stateWritten_ = true;
    try {
        writeStateFile(options_.saveState, options_.elf, bytes);
    } catch (const StateFileError& e) {
        err_ << "panelsim: " << oneLine(e.what()) << '\n';
        status_ = kExitFailure;
    }
}

void PanelRun::save(const std::string& path, const std::string& line) {
    if (saveScreen(*sim_, path, err_)) {
        written_.push_back(line);
    } else {
        status_ = kExitFailure;
    }
}

// The run without a live view: shots at their times, and a replay's inputs where the recorded
// run took them.
void PanelRun::runTimed(bool& running) {
    const std::uint64_t end = options_.runMicroseconds();
    std::size_t next = 0;
    auto runOn = [&](std::uint64_t until) {
        for (; next < replayed_.inputs.size(); ++next) {
            const nlohmann::json& input = replayed_.inputs[next];
            const std::uint64_t t = input["t_us"].get<std::uint64_t>();
            if (t > until) {
                break;
            }
            if (!runTo(*sim_, t, false, wallStart_)) {
                return false;
            }
            applyInput(*sim_, input);
        }
        return runTo(*sim_, until, options_.realtime, wallStart_);
    };
    auto shots = options_.shots;
    std::stable_sort(shots.begin(), shots.end(), [](const TimedShot& a, const TimedShot& b) {
        return a.atMicroseconds < b.atMicroseconds;
    });
    // Shots asked for past the end are taken at the end; the summary says when.
    for (const auto& shot : shots) {
        if (checkpoint_ != nullptr && shot.atMicroseconds < sim_->now()) {
            continue; // taken before the checkpoint
        }
        running = running && runOn(std::min(shot.atMicroseconds, end));
        if (running) {
            save(shot.path, shot.path + " at " + secondsText(sim_->now()));
        }
    }
    running = running && runOn(end);
    if (!running) {
        status_ = kExitInterrupted;
    }
}

bool PanelRun::runCourse(const LiveDriver& live, bool& restart) {
    interruptedBoard = &sim_->board();
    struct Forget {
        ~Forget() { interruptedBoard = nullptr; }
    } forget;
    if (!options_.http || options_.secondsGiven) {
        sim_->setEnd(options_.runMicroseconds()); // a live view without --seconds runs until Ctrl-C
    }
    try {
        // A live view drives the run itself, until Ctrl-C or --seconds. Under a debugger it
        // starts serving first: the panel halts inside start-up.
        const bool liveRun = options_.http && live;
        bool running = true;
        if (!(liveRun && debugger_ != nullptr)) {
            sim_->boot();
        }
        if (liveRun) {
            status_ = live(
                *sim_, options_, [] { return interrupted != 0; }, out_, err_);
            running = status_ != kExitInterrupted;
        } else if (scenario_) {
            runScenario(running);
        } else {
            runTimed(running);
        }
        if (!running) {
            err_ << "panelsim: interrupted at " << secondsText(sim_->now()) << '\n';
        }
        finished_ = true;
    } catch (const DebugRestart&) {
        restart = true;
    } catch (const DebugRewind&) {
        restart = true;
    } catch (const DebugKill&) {
        // Killed by the client, or Ctrl-C while halted waiting for it.
        err_ << "panelsim: " << (interrupted != 0 ? "interrupted" : "killed by the debugger")
             << " at " << secondsText(sim_->now()) << '\n';
        status_ = kExitInterrupted;
    } catch (const RunStopped&) {
        err_ << "panelsim: interrupted at " << secondsText(sim_->now()) << '\n';
        status_ = kExitInterrupted;
        finished_ = true; // the outputs due so far are still written
    } catch (const GuestCrash&) {
        // A debugger that stopped at the fault has printed its report already.
        if (debugger_ == nullptr || !debugger_->faultReported()) {
            reportAbort(err_);
        }
        status_ = kExitGuestFault;
    } catch (...) {
        status_ = reportAbort(err_);
    }
    return !restart;
}

void PanelRun::finish() {
    if (finished_) {
        if (!options_.saveState.empty() && !stateWritten_) {
            // No moment given, or the run ended before it: the state at the end.
            if (options_.saveStateAt && *options_.saveStateAt > sim_->now()) {
                err_ << "panelsim: --save-state: the run ended at " << secondsText(sim_->now())
                     << ", before " << secondsText(*options_.saveStateAt) << "; saved at its end\n";
            }
            try {
                writeState(sim_->saveState(sim_->now()));
            } catch (const StateError& e) {
                // Stopped inside a guest call (Ctrl-C in an endless loop, say).
                err_ << "panelsim: --save-state: " << oneLine(e.what()) << '\n';
                status_ = kExitFailure;
            }
        }
        if (!options_.screenshot.empty()) {
            save(options_.screenshot, options_.screenshot);
        }
        if (options_.widgets) {
            out_ << "widgets:\n" << formatWidgetTree(sim_->widgets());
        }
    }
    if (recorder_) {
        recorder_->input("end", sim_->now());
    }
    sim_->flushConsole();
    sim_->board().tracer().flush();
    // Records lost on the way (a full disk, a reader gone) fail the run, as any output does.
    const std::string traceLost = sim_->board().tracer().fileError();
    const std::string recordingLost = recorder_ ? recorder_->error() : std::string();
    const std::string consoleLost = sim_->console().fileError();
    for (const auto& [what, path, why] : {std::tuple{"trace", options_.trace, traceLost},
                                          std::tuple{"recording", options_.record, recordingLost},
                                          std::tuple{"console", options_.console, consoleLost}}) {
        if (!why.empty()) {
            err_ << "panelsim: cannot write the " << what << ' ' << path << ": " << oneLine(why)
                 << '\n';
            status_ = status_ == kExitOk ? kExitFailure : status_;
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
    printSummary(*sim_, options_, written_, wall, out_);
    if (!scenarioLine_.empty()) {
        out_ << "  scenario      " << scenarioLine_ << '\n';
    }
    if (!collector_->write(out_, err_) && status_ == kExitOk) {
        status_ = kExitFailure;
    }
}

int PanelRun::run(const LiveDriver& live, bool& restart) {
    restart = false;
    if (!readInputs() || !build()) {
        return kExitUsage;
    }
    // Watches from before the reset routine, so that every instruction is seen.
    collector_ = std::make_unique<RunCollector>(
        sim_->board(), options_.elf, CollectorRequest{options_.profile, options_.coverage});
    if (debugger_ != nullptr) {
        debugger_->attach(*sim_);
    }
    // Before the simulation goes, the debugger lets go of it.
    struct Release {
        DebugServer* debugger;
        ~Release() {
            if (debugger != nullptr) {
                debugger->release();
            }
        }
    } release{debugger_};
    if (!watch()) {
        return kExitUsage;
    }
    wallStart_ = std::chrono::steady_clock::now();
    if (!runCourse(live, restart)) {
        return kExitOk;
    }
    if (refused_) {
        return kExitUsage;
    }
    finish();
    return status_;
}

void PanelRun::runScenario(bool& running) {
    const std::filesystem::path file(options_.scenario);
    scenario::ScenarioRunner runner(*sim_, *scenario_, file.parent_path(), options_.scenario);
    if (!options_.failurePictures.empty()) {
        runner.keepFailurePictures(options_.failurePictures);
    } else if (!options_.junit.empty()) {
        runner.keepFailurePictures(std::filesystem::path(options_.junit).parent_path());
    }
    // After start-up: the variables' names are read from the image's table, which holds
    // garbage until the reset routine has run. No step has run when a check refuses.
    try {
        runner.check();
    } catch (const InputError& e) {
        err_ << "panelsim: " << oneLine(e.what()) << '\n';
        refused_ = true;
        return;
    }
    const scenario::ScenarioReport report = runner.run([] { return interrupted != 0; });
    std::size_t notPassed = 0;
    for (const auto& step : report.steps) {
        using Outcome = scenario::StepResult::Outcome;
        notPassed += step.outcome != Outcome::Passed ? 1 : 0;
        if (step.outcome == Outcome::Failed || step.outcome == Outcome::Errored) {
            err_ << "panelsim: " << options_.scenario << ':' << step.line << ": step '" << step.name
                 << "' failed at " << secondsText(step.endMicroseconds) << ": "
                 << oneLine(step.message) << '\n';
            status_ = std::max(status_, int{kExitFailure});
        }
        if (step.outcome == Outcome::Errored && step.message.starts_with("the image faulted")) {
            err_ << step.details << (step.details.ends_with('\n') ? "" : "\n");
            status_ = kExitGuestFault;
        }
    }
    running = interrupted == 0;
    if (!options_.junit.empty()) {
        try {
            writeOutputFile(options_.junit, scenario::junitXml(report));
        } catch (const OutputError& e) {
            err_ << "panelsim: cannot write the JUnit report " << oneLine(e.what()) << '\n';
            status_ = status_ == kExitOk ? kExitFailure : status_;
        }
    }
    scenarioLine_ = std::to_string(report.steps.size()) + " steps, " + std::to_string(notPassed) +
                    " not passed, " + options_.scenario;
}

int runOnce(const RunOptions& options, std::ostream& out, std::ostream& err, const LiveDriver& live,
            DebugServer* debugger, bool& restart) {
    PanelRun run(options, out, err, debugger);
    return run.run(live, restart);
}

} // namespace

int runPanel(const RunOptions& options, std::ostream& out, std::ostream& err) {
    return runPanel(options, out, err, LiveDriver{});
}

int runPanel(const RunOptions& options, std::ostream& out, std::ostream& err,
             const LiveDriver& live) {
    interrupted = 0;
    abandonWaitingOutputs(false);
    abandonWaits(false);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::unique_ptr<DebugServer> debugger;
    if (options.gdb) {
        DebugServer::Settings settings;
        settings.host = options.gdbBind.empty() ? options.gdbHost : options.gdbBind;
        settings.port = options.gdbPort;
        settings.interrupted = [] { return interrupted != 0; };
        if (!options.replay.empty()) {
            settings.irreversible = "a replay's ports do not run again from a checkpoint";
        } else if (options.http) {
            settings.irreversible = "the live view's inputs are not repeated by a re-run";
        } else if (const std::string peer = portWithPeer(options); !peer.empty()) {
            settings.irreversible = "the peer on " + peer + " does not answer again";
        } else if (!options.record.empty()) {
            settings.irreversible = "a re-run would write the recording anew";
        } else if (!options.profile.empty() || !options.coverage.empty()) {
            settings.irreversible = "the profile and coverage would count a re-run's part only";
        }
        debugger = std::make_unique<DebugServer>(settings, err);
        std::string error;
        if (!debugger->listen(error)) {
            err << "panelsim: --gdb: " << oneLine(error) << '\n';
            return kExitUsage;
        }
        // A client (or a script starting one) needs the port before the run starts.
        out << "gdb: listening on " << debugger->address() << std::endl;
    }
    bool restart = false;
    int status = kExitOk;
    do {
        status = runOnce(options, out, err, live, debugger.get(), restart);
    } while (restart);
    if (debugger) {
        debugger->runEnded(status);
    }
    return status;
}

} // namespace panelsim
