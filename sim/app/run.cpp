#include "sim/app/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "sim/board/board.h"
#include "sim/debug/debug_server.h"
#include "sim/resident/resident_firmware.h"
#include "sim/simulation/com1_wiring.h"
#include "sim/simulation/simulation.h"

namespace panelsim {
namespace {

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

std::string seconds(std::uint64_t microseconds) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(6) << static_cast<double>(microseconds) / 1e6 << " s";
    return s.str();
}

// Builds the simulation the options describe; on failure prints one line and returns null
// with the exit status set.
std::unique_ptr<Simulation> makeSimulation(const RunOptions& options, bool withTrace,
                                           std::ostream& err, int& status,
                                           std::string* com1Description = nullptr) {
    std::unique_ptr<Com1Wiring> com1;
    try {
        com1 = std::make_unique<Com1Wiring>(
            Com1Request{options.com1, options.ai, options.moduleFile, options.faults});
    } catch (const WiringError& e) {
        err << "panelsim: " << oneLine(e.what()) << '\n';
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
    config.com1 = std::move(com1);
    if (withTrace) {
        config.tracePath = options.trace;
    }
    // A call into the image that would outlast the whole run is stuck: stop it instead of
    // emulating billions of instructions of an endless loop (at least 10 ms of instructions).
    const std::uint64_t runCycles = std::max<std::uint64_t>(options.runMicroseconds(), 10'000) *
                                    VirtualClock::kCyclesPerMicrosecond;
    config.instructionLimit = std::min(runCycles, Board::kDefaultInstructionLimit);
    try {
        return std::make_unique<Simulation>(std::move(config));
    } catch (const ElfError& e) {
        err << "panelsim: " << options.elf << ": " << oneLine(e.what()) << '\n';
    } catch (const std::runtime_error& e) {
        err << "panelsim: " << oneLine(e.what()) << '\n';
    }
    status = kExitUsage;
    return nullptr;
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
        << "  virtual time  " << seconds(c.microseconds) << " (" << std::fixed
        << std::setprecision(3) << wallSeconds << " s wall)\n"
        << "  ticks         " << c.ticks << " (every " << options.tickMicroseconds << " us)\n"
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
    while (sim.now() < until && interrupted == 0) {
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
    } catch (const std::exception& e) {
        // A fault of panelsim itself: one line and the summary instead of an abort.
        err << "panelsim: internal error: " << oneLine(e.what()) << '\n';
        return kExitFailure;
    }
}

// One run, from power-on to its end. With a debugger, restart is set when its client asked
// for a fresh power-on instead.
int runOnce(const RunOptions& options, std::ostream& out, std::ostream& err, const LiveDriver& live,
            DebugServer* debugger, bool& restart) {
    restart = false;
    int status = kExitOk;
    std::string com1;
    auto sim = makeSimulation(options, true, err, status, &com1);
    if (!sim) {
        return status;
    }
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
    if (sim->module() == nullptr) {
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
                out << "scan " << e.value << " at " << seconds(e.microseconds) << ": "
                    << formatVariables(s->variables()) << '\n';
            }
        });
    }
    if (!options.watches.empty()) {
        Simulation* s = sim.get();
        sim->subscribe([s, &out, &options](const SimulationEvent& e) {
            if (e.kind == SimulationEvent::Kind::Scan) {
                out << "watch " << e.value << " at " << seconds(e.microseconds) << ":";
                for (const auto& watch : options.watches) {
                    out << ' ' << formatWatch(s->board(), s->symbols(), watch);
                }
                out << '\n';
            }
        });
    }
    for (const auto& press : options.touches) {
        sim->schedulePress(press);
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
            // Shots asked for past the end are taken at the end; the summary says when.
            for (const auto& shot : shots) {
                running = running && runTo(*sim, std::min(shot.atMicroseconds, end),
                                           options.realtime, wallStart);
                if (running) {
                    save(shot.path, shot.path + " at " + seconds(sim->now()));
                }
            }
            running = running && runTo(*sim, end, options.realtime, wallStart);
            if (!running) {
                status = kExitInterrupted;
            }
        }
        if (!running) {
            err << "panelsim: interrupted at " << seconds(sim->now()) << '\n';
        }
        finished = true;
    } catch (const DebugRestart&) {
        restart = true;
        return kExitOk;
    } catch (const DebugKill&) {
        // Killed by the client, or Ctrl-C while halted waiting for it.
        err << "panelsim: " << (interrupted != 0 ? "interrupted" : "killed by the debugger")
            << " at " << seconds(sim->now()) << '\n';
        status = kExitInterrupted;
    } catch (const RunStopped&) {
        err << "panelsim: interrupted at " << seconds(sim->now()) << '\n';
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
        if (!options.screenshot.empty()) {
            save(options.screenshot, options.screenshot);
        }
        if (options.widgets) {
            out << "widgets:\n" << formatWidgetTree(sim->widgets());
        }
    }
    sim->board().tracer().flush();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    printSummary(*sim, options, com1, written, wall, out);
    return status;
}

} // namespace

int runPanel(const RunOptions& options, std::ostream& out, std::ostream& err) {
    return runPanel(options, out, err, LiveDriver{});
}

int runPanel(const RunOptions& options, std::ostream& out, std::ostream& err,
             const LiveDriver& live) {
    interrupted = 0;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::unique_ptr<DebugServer> debugger;
    if (options.gdb) {
        DebugServer::Settings settings;
        settings.host = options.gdbBind.empty() ? options.gdbHost : options.gdbBind;
        settings.port = options.gdbPort;
        settings.interrupted = [] { return interrupted != 0; };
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
