// The debugger's monitor commands ("monitor CMD" in gdb): what a developer wants of the
// panel beyond registers and memory, from inside a halt. One table holds them; the help and
// the check of docs/debugging.md's table are made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/debug/monitor_expect.h"

namespace panelsim {

class Simulation;

// What the commands change beyond the panel itself.
struct MonitorState {
    bool maskInterrupts = false; // a step runs a SysTick handler that comes due whole
    bool restartAsked = false;   // the client wants a fresh power-on
    bool atFault = false;        // halted at a fault: no more guest code runs
    // Places in the run ("monitor checkpoint"), as debugger positions, and the one the
    // client wants to go back (or forward) to. The numbers go on across the places that a
    // change or a reset made unreachable: the first checkpointsGone of them, gone because
    // of goneBecause.
    std::vector<std::uint64_t> checkpoints;
    std::size_t checkpointsGone = 0;
    std::string goneBecause;
    std::optional<std::uint64_t> restoreAsked;
    // The client has changed the panel (memory, registers, a tick, a touch, the module): a
    // re-run from before would not repeat that.
    bool changed = false;
    // Forgets the checkpoints taken so far, saying why.
    void forgetCheckpoints(std::string why);
    // "monitor expect": the expectation the client waits for (the server runs the panel
    // until it is met), and how far the expectations have read each text.
    std::optional<Expectation> expectAsked;
    ExpectPlaces expectPlaces;
};

// What a command answers, and whether it did what it was asked (a refusal, or an answer that
// only shows something, changes nothing).
struct MonitorReply {
    std::string text; // one or more lines, each ending in a newline
    bool done = false;
};

struct MonitorCommand {
    std::string_view name;
    std::string_view arguments; // as the help and the docs show them: "X Y [MS]"
    std::size_t fewest;         // words after the name
    std::size_t most;
    // Done, it changes the panel so that a re-run from before would not repeat it.
    bool changesPanel;
    std::string_view summary; // the help's text (a newline starts another line of it)
    MonitorReply (*run)(std::span<const std::string> arguments, Simulation& sim,
                        MonitorState& state);
};

// Every command, in the order the help lists them.
std::span<const MonitorCommand> monitorCommands();
std::string monitorHelp();

// Runs one command; returns what to show the client (one or more lines).
std::string runMonitorCommand(std::string_view command, Simulation& sim, MonitorState& state);

} // namespace panelsim
