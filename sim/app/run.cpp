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
#include "sim/profile/run_recording.h"
#include "sim/resident/resident_firmware.h"
#include "sim/scenario/scenario_reader.h"
#include "sim/scenario/scenario_runner.h"
#include "sim/simulation/com1_wiring.h"
#include "sim/simulation/recording.h"
#include "sim/simulation/simulation.h"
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

// Builds the simulation the options describe; on failure prints one line and returns null
// with the exit status set.
// replay: COM1 plays that recording back; recorder: set when options.record asks for one.
std::unique_ptr<Simulation>
makeSimulation(const RunOptions& options, bool withTrace, std::ostream& err, int& status,
               std::string* com1Description = nullptr, const Recording* replay = nullptr,
               std::unique_ptr<Recorder>* recorder = nullptr, bool appendTrace = false) {
    std::unique_ptr<Com1Wiring> com1;
    try {
        if (replay != nullptr) {
            com1 = std::make_unique<Com1Wiring>(std::make_unique<ReplayLine>(*replay, "COM1"),
                                                "replay of " + options.replay);
        } else {
            com1 = std::make_unique<Com1Wiring>(
                Com1Request{options.com1, options.ai, options.moduleFile, options.faults});
        }
    } catch (const WiringError& e) {
        err << "panelsim: " << oneLine(e.what()) << '\n';
        status = kExitUsage;
        return nullptr;
    } catch (const RecordingError& e) {
        err << "panelsim: " << options.replay << ": " << oneLine(e.what()) << '\n';
        status = kExitUsage;
        return nullptr;
    }
    if (com1Description != nullptr) {
        *com1Description = com1->description();
    }
    SimulationConfig config;
    config.elf = options.elf;
    config.tickMicroseconds = options.tickMicroseconds;
    config.imageWidgetCalls = options.imageWidgetCalls;
    config.ramSeed = options.ramSeed;
    config.com1 = std::move(com1);
    if (withTrace) {
        config.tracePath = options.trace;
        config.traceAppend = appendTrace;
        config.consolePath = options.console;
    }
    config.instructionLimit = runawayInstructionLimit(options.runMicroseconds());
    try {
        if (recorder != nullptr && !options.record.empty()) {
            *recorder = std::make_unique<Recorder>(
                options.record,
                nlohmann::json{{"elf", options.elf},
                               {"elf_sha256", hexDigest(fileSha256(options.elf))},
                               {"tick_us", options.tickMicroseconds},
                               {"widget_calls", options.imageWidgetCalls ? "image" : "platform"},
                               {"com1", config.com1->description()}});
            config.recorder = recorder->get();
        }
        return std::make_unique<Simulation>(std::move(config));
    } catch (const ElfError& e) {
        err << "panelsim: " << options.elf << ": " << oneLine(e.what()) << '\n';
    } catch (const std::runtime_error& e) {
        // RecordingError and StateFileError included: a file that cannot be written
        err << "panelsim: " << oneLine(e.what()) << '\n';
    }
    status = kExitUsage;
    return nullptr;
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

// One recorded input, as the live view gave it (COM1's replies come from the replay line;
// the module's settings shaped them and need no replay of their own).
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
void printSummary(Simulation& sim, const RunOptions& options, const std::string& com1,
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
        << sim.resident().panelLed() << '\n'
        << "  COM1          " << com1 << '\n';
    for (const auto& line : written) {
        out << "  screenshot    " << line << '\n';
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

// One run, from power-on to its end. With a debugger, restart is set when its client asked
// for a fresh power-on instead.
int runOnce(const RunOptions& given, std::ostream& out, std::ostream& err, const LiveDriver& live,
            DebugServer* debugger, bool& restart) {
    restart = false;
    int status = kExitOk;
    RunOptions options = given;
    Recording replayed;
    if (!options.replay.empty() && !loadReplay(options, replayed, err)) {
        return kExitUsage;
    }
    std::unique_ptr<Recorder> recorder;
    std::string com1;
    // A saved state is read and checked whole before anything is built from it.
    std::vector<std::uint8_t> state;
    if (!options.loadState.empty()) {
        try {
            state = readStateFile(options.loadState, options.elf);
        } catch (const StateFileError& e) {
            err << "panelsim: " << oneLine(e.what()) << '\n';
            return kExitUsage;
        }
    }
    // A debugger going back in the run: the same run again from one of its checkpoints,
    // told nothing of what it has told already.
    const bool rewinding = debugger != nullptr && debugger->rewinding();
    const std::vector<std::uint8_t>* checkpoint = rewinding ? debugger->rewindState() : nullptr;
    auto sim = makeSimulation(options, true, err, status, &com1,
                              options.replay.empty() ? nullptr : &replayed, &recorder, rewinding);
    if (!sim) {
        return status;
    }
    if (checkpoint != nullptr) {
        sim->restoreState(*checkpoint);
    } else if (!options.loadState.empty()) {
        try {
            sim->restoreState(state);
        } catch (const std::exception& e) {
            err << "panelsim: " << options.loadState << ": " << oneLine(e.what()) << '\n';
            return kExitUsage;
        }
    }
    bool stateWritten = false; // written, or tried and said why not
    auto writeState = [&](const std::vector<std::uint8_t>& bytes) {
        stateWritten = true;
        try {
            writeStateFile(options.saveState, options.elf, bytes);
        } catch (const StateFileError& e) {
            err << "panelsim: " << oneLine(e.what()) << '\n';
            status = kExitFailure;
        }
    };
    if (!options.saveState.empty() && options.saveStateAt) {
        sim->saveStateAt(*options.saveStateAt, writeState);
    }
    // Watches from before the reset routine, so that every instruction is seen.
    const RunRecording recording(sim->board(), options.elf, {options.profile, options.coverage});
    if (debugger != nullptr) {
        debugger->attach(*sim);
    }
    // Before the simulation goes, the debugger lets go of it.
    struct Release {
        DebugServer* debugger;
        ~Release() {
            if (debugger != nullptr) {
                debugger->release();
            }
        }
    } release{debugger};
    if (sim->module() == nullptr && !rewinding) {
        // A peer on COM1 needs to know where to connect before the run starts.
        out << "COM1: " << com1 << std::endl;
    }
    for (const auto& watch : options.watches) {
        if (!sim->symbols().contains(watch.symbol)) {
            err << "panelsim: --watch: no symbol '" << watch.symbol << "' in " << options.elf
                << '\n';
            return kExitUsage;
        }
    }
    if (!sim->variableTable()) {
        err << "panelsim: " << options.elf
            << ": no __var_table in the image, so it runs with no process variables\n";
    }
    if (options.vars) {
        Simulation* s = sim.get();
        sim->subscribe([s, &out](const SimulationEvent& e) {
            if (e.kind == SimulationEvent::Kind::Scan) {
                out << "scan " << e.value << " at " << secondsText(e.microseconds) << ": "
                    << formatVariables(s->variables()) << '\n';
            }
        });
    }
    if (!options.watches.empty()) {
        Simulation* s = sim.get();
        sim->subscribe([s, &out, &options](const SimulationEvent& e) {
            if (e.kind == SimulationEvent::Kind::Scan) {
                out << "watch " << e.value << " at " << secondsText(e.microseconds) << ":";
                for (const auto& watch : options.watches) {
                    out << ' ' << formatWatch(s->board(), s->symbols(), watch);
                }
                out << '\n';
            }
        });
    }
    if (checkpoint == nullptr) {
        // (a checkpoint holds the presses still to come)
        for (const auto& press : options.touches) {
            sim->schedulePress(press);
        }
    }
    std::vector<std::string> written; // summary lines of the screenshots saved
    auto shots = options.shots;
    std::stable_sort(shots.begin(), shots.end(), [](const TimedShot& a, const TimedShot& b) {
        return a.atMicroseconds < b.atMicroseconds;
    });
    auto save = [&](const std::string& path, const std::string& line) {
        if (saveScreen(*sim, path, err)) {
            written.push_back(line);
        } else {
            status = kExitFailure;
        }
    };

    const auto wallStart = std::chrono::steady_clock::now();
    const std::uint64_t end = options.runMicroseconds();
    interruptedBoard = &sim->board();
    struct Forget {
        ~Forget() { interruptedBoard = nullptr; }
    } forget;
    if (!options.http || options.secondsGiven) {
        sim->setEnd(end); // a live view without --seconds runs until Ctrl-C
    }
    bool finished = false; // the run got to its end or was interrupted, without a fault
    try {
        // A live view drives the run itself, until Ctrl-C or --seconds. Under a debugger it
        // starts serving first: the panel halts inside start-up.
        const bool liveRun = options.http && live;
        bool running = true;
        if (!(liveRun && debugger != nullptr)) {
            sim->boot();
        }
        if (liveRun) {
            status = live(
                *sim, options, [] { return interrupted != 0; }, out, err);
            running = status != kExitInterrupted;
        } else {
            // A replay gives each recorded input where the recorded run took it.
            std::size_t next = 0;
            auto runOn = [&](std::uint64_t until) {
                for (; next < replayed.inputs.size(); ++next) {
                    const nlohmann::json& input = replayed.inputs[next];
                    const std::uint64_t t = input["t_us"].get<std::uint64_t>();
                    if (t > until) {
                        break;
                    }
                    if (!runTo(*sim, t, false, wallStart)) {
                        return false;
                    }
                    applyInput(*sim, input);
                }
                return runTo(*sim, until, options.realtime, wallStart);
            };
            // Shots asked for past the end are taken at the end; the summary says when.
            for (const auto& shot : shots) {
                if (checkpoint != nullptr && shot.atMicroseconds < sim->now()) {
                    continue; // taken before the checkpoint
                }
                running = running && runOn(std::min(shot.atMicroseconds, end));
                if (running) {
                    save(shot.path, shot.path + " at " + secondsText(sim->now()));
                }
            }
            running = running && runOn(end);
            if (!running) {
                status = kExitInterrupted;
            }
        }
        if (!running) {
            err << "panelsim: interrupted at " << secondsText(sim->now()) << '\n';
        }
        finished = true;
    } catch (const DebugRestart&) {
        restart = true;
        return kExitOk;
    } catch (const DebugRewind&) {
        restart = true;
        return kExitOk;
    } catch (const DebugKill&) {
        // Killed by the client, or Ctrl-C while halted waiting for it.
        err << "panelsim: " << (interrupted != 0 ? "interrupted" : "killed by the debugger")
            << " at " << secondsText(sim->now()) << '\n';
        status = kExitInterrupted;
    } catch (const RunStopped&) {
        err << "panelsim: interrupted at " << secondsText(sim->now()) << '\n';
        status = kExitInterrupted;
        finished = true; // the outputs due so far are still written
    } catch (const GuestCrash&) {
        // A debugger that stopped at the fault has printed its report already.
        if (debugger == nullptr || !debugger->faultReported()) {
            reportAbort(err);
        }
        status = kExitGuestFault;
    } catch (...) {
        status = reportAbort(err);
    }
    if (finished) {
        if (!options.saveState.empty() && !stateWritten) {
            // No moment given, or the run ended before it: the state at the end.
            if (options.saveStateAt && *options.saveStateAt > sim->now()) {
                err << "panelsim: --save-state: the run ended at " << secondsText(sim->now())
                    << ", before " << secondsText(*options.saveStateAt) << "; saved at its end\n";
            }
            try {
                writeState(sim->saveState(sim->now()));
            } catch (const StateError& e) {
                // Stopped inside a guest call (Ctrl-C in an endless loop, say).
                err << "panelsim: --save-state: " << oneLine(e.what()) << '\n';
                status = kExitFailure;
            }
        }
        if (!options.screenshot.empty()) {
            save(options.screenshot, options.screenshot);
        }
        if (options.widgets) {
            out << "widgets:\n" << formatWidgetTree(sim->widgets());
        }
    }
    if (recorder) {
        recorder->input("end", sim->now());
    }
    sim->flushConsole();
    sim->board().tracer().flush();
    // Records lost on the way (a full disk, a reader gone) fail the run, as any output does.
    const std::string traceLost = sim->board().tracer().fileError();
    const std::string recordingLost = recorder ? recorder->error() : std::string();
    const std::string consoleLost = sim->console().fileError();
    for (const auto& [what, path, why] : {std::tuple{"trace", options.trace, traceLost},
                                          std::tuple{"recording", options.record, recordingLost},
                                          std::tuple{"console", options.console, consoleLost}}) {
        if (!why.empty()) {
            err << "panelsim: cannot write the " << what << ' ' << path << ": " << oneLine(why)
                << '\n';
            status = status == kExitOk ? kExitFailure : status;
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    printSummary(*sim, options, com1, written, wall, out);
    if (!recording.write(out, err) && status == kExitOk) {
        status = kExitFailure;
    }
    return status;
}

// --scenario: the file read and checked against the simulation before anything runs, then
// its steps; one line per failed step, the JUnit report, the summary.
int runScenario(const RunOptions& options, std::ostream& out, std::ostream& err) {
    scenario::Scenario steps;
    try {
        steps = scenario::readScenarioFile(options.scenario);
    } catch (const InputError& e) {
        err << "panelsim: " << oneLine(e.what()) << '\n';
        return kExitUsage;
    }
    int status = kExitOk;
    std::string com1;
    std::unique_ptr<Recorder> recorder;
    auto sim = makeSimulation(options, true, err, status, &com1, nullptr, &recorder);
    if (!sim) {
        return status;
    }
    // No call into the image may outlast the whole scenario's time.
    std::uint64_t span = 0;
    for (const auto& step : steps.steps) {
        if (const auto* r = std::get_if<scenario::Run>(&step.action)) {
            span += r->microseconds;
        } else if (const auto* u = std::get_if<scenario::RunUntil>(&step.action)) {
            span += u->timeoutMicroseconds;
        } else if (const auto* t = std::get_if<scenario::ExpectText>(&step.action)) {
            span += t->timeoutMicroseconds;
        }
    }
    sim->board().setInstructionLimit(runawayInstructionLimit(span));
    const std::filesystem::path file(options.scenario);
    scenario::ScenarioRunner runner(*sim, steps, file.parent_path(), options.scenario);
    for (const auto& press : options.touches) {
        sim->schedulePress(press);
    }
    const auto wallStart = std::chrono::steady_clock::now();
    interruptedBoard = &sim->board();
    struct Forget {
        ~Forget() { interruptedBoard = nullptr; }
    } forget;
    scenario::ScenarioReport report;
    try {
        // Start-up first: the variables' names are read from the image's table, which holds
        // garbage until the reset routine has run. No step has run when a check refuses.
        sim->boot();
        try {
            runner.check();
        } catch (const InputError& e) {
            err << "panelsim: " << oneLine(e.what()) << '\n';
            return kExitUsage;
        }
        report = runner.run([] { return interrupted != 0; });
    } catch (const RunStopped&) {
        status = kExitInterrupted;
    } catch (...) {
        status = reportAbort(err);
    }
    for (const auto& step : report.steps) {
        using Outcome = scenario::StepResult::Outcome;
        if (step.outcome == Outcome::Failed || step.outcome == Outcome::Errored) {
            err << "panelsim: " << options.scenario << ':' << step.line << ": step '" << step.name
                << "' failed at " << secondsText(step.endMicroseconds) << ": "
                << oneLine(step.message) << '\n';
            status = std::max(status, int{kExitFailure});
        }
        if (step.outcome == Outcome::Errored && step.message.starts_with("the image faulted")) {
            err << step.details << (step.details.ends_with('\n') ? "" : "\n");
            status = kExitGuestFault;
        }
    }
    if (interrupted != 0 && status == kExitOk) {
        status = kExitInterrupted;
    }
    if (!options.junit.empty()) {
        try {
            writeOutputFile(options.junit, scenario::junitXml(report));
        } catch (const OutputError& e) {
            err << "panelsim: cannot write the JUnit report " << oneLine(e.what()) << '\n';
            status = status == kExitOk ? kExitFailure : status;
        }
    }
    sim->flushConsole();
    sim->board().tracer().flush();
    for (const auto& [what, path, why] :
         {std::tuple{"trace", options.trace, sim->board().tracer().fileError()},
          std::tuple{"recording", options.record, recorder ? recorder->error() : std::string()},
          std::tuple{"console", options.console, sim->console().fileError()}}) {
        if (!why.empty()) {
            err << "panelsim: cannot write the " << what << ' ' << path << ": " << oneLine(why)
                << '\n';
            status = status == kExitOk ? kExitFailure : status;
        }
    }
    if (recorder) {
        recorder->input("end", sim->now());
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    printSummary(*sim, options, com1, {}, wall, out);
    std::size_t failed = 0;
    for (const auto& step : report.steps) {
        failed += step.outcome != scenario::StepResult::Outcome::Passed ? 1 : 0;
    }
    out << "  scenario      " << report.steps.size() << " steps, " << failed << " not passed, "
        << options.scenario << '\n';
    return status;
}

} // namespace

int runPanel(const RunOptions& options, std::ostream& out, std::ostream& err) {
    return runPanel(options, out, err, LiveDriver{});
}

int runPanel(const RunOptions& options, std::ostream& out, std::ostream& err,
             const LiveDriver& live) {
    interrupted = 0;
    abandonWaitingOutputs(false);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    if (!options.scenario.empty()) {
        return runScenario(options, out, err);
    }
    std::unique_ptr<DebugServer> debugger;
    if (options.gdb) {
        DebugServer::Settings settings;
        settings.host = options.gdbBind.empty() ? options.gdbHost : options.gdbBind;
        settings.port = options.gdbPort;
        settings.interrupted = [] { return interrupted != 0; };
        if (!options.replay.empty()) {
            settings.irreversible = "a replay's COM1 does not run again from a checkpoint";
        } else if (options.http) {
            settings.irreversible = "the live view's inputs are not repeated by a re-run";
        } else if (options.com1 != "sim" && options.com1 != "model") {
            settings.irreversible = "the peer on COM1 does not answer again";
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
