// "monitor expect": the panel runs until a regular expression matches the console's text or a
// port's traffic after the last match, or a virtual time has passed. The command itself only
// looks at what is there already; when it must wait, the debugger server runs the panel (as a
// continue) and answers the command once it halts (debug_server.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/simulation/text_pattern.h"

namespace panelsim {

class KeptText;
class Simulation;
struct MonitorReply;
struct MonitorState;

struct Expectation {
    enum class Source { Console, Sent, Received };
    Source source = Source::Console;
    std::string port; // for a port's traffic
    std::shared_ptr<const TextPattern> pattern;
    std::uint64_t timeoutMicroseconds = 0;
    std::uint64_t deadline = 0; // virtual time
    // Once met: the matched text, its groups, and when.
    std::optional<std::string> matched;
    std::vector<std::optional<std::string>> groups;
    std::uint64_t matchedAt = 0;
    // Why a search gave up (a pattern that takes too much work), once it has.
    std::string error;
    // The text's end at the last search: it is searched again only once it has grown.
    std::optional<std::uint64_t> searchedTo;
};

// How far the expectations have read each text: places counted from its first byte.
struct ExpectPlaces {
    std::uint64_t console = 0;
    std::map<std::pair<std::string, Expectation::Source>, std::uint64_t> traffic;

    // After going back: no place is past what the panel has written by now.
    void clampTo(Simulation& sim);
    void clear() { *this = {}; }
};

// The command: "expect [COMn [sent|received]] TIME PATTERN...".
MonitorReply expectCommand(std::span<const std::string> arguments, Simulation& sim,
                           MonitorState& state);

// Searches the text after the place; true once met (the place then moves past the match) or
// given up. Called as the text grows, while the panel runs for the expectation.
bool lookForExpected(Simulation& sim, Expectation& e, ExpectPlaces& places);

// The command's answer once the panel has halted: `stopped` says why, when not for the
// expectation (a breakpoint, say).
std::string expectOutcome(Simulation& sim, const Expectation& e, const ExpectPlaces& places,
                          const std::string& stopped);

} // namespace panelsim
