// What a channel of the module reads: constants, generators and CSV timelines, each a pure
// function of virtual time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/base/input_error.h"
#include "sim/module/protocol.h"

namespace panelsim {

struct ConstantSource {
    double value = 0.0;
};
// offset + amplitude * sin(2 pi t / period + phase)
struct SineSource {
    double amplitude = 1.0;
    double periodSeconds = 1.0;
    double offset = 0.0;
    double phaseDegrees = 0.0;
};
// Sawtooth: from 'from' to 'to' over periodSeconds, then starts again.
struct RampSource {
    double from = 0.0;
    double to = 1.0;
    double periodSeconds = 1.0;
};
// Uniform in [offset - amplitude, offset + amplitude]; a hash of (seed, time in microseconds),
// so the same time always gives the same value.
struct NoiseSource {
    double offset = 0.0;
    double amplitude = 1.0;
    std::uint64_t seed = 1;
};

enum class Interpolation { Step, Linear };

// Rows of time_s,ch0..ch7; times strictly increasing.
struct Timeline {
    struct Row {
        double timeSeconds = 0.0;
        std::array<double, protocol::kChannels> values{};
    };
    std::vector<Row> rows;
    Interpolation interpolation = Interpolation::Step;

    double valueAt(std::size_t channel, double timeSeconds) const;
};
// One channel following a column of a shared timeline.
struct TimelineSource {
    std::shared_ptr<const Timeline> timeline;
    std::size_t column = 0; // 0..7: ch0..ch7
};

using ChannelSource =
    std::variant<ConstantSource, SineSource, RampSource, NoiseSource, TimelineSource>;

// The 64-bit mixing function behind noise (and the module's garbage): well spread, cheap.
std::uint64_t splitMix64(std::uint64_t x);

double sampleSource(const ChannelSource& source, std::uint64_t nowMicroseconds);
// Throws InputError for a source that cannot be sampled (a period of 0, an empty timeline).
void validateSource(const ChannelSource& source);

// Reads a CSV timeline. Blank lines and lines starting with '#' are skipped; a first line
// that starts with "time" is taken as the header. Throws InputError "FILE:LINE: ...".
Timeline loadTimelineCsv(const std::filesystem::path& file, Interpolation interpolation);
Timeline parseTimelineCsv(std::string_view text, std::string_view fileName,
                          Interpolation interpolation);

} // namespace panelsim
