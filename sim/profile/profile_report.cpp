/*
 * Prints a finished Profile as text in two forms. writeProfileTable lays out functions, ticks and
 * services in columns, and writeFoldedStacks puts one call stack on a line with its instruction
 * count. Both keep the order of the Profile's lists, so sorting has to be done before they are
 * called.
 */
#include "sim/profile/profile_report.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "sim/board/guest.h"

namespace panelsim {

namespace {

// A zero whole gives 0.00% instead of a division by zero, as for a run with no instructions yet.
// The text is padded to line up: 1 of 8 gives " 12.50%".
std::string percent(std::uint64_t part, std::uint64_t whole) {
    char text[16];
    std::snprintf(text, sizeof text, "%6.2f%%",
                  whole == 0 ? 0.0
                             : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// Pads on the left. The subtraction is done in int so that a number wider than its column comes
// out negative and is clamped to no padding; the number is then printed whole, not cut.
std::string column(std::uint64_t value, int width) {
    std::string text = std::to_string(value);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))),
                       ' ') +
           text;
}

std::string microseconds(std::uint64_t cycles) {
    return std::to_string(cycles / VirtualClock::kCyclesPerMicrosecond);
}

} // namespace

void writeProfileTable(const Profile& p, std::ostream& out) {
    out << "guest profile: " << p.instructions << " instructions in " << microseconds(p.cycles)
        << " us of virtual time\n\n";
    out << "        self   self %   inclusive   incl %      calls  function\n";
    for (const auto& f : p.functions) {
        out << column(f.self, 12) << ' ' << percent(f.self, p.instructions) << ' '
            << column(f.inclusive, 11) << ' ' << percent(f.inclusive, p.instructions) << ' '
            << column(f.calls, 10) << "  " << f.name << '\n';
    }
    out << "\nticks: " << p.ticks;
    // The handler's name is set by the first tick, so without ticks there is none to print.
    if (p.ticks > 0) {
        out << " to " << p.tickHandler << ", " << p.tickInstructions << " instructions ("
            << percent(p.tickInstructions, p.instructions) << " of the run)";
    }
    out << '\n';
    if (!p.ticksByInterrupted.empty()) {
        out << "       ticks  handler instructions  interrupted\n";
        for (const auto& t : p.ticksByInterrupted) {
            out << column(t.ticks, 12) << ' ' << column(t.handlerInstructions, 21) << "  "
                << t.interrupted << '\n';
        }
    }
    out << "\nresident-firmware services:\n";
    out << "       calls  virtual us   time %  service\n";
    for (const auto& s : p.services) {
        out << column(s.calls, 12) << ' '
            << column(s.cycles / VirtualClock::kCyclesPerMicrosecond, 11) << ' '
            << percent(s.cycles, p.cycles) << "  " << s.name << '\n';
    }
}

void writeFoldedStacks(const Profile& p, std::ostream& out) {
    for (const auto& s : p.stacks) {
        out << s.frames << ' ' << s.instructions << '\n';
    }
}

} // namespace panelsim
