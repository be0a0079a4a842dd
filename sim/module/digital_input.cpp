#include "sim/module/digital_input.h"

#include "sim/base/input_error.h"

namespace panelsim {
namespace {

// How many of the moments first + k * period (k >= 0) lie at or before t.
std::uint64_t momentsUpTo(std::uint64_t first, std::uint64_t period, std::uint64_t t) {
    return t < first ? 0 : (t - first) / period + 1;
}

} // namespace

void validateDigitalSource(const DigitalSource& source) {
    if (const auto* p = std::get_if<PulseInput>(&source)) {
        if (p->periodMicroseconds == 0 || p->onMicroseconds == 0 ||
            p->onMicroseconds >= p->periodMicroseconds) {
            throw InputError("a pulse needs a period and an on time above 0, the on time "
                             "shorter than the period");
        }
    }
}

bool levelAt(const DigitalSource& source, std::uint64_t microseconds) {
    if (const auto* s = std::get_if<SteadyInput>(&source)) {
        return s->on;
    }
    const auto& p = std::get<PulseInput>(source);
    return microseconds >= p.startMicroseconds &&
           (microseconds - p.startMicroseconds) % p.periodMicroseconds < p.onMicroseconds;
}

Edges edgesBetween(const DigitalSource& source, std::uint64_t from, std::uint64_t to) {
    const auto* p = std::get_if<PulseInput>(&source);
    if (p == nullptr || to <= from) {
        return {};
    }
    const std::uint64_t offAt = p->startMicroseconds + p->onMicroseconds;
    return {momentsUpTo(p->startMicroseconds, p->periodMicroseconds, to) -
                momentsUpTo(p->startMicroseconds, p->periodMicroseconds, from),
            momentsUpTo(offAt, p->periodMicroseconds, to) -
                momentsUpTo(offAt, p->periodMicroseconds, from)};
}

} // namespace panelsim
