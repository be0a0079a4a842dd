// What a digital input of the digital I/O module sees over virtual time: a steady level, or a
// pulse train. Each is a pure function of time, and its edges between two times are counted
// in closed form, so that a counter of a fast pulse costs nothing however long the run.
#pragma once

#include <cstdint>
#include <variant>

namespace panelsim {

struct SteadyInput {
    bool on = false;
};

// On for onMicroseconds at startMicroseconds + k * periodMicroseconds (k = 0, 1, ...), off
// otherwise (and off before the start).
struct PulseInput {
    std::uint64_t startMicroseconds = 0;
    std::uint64_t periodMicroseconds = 1'000'000;
    std::uint64_t onMicroseconds = 500'000;
};

using DigitalSource = std::variant<SteadyInput, PulseInput>;

struct Edges {
    std::uint64_t on = 0;  // times the input went on
    std::uint64_t off = 0; // times it went off
};

// InputError for a pulse whose period is 0 or whose on time is not below it (or is 0).
void validateDigitalSource(const DigitalSource& source);
bool levelAt(const DigitalSource& source, std::uint64_t microseconds);
// The edges after `from` up to and including `to` (none when to <= from).
Edges edgesBetween(const DigitalSource& source, std::uint64_t from, std::uint64_t to);

} // namespace panelsim
