#include "sim/debug/monitor_commands.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "sim/base/value_text.h"
#include "sim/board/board.h"
#include "sim/board/debug_hooks.h"
#include "sim/simulation/port_wiring.h"
#include "sim/simulation/simulation.h"

namespace panelsim {
namespace {

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

template <typename T>
bool number(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end;
}

constexpr const char* kHelp =
    "monitor commands:\n"
    "  help                  this list\n"
    "  reset                 a fresh power-on: halted before the reset routine, clock at zero\n"
    "  time                  virtual time, ticks, scans and instructions\n"
    "  tick                  run the SysTick handler once, now\n"
    "  touch X Y [MS]        press the screen at X,Y for MS milliseconds (100)\n"
    "  ai [COMn] K VALUE     the module's channel K (0-7) reads VALUE (on COM1 unless named)\n"
    "  fault [COMn] KIND on|off  switch a module fault (silence, late, garbage, ...)\n"
    "  port COMn [CONTROL ARG...]  what the port is wired to, its device's state and\n"
    "                        controls; or carry out one of them\n"
    "  vars                  the process variables\n"
    "  screenshot FILE       the screen as PNG\n"
    "  maskisr on|off        on: a step runs a SysTick handler that comes due whole;\n"
    "                        off (default): the step may stop at its first instruction\n"
    "  checkpoint            remember this place in the run (numbered from 1)\n"
    "  restore N             go back (or forward) to checkpoint N\n";

std::string tick(Simulation& sim, const MonitorState& state) {
    Board& board = sim.board();
    DebugHooks& hooks = board.debugHooks();
    if (state.atFault) {
        return "tick: the panel has faulted\n";
    }
    if (board.inTick()) {
        return "tick: the SysTick handler is running already\n";
    }
    if (hooks.ticksMasked()) {
        return "tick: interrupts are masked (PRIMASK), as while start-up sets up its data\n";
    }
    if (hooks.haltedAtAccess()) {
        return "tick: not in the middle of an instruction (stepi first)\n";
    }
    hooks.setQuiet(true);
    struct Loud {
        DebugHooks& hooks;
        ~Loud() { hooks.setQuiet(false); }
    } loud{hooks};
    try {
        if (!board.deliverTickNow()) {
            return "tick: the SysTick handler cannot be taken now\n";
        }
    } catch (const GuestCrash& crash) {
        return "tick: the handler faulted: " + crash.report().message + "\n";
    } catch (const GuestFault& e) {
        return std::string("tick: ") + e.what() + "\n";
    }
    return "tick delivered\n";
}

// "COM2: " before an answer about a port, when more than one is wired.
std::string portPrefix(Simulation& sim, const std::string& port) {
    return sim.controls().namesPorts() ? port + ": " : std::string();
}

std::string setChannel(Simulation& sim, MonitorState& state, const std::string& port,
                       const std::vector<std::string>& args) {
    const std::string at = portPrefix(sim, port);
    try {
        state.changed = true;
        sim.controls().control(port, "channel", args);
    } catch (const ControlError&) {
        state.changed = false;
        return "ai: " + port + " is not wired to the built-in module\n";
    } catch (const InputError&) {
        // The same numbers as --ai takes, nan and inf included.
        state.changed = false;
        return "ai: K is 0 to 7, VALUE a number (or nan, inf, -inf)\n";
    }
    return at + "AI" + args[0] + " reads " + args[1] + "\n";
}

std::string setFault(Simulation& sim, MonitorState& state, const std::string& port,
                     const std::vector<std::string>& args) {
    try {
        state.changed = true;
        sim.controls().control(port, "fault", args);
    } catch (const ControlError&) {
        state.changed = false;
        return "fault: " + port + " is not wired to the built-in module\n";
    } catch (const InputError&) {
        state.changed = false;
        std::string names;
        for (const auto& p : sim.controls().ports()) {
            if (p.port == port) {
                if (const ControlSpec* fault = findControl(p.controls, "fault")) {
                    for (const auto& c : fault->arguments.front().choices) {
                        names += (names.empty() ? "" : ", ") + c;
                    }
                }
            }
        }
        return "fault: unknown kind " + args[0] + " (" + names + ")\n";
    }
    return portPrefix(sim, port) + "fault " + args[0] + " " + args[1] + "\n";
}

// "port COM2" shows what the port is wired to and its device's state; "port COM2 CONTROL
// ARG..." carries out one of the device's controls.
std::string portCommand(Simulation& sim, MonitorState& state, const std::string& port,
                        const std::vector<std::string>& words) {
    if (sim.port(port) == nullptr) {
        return "port: " + port + " is not wired\n";
    }
    const auto views = sim.controls().ports();
    const auto view =
        std::find_if(views.begin(), views.end(), [&](const PortView& v) { return v.port == port; });
    if (words.empty()) {
        std::string out = port + ": " + view->description + "\n";
        if (!view->deviceType.empty()) {
            out += sim.controls().deviceState(port).dump() + "\n";
            for (const auto& c : view->controls) {
                out += "  " + usageOf(c) + "  " + c.help + "\n";
            }
        }
        return out;
    }
    try {
        const std::string done = sim.controls().control(
            port, words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
        state.changed = true;
        return port + ": " + done + "\n";
    } catch (const std::runtime_error& e) { // ControlError, InputError
        return "port: " + std::string(e.what()) + "\n";
    }
}

} // namespace

std::string runMonitorCommand(std::string_view command, Simulation& sim, MonitorState& state) {
    const auto w = words(command);
    if (w.empty() || w[0] == "help") {
        return kHelp;
    }
    const std::string& name = w[0];
    if (name == "reset" && w.size() == 1) {
        state.restartAsked = true;
        return "reset: a fresh power-on, halted before the reset routine\n";
    }
    if (name == "time" && w.size() == 1) {
        const SimulationCounters c = sim.counters();
        return "virtual time " + secondsText(c.microseconds) + ", " + std::to_string(c.ticks) +
               " ticks, " + std::to_string(c.scans) + " scans, " + std::to_string(c.instructions) +
               " instructions\n";
    }
    if (name == "tick" && w.size() == 1) {
        state.changed = true;
        return tick(sim, state);
    }
    if (name == "touch" && (w.size() == 3 || w.size() == 4)) {
        TouchPress press;
        std::uint64_t ms = 100;
        if (!number(w[1], press.x) || !number(w[2], press.y) ||
            (w.size() == 4 && !number(w[3], ms))) {
            return "touch: X Y [MS] are whole numbers\n";
        }
        state.changed = true;
        press.atMicroseconds = sim.now();
        press.holdMicroseconds = ms * 1000;
        sim.schedulePress(press);
        return "touch at " + w[1] + "," + w[2] + " for " + std::to_string(ms) +
               " ms, from the next loop step on\n";
    }
    if (name == "ai" || name == "fault") {
        // An optional port first: "ai COM2 3 1.5".
        std::vector<std::string> args(w.begin() + 1, w.end());
        std::string port = "COM1";
        if (!args.empty() && portIndex(args.front())) {
            port = portName(*portIndex(args.front()));
            args.erase(args.begin());
        }
        if (name == "ai" && args.size() == 2) {
            return setChannel(sim, state, port, args);
        }
        if (name == "fault" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
            return setFault(sim, state, port, args);
        }
    }
    if (name == "port" && w.size() >= 2 && portIndex(w[1])) {
        return portCommand(sim, state, portName(*portIndex(w[1])), {w.begin() + 2, w.end()});
    }
    if (name == "vars" && w.size() == 1) {
        try {
            return formatVariables(sim.variables()) + "\n";
        } catch (const GuestFault& e) {
            return std::string("vars: ") + e.what() + "\n";
        }
    }
    if (name == "screenshot" && w.size() == 2) {
        std::string error;
        if (!writePng(sim.screen(), w[1], &error)) {
            return "screenshot: cannot write " + w[1] + ": " + error + "\n";
        }
        return "screenshot " + w[1] + "\n";
    }
    if (name == "maskisr" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        state.maskInterrupts = w[1] == "on";
        return "maskisr " + w[1] + "\n";
    }
    if (name == "checkpoint" && w.size() == 1) {
        const std::uint64_t position = sim.board().debugHooks().position();
        state.checkpoints.push_back(position);
        return "checkpoint " + std::to_string(state.checkpoints.size()) + " at instruction " +
               std::to_string(position) + ", " + secondsText(sim.now()) + "\n";
    }
    if (name == "restore" && w.size() == 2) {
        std::size_t n = 0;
        if (!number(w[1], n) || n == 0 || n > state.checkpoints.size()) {
            return "restore: no checkpoint " + w[1] + " (" +
                   std::to_string(state.checkpoints.size()) + " taken)\n";
        }
        state.restoreAsked = state.checkpoints[n - 1];
        return "restore: back at checkpoint " + w[1] + " (flushregs to see its registers)\n";
    }
    return "unknown or malformed monitor command: " + std::string(command) +
           " (monitor help lists them)\n";
}

} // namespace panelsim
