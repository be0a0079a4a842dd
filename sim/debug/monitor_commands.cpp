#include "sim/debug/monitor_commands.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/base/input_error.h"
#include "sim/base/value_text.h"
#include "sim/board/board.h"
#include "sim/board/debug_hooks.h"
#include "sim/display/frame_buffer.h"
#include "sim/serial/port_names.h"
#include "sim/simulation/control_surface.h"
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

// The longest press, as --touch takes it: an hour.
constexpr std::uint64_t kMaxTouchMilliseconds = 3'600'000;

template <typename T>
bool number(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end;
}

// The reset routine runs, main not yet reached or returned from: before main the image's
// data may still hold garbage, which a tick's handler would take for its own.
bool inResetRoutine(Simulation& sim) {
    const auto reset = sim.symbols().find("ResetISR");
    const GuestAddress pc = sim.board().debugHooks().reg(DebugRegister::Pc) & ~1u;
    return sim.board().callDepth() == 1 && reset && pc >= reset->address &&
           pc < reset->address + std::max<std::uint32_t>(reset->size, 2);
}

using Words = std::span<const std::string>;

MonitorReply refused(std::string text) {
    return {std::move(text), false};
}

MonitorReply done(std::string text) {
    return {std::move(text), true};
}

// An answer that only shows something.
MonitorReply shown(std::string text) {
    return {std::move(text), false};
}

MonitorReply help(Words, Simulation&, MonitorState&) {
    return done(monitorHelp());
}

MonitorReply reset(Words, Simulation&, MonitorState& state) {
    state.restartAsked = true;
    return done("reset: a fresh power-on, halted before the reset routine\n");
}

MonitorReply time(Words, Simulation& sim, MonitorState&) {
    const SimulationCounters c = sim.counters();
    return done("virtual time " + secondsText(c.microseconds) + ", " + std::to_string(c.ticks) +
                " ticks, " + std::to_string(c.scans) + " scans, " + std::to_string(c.instructions) +
                " instructions\n");
}

MonitorReply tick(Words, Simulation& sim, MonitorState& state) {
    Board& board = sim.board();
    DebugHooks& hooks = board.debugHooks();
    if (state.atFault) {
        return refused("tick: the panel has faulted\n");
    }
    if (inResetRoutine(sim)) {
        return refused(
            "tick: the reset routine runs, and before main the image's data are not set up\n");
    }
    if (board.inTick()) {
        return refused("tick: the SysTick handler is running already\n");
    }
    if (hooks.ticksMasked()) {
        return refused(
            "tick: interrupts are masked (PRIMASK), as while start-up sets up its data\n");
    }
    if (hooks.haltedAtAccess()) {
        return refused("tick: not in the middle of an instruction (stepi first)\n");
    }
    hooks.setQuiet(true);
    struct Loud {
        DebugHooks& hooks;
        ~Loud() { hooks.setQuiet(false); }
    } loud{hooks};
    try {
        if (!board.deliverTickNow()) {
            return refused("tick: the SysTick handler cannot be taken now\n");
        }
    } catch (const GuestCrash& crash) {
        // It ran, part of the way: the panel has changed all the same.
        return done("tick: the handler faulted: " + crash.report().message + "\n");
    } catch (const GuestFault& e) {
        return done(std::string("tick: ") + e.what() + "\n");
    }
    return done("tick delivered\n");
}

MonitorReply touch(Words w, Simulation& sim, MonitorState&) {
    TouchPress press;
    std::uint64_t ms = 100;
    if (!number(w[0], press.x) || !number(w[1], press.y) || (w.size() == 3 && !number(w[2], ms)) ||
        press.x < 0 || press.x >= FrameBuffer::kWidth || press.y < 0 ||
        press.y >= FrameBuffer::kHeight || ms > kMaxTouchMilliseconds) {
        return refused("touch: X is 0 to " + std::to_string(FrameBuffer::kWidth - 1) + ", Y 0 to " +
                       std::to_string(FrameBuffer::kHeight - 1) + ", MS 0 to " +
                       std::to_string(kMaxTouchMilliseconds) + " (whole numbers)\n");
    }
    press.atMicroseconds = sim.now();
    press.holdMicroseconds = ms * 1000;
    sim.controls().press(press);
    return done("touch at " + w[0] + "," + w[1] + " for " + std::to_string(ms) +
                " ms, from the next loop step on\n");
}

// "COM2: " before an answer about a port, when more than one is wired.
std::string portPrefix(Simulation& sim, const std::string& port) {
    return sim.controls().namesPorts() ? port + ": " : std::string();
}

// An optional port first ("ai COM2 3 1.5"); COM1 when none is named.
std::pair<std::string, std::vector<std::string>> onPort(Words w) {
    if (!w.empty()) {
        if (const auto index = portIndex(w.front())) {
            return {portName(*index), {w.begin() + 1, w.end()}};
        }
    }
    return {"COM1", {w.begin(), w.end()}};
}

MonitorReply ai(Words w, Simulation& sim, MonitorState&) {
    const auto [port, args] = onPort(w);
    if (args.size() != 2) {
        return refused("ai: takes [COMn] K VALUE\n");
    }
    try {
        sim.controls().control(port, "channel", args);
    } catch (const ControlError&) {
        return refused("ai: " + port + " is not wired to the built-in module\n");
    } catch (const InputError&) {
        // The same numbers as --ai takes, nan and inf included.
        return refused("ai: K is 0 to 7, VALUE a number (or nan, inf, -inf)\n");
    }
    return done(portPrefix(sim, port) + "AI" + args[0] + " reads " + args[1] + "\n");
}

MonitorReply fault(Words w, Simulation& sim, MonitorState&) {
    const auto [port, args] = onPort(w);
    if (args.size() != 2) {
        return refused("fault: takes [COMn] KIND on|off\n");
    }
    if (args[1] != "on" && args[1] != "off") {
        return refused("fault: on or off, not " + args[1] + "\n");
    }
    try {
        sim.controls().control(port, "fault", args);
    } catch (const ControlError&) {
        return refused("fault: " + port + " is not wired to the built-in module\n");
    } catch (const InputError&) {
        std::string names;
        for (const auto& p : sim.controls().ports()) {
            if (p.port != port) {
                continue;
            }
            if (const ControlSpec* controlSpec = findControl(p.controls, "fault")) {
                for (const auto& c : controlSpec->arguments.front().choices) {
                    names += (names.empty() ? "" : ", ") + c;
                }
            }
        }
        return refused("fault: unknown kind " + args[0] + " (" + names + ")\n");
    }
    return done(portPrefix(sim, port) + "fault " + args[0] + " " + args[1] + "\n");
}

// "port COM2" shows what the port is wired to and its device's state; "port COM2 CONTROL
// ARG..." carries out one of the device's controls.
MonitorReply port(Words w, Simulation& sim, MonitorState&) {
    const auto index = portIndex(w.front());
    if (!index) {
        return refused("port: no port " + w.front() + " (COM1 to COM4)\n");
    }
    const std::string name = portName(*index);
    if (sim.port(name) == nullptr) {
        return refused("port: " + name + " is not wired\n");
    }
    if (w.size() == 1) {
        const auto views = sim.controls().ports();
        const auto view = std::find_if(views.begin(), views.end(),
                                       [&](const PortView& v) { return v.port == name; });
        std::string out = name + ": " + view->description + "\n";
        if (!view->deviceType.empty()) {
            out += sim.controls().deviceState(name).dump() + "\n";
            for (const auto& c : view->controls) {
                out += "  " + usageOf(c) + "  " + c.help + "\n";
            }
        }
        return shown(std::move(out));
    }
    try {
        const std::string said =
            sim.controls().control(name, w[1], std::vector<std::string>(w.begin() + 2, w.end()));
        return done(name + ": " + said + "\n");
    } catch (const std::runtime_error& e) { // ControlError, InputError
        return refused("port: " + std::string(e.what()) + "\n");
    }
}

MonitorReply vars(Words, Simulation& sim, MonitorState&) {
    try {
        return done(formatVariables(sim.variables()) + "\n");
    } catch (const GuestFault& e) {
        return refused(std::string("vars: ") + e.what() + "\n");
    }
}

MonitorReply screenshot(Words w, Simulation& sim, MonitorState&) {
    std::string error;
    if (!writePng(sim.screen(), w[0], &error)) {
        return refused("screenshot: cannot write " + w[0] + ": " + error + "\n");
    }
    return done("screenshot " + w[0] + "\n");
}

MonitorReply powercut(Words w, Simulation& sim, MonitorState&) {
    if (sim.poweredOff()) {
        return refused("powercut: the power was cut at " + secondsText(*sim.powerCutTime()) +
                       " already\n");
    }
    std::uint64_t at = sim.now();
    if (!w.empty()) {
        const auto t = parseTimeText(w[0]);
        if (!t) {
            return refused("powercut: T is a virtual time (" + std::string(kTimeTextForms) + ")\n");
        }
        if (*t < sim.now()) {
            return refused("powercut: the panel is at " + secondsText(sim.now()) +
                           " already, past " + secondsText(*t) + "\n");
        }
        at = *t;
    }
    sim.controls().powerCut(at);
    return done("power cut at " + secondsText(at) + "\n");
}

MonitorReply maskisr(Words w, Simulation&, MonitorState& state) {
    if (w[0] != "on" && w[0] != "off") {
        return refused("maskisr: on or off, not " + w[0] + "\n");
    }
    state.maskInterrupts = w[0] == "on";
    return done("maskisr " + w[0] + "\n");
}

MonitorReply checkpoint(Words, Simulation& sim, MonitorState& state) {
    // Named by the debugger's position; shown with the counts "time" shows.
    state.checkpoints.push_back(sim.board().debugHooks().position());
    const SimulationCounters c = sim.counters();
    return done("checkpoint " + std::to_string(state.checkpointsGone + state.checkpoints.size()) +
                " at instruction " + std::to_string(c.instructions) + ", " +
                secondsText(c.microseconds) + "\n");
}

MonitorReply restore(Words w, Simulation&, MonitorState& state) {
    std::size_t n = 0;
    const std::size_t taken = state.checkpointsGone + state.checkpoints.size();
    if (!number(w[0], n) || n == 0 || n > taken) {
        return refused("restore: no checkpoint " + w[0] + " (" + std::to_string(taken) +
                       " taken)\n");
    }
    if (n <= state.checkpointsGone) {
        return refused("restore: checkpoint " + w[0] + " is gone: " + state.goneBecause + "\n");
    }
    state.restoreAsked = state.checkpoints[n - state.checkpointsGone - 1];
    return done("restore: back at checkpoint " + w[0] +
                " (maint flush register-cache to see its registers)\n");
}

constexpr std::size_t kAnyNumber = ~std::size_t{0};

constexpr std::array<MonitorCommand, 15> kCommands{{
    {"help", "", 0, 0, false, "this list", help},
    {"reset", "", 0, 0, false, "a fresh power-on: halted before the reset routine, clock at zero",
     reset},
    {"time", "", 0, 0, false, "virtual time, ticks, scans and instructions", time},
    {"tick", "", 0, 0, true, "run the SysTick handler once, now", tick},
    {"touch", "X Y [MS]", 2, 3, true, "press the screen at X,Y for MS milliseconds (100)", touch},
    {"ai", "[COMn] K VALUE", 2, 3, true,
     "the module's channel K (0-7) reads VALUE (on COM1 unless named)", ai},
    {"fault", "[COMn] KIND on|off", 2, 3, true,
     "switch a module fault (silence, late, garbage, ...)", fault},
    {"port", "COMn [CONTROL ARG...]", 1, kAnyNumber, true,
     "what the port is wired to, its device's state and\ncontrols; or carry out one of them", port},
    {"vars", "", 0, 0, false, "the process variables", vars},
    {"screenshot", "FILE", 1, 1, false, "the screen as PNG", screenshot},
    {"powercut", "[T]", 0, 1, true,
     "cut the power now (once the step under way ends), or at\nvirtual time T (seconds, or with ms "
     "or us)",
     powercut},
    {"expect", "[COMn [sent|received]] TIME PATTERN...", 2, kAnyNumber, false,
     "run until the regular expression shows on the console\n"
     "(or in what the panel sent or received on a port) after\n"
     "the last match, for at most TIME of virtual time",
     expectCommand},
    {"maskisr", "on|off", 1, 1, false,
     "on: a step runs a SysTick handler that comes due whole;\n"
     "off (default): the step may stop at its first instruction",
     maskisr},
    {"checkpoint", "", 0, 0, false, "remember this place in the run (numbered from 1)", checkpoint},
    {"restore", "N", 1, 1, false, "go back (or forward) to checkpoint N", restore},
}};

// "touch X Y [MS]"
std::string synopsis(const MonitorCommand& c) {
    return c.arguments.empty() ? std::string(c.name)
                               : std::string(c.name) + " " + std::string(c.arguments);
}

} // namespace

void MonitorState::forgetCheckpoints(std::string why) {
    if (checkpoints.empty()) {
        return;
    }
    checkpointsGone += checkpoints.size();
    checkpoints.clear();
    goneBecause = std::move(why);
}

std::span<const MonitorCommand> monitorCommands() {
    return kCommands;
}

std::string monitorHelp() {
    constexpr std::size_t kColumn = 22;
    std::string text = "monitor commands:\n";
    for (const MonitorCommand& c : kCommands) {
        std::string left = synopsis(c);
        left.resize(std::max(kColumn, left.size() + 1), ' ');
        std::string_view summary = c.summary;
        for (std::size_t line = 0; !summary.empty(); ++line) {
            const auto newline = summary.find('\n');
            text += "  " + (line == 0 ? left : std::string(kColumn, ' ')) +
                    std::string(summary.substr(0, newline)) + "\n";
            summary = newline == std::string_view::npos ? std::string_view{}
                                                        : summary.substr(newline + 1);
        }
    }
    return text;
}

std::string runMonitorCommand(std::string_view command, Simulation& sim, MonitorState& state) {
    const auto w = words(command);
    if (w.empty()) {
        return monitorHelp();
    }
    const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                                 [&](const MonitorCommand& c) { return c.name == w[0]; });
    if (it == kCommands.end()) {
        return "unknown monitor command: " + w[0] + " (monitor help lists them)\n";
    }
    const Words arguments = std::span(w).subspan(1);
    if (arguments.size() < it->fewest || arguments.size() > it->most) {
        return std::string(it->name) + ": takes " +
               (it->arguments.empty() ? std::string("no arguments") : std::string(it->arguments)) +
               "\n";
    }
    MonitorReply reply = it->run(arguments, sim, state);
    if (reply.done && it->changesPanel) {
        state.changed = true;
    }
    return reply.text;
}

} // namespace panelsim
