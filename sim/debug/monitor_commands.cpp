#include "sim/debug/monitor_commands.h"

#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "sim/base/value_text.h"
#include "sim/board/board.h"
#include "sim/board/debug_hooks.h"
#include "sim/module/module_fault.h"
#include "sim/module/module_model.h"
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
    "  ai K VALUE            the module's channel K (0-7) reads VALUE\n"
    "  fault KIND on|off     switch a module fault (silence, late, garbage, ...)\n"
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
    if (name == "ai" && w.size() == 3) {
        ModuleModel* module = sim.module();
        std::size_t channel = 0;
        if (module == nullptr) {
            return "ai: COM1 is not wired to the built-in module\n";
        }
        // The same numbers as --ai takes, nan and inf included.
        const auto value = parseValueText(w[2]);
        if (!number(w[1], channel) || channel > 7 || !value) {
            return "ai: K is 0 to 7, VALUE a number (or nan, inf, -inf)\n";
        }
        state.changed = true;
        module->setChannelValue(channel, *value);
        return "AI" + w[1] + " reads " + w[2] + "\n";
    }
    if (name == "fault" && w.size() == 3 && (w[2] == "on" || w[2] == "off")) {
        ModuleModel* module = sim.module();
        const auto kind = faultFromName(w[1]);
        if (module == nullptr) {
            return "fault: COM1 is not wired to the built-in module\n";
        }
        if (!kind) {
            return "fault: unknown kind " + w[1] + " (" + faultNameList() + ")\n";
        }
        state.changed = true;
        if (w[2] == "on") {
            module->setFault(ScheduledFault{*kind, sim.now(), std::nullopt});
        } else {
            module->clearFault(w[1]);
        }
        return "fault " + w[1] + " " + w[2] + "\n";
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
