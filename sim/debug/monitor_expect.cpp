/*
 * Looks for a regular expression in the console's text or in a port's traffic, starting where the
 * last match in that same text ended. expectCommand reads the words and looks once straight away;
 * if nothing fits, it leaves the expectation in state.expectAsked. While the panel runs,
 * lookForExpected is to be called again as text arrives, and expectOutcome words the final answer.
 * The places reached are kept in ExpectPlaces, separately for the console and each port and
 * direction.
 */
#include "sim/debug/monitor_expect.h"

#include <algorithm>

#include "sim/base/input_error.h"
#include "sim/base/value_text.h"
#include "sim/debug/monitor_commands.h"
#include "sim/serial/port_names.h"
#include "sim/simulation/run_limits.h"
#include "sim/simulation/simulation.h"

namespace panelsim {
namespace {

using Source = Expectation::Source;

const KeptText& textOf(Simulation& sim, const Expectation& e) {
    if (e.source == Source::Console) {
        return sim.console().text();
    }
    return sim.traffic().text(e.port, e.source == Source::Sent ? PortTraffic::Direction::Sent
                                                               : PortTraffic::Direction::Received);
}

// For a port and direction not used before, this creates the entry with place 0, so the first
// search starts at the beginning.
std::uint64_t& placeOf(ExpectPlaces& places, const Expectation& e) {
    return e.source == Source::Console ? places.console : places.traffic[{e.port, e.source}];
}

// The reading twin: a missing entry counts as 0 and is not created.
std::uint64_t placeOf(const ExpectPlaces& places, const Expectation& e) {
    if (e.source == Source::Console) {
        return places.console;
    }
    const auto p = places.traffic.find({e.port, e.source});
    return p == places.traffic.end() ? 0 : p->second;
}

std::string where(const Expectation& e) {
    switch (e.source) {
    case Source::Console:
        return "on the console";
    case Source::Sent:
        return "sent on " + e.port;
    case Source::Received:
        return "received on " + e.port;
    }
    return {};
}

MonitorReply refused(std::string text) {
    return {std::move(text), false};
}

// Needs e.matched to be set. A group that took no part in the match shows as (none), which keeps
// it apart from one that matched an empty text.
std::string matchedText(const Expectation& e, const std::string& ranOn) {
    std::string out = "expect: matched " + quotedTail(*e.matched) + " " + where(e) + " at " +
                      secondsText(e.matchedAt) + ranOn + "\n";
    for (std::size_t g = 0; g < e.groups.size(); ++g) {
        out += "  group " + std::to_string(g + 1) + ": " +
               (e.groups[g] ? quotedTail(*e.groups[g]) : std::string("(none)")) + "\n";
    }
    return out;
}

} // namespace

// Going back shortens the texts: a place of 500 in a text that now ends at 300 becomes 300, so
// whatever is written from there on is searched.
void ExpectPlaces::clampTo(Simulation& sim) {
    console = std::min(console, sim.console().textBytes());
    for (auto& [key, place] : traffic) {
        const auto direction = key.second == Source::Sent ? PortTraffic::Direction::Sent
                                                          : PortTraffic::Direction::Received;
        place = std::min(place, sim.traffic().text(key.first, direction).end());
    }
}

// True means settled, by a match or by an error, and false means run on. Once settled, further
// calls return at once and do not add the groups a second time.
bool lookForExpected(Simulation& sim, Expectation& e, ExpectPlaces& places) {
    if (e.matched || !e.error.empty()) {
        return true;
    }
    const KeptText& text = textOf(sim, e);
    // Nothing new since the last search, so the same text is not searched again.
    if (e.searchedTo == text.end()) {
        return false;
    }
    e.searchedTo = text.end();
    std::uint64_t& place = placeOf(places, e);
    // Starts at the last match's end, not at searchedTo, because a match may span two arrivals:
    // "rea" now and "dy" later.
    const std::string_view seen = text.since(place);
    std::optional<TextPattern::Match> m;
    try {
        m = e.pattern->search(seen);
    } catch (const InputError& error) {
        // A search can fail as well as the pattern's construction; the message is kept so that the
        // wait ends with it.
        e.error = error.what();
        return true;
    }
    if (!m) {
        return false;
    }
    // Copied out, since seen is only a view of the kept text.
    e.matched = std::string(seen.substr(m->begin, m->end - m->begin));
    for (const auto& g : m->groups) {
        e.groups.push_back(
            g ? std::optional<std::string>(seen.substr(g->first, g->second - g->first))
              : std::nullopt);
    }
    e.matchedAt = sim.now();
    // Counted back from the end, which holds even if since() gave less than was asked for: with
    // the end at 1000, 200 bytes seen and the match ending at 50, the place becomes 850.
    place = text.end() - seen.size() + m->end;
    return true;
}

// A match or an error goes before the way the run ended. An empty stopped means that the time ran
// out.
std::string expectOutcome(Simulation& sim, const Expectation& e, const ExpectPlaces& places,
                          const std::string& stopped) {
    // gdb keeps the registers it read before the command: they are stale now.
    const std::string ranOn = " (the panel ran on to " + secondsText(sim.now()) +
                              ": maint flush register-cache to see where)";
    if (e.matched) {
        return matchedText(e, ranOn);
    }
    if (!e.error.empty()) {
        return "expect: " + e.error + ranOn + "\n";
    }
    const std::string seen = quotedTail(textOf(sim, e).since(placeOf(places, e)));
    const std::string pattern = quotedTail(e.pattern->source());
    if (!stopped.empty()) {
        return "expect: " + pattern + " not yet " + where(e) + " when " + stopped + ranOn +
               "; seen so far: " + seen + "\n";
    }
    return "expect: " + pattern + " not " + where(e) + " within " +
           secondsText(e.timeoutMicroseconds) + ranOn + "; seen so far: " + seen + "\n";
}

MonitorReply expectCommand(std::span<const std::string> w, Simulation& sim, MonitorState& state) {
    Expectation e;
    std::size_t next = 0;
    if (const auto port = portIndex(w[0])) {
        e.port = portName(*port);
        e.source = Source::Sent;
        next = 1;
        if (next < w.size() && (w[next] == "sent" || w[next] == "received")) {
            e.source = w[next] == "sent" ? Source::Sent : Source::Received;
            ++next;
        }
        if (sim.port(e.port) == nullptr) {
            return refused("expect: " + e.port + " is not wired\n");
        }
    }
    // The table's minimum of two words does not cover the optional ones: "expect COM2 sent 5" has
    // three, but next is 2 and a pattern is still missing.
    if (next + 2 > w.size()) {
        return refused("expect: takes [COMn [sent|received]] TIME PATTERN...\n");
    }
    const auto timeout = parseTimeText(w[next], static_cast<double>(kLongestRunMicroseconds) / 1e6);
    if (!timeout) {
        return refused("expect: TIME is " + std::string(kTimeTextForms) + ", not " + w[next] +
                       "\n");
    }
    // The words after the time, as one pattern (gdb hands the command over as words).
    std::string pattern;
    // Joined with single blanks, so several blanks typed in a row reach the pattern as one.
    for (std::size_t i = next + 1; i < w.size(); ++i) {
        pattern += (pattern.empty() ? "" : " ") + w[i];
    }
    // A bad pattern is refused here, before anything in state has been altered.
    try {
        e.pattern = std::make_shared<const TextPattern>(pattern);
    } catch (const InputError& error) {
        return refused(std::string("expect: ") + error.what() + "\n");
    }
    if (state.atFault) {
        return refused("expect: the panel has faulted\n");
    }
    // After going back: the panel writes again what came after the place it is at now.
    state.expectPlaces.clampTo(sim);
    e.timeoutMicroseconds = *timeout;
    e.deadline = sim.now() + *timeout;
    if (lookForExpected(sim, e, state.expectPlaces)) {
        // There already: no need to run.
        if (e.matched) {
            return {matchedText(e, ""), true};
        }
        return refused("expect: " + e.error + "\n");
    }
    // The empty text is not the final answer: it comes from expectOutcome once the panel has run.
    state.expectAsked = std::move(e);
    return {"", true};
}

} // namespace panelsim
