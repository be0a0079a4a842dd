#include "sim/module/channel_source.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/base/input_file.h"
#include "sim/base/value_text.h"

namespace panelsim {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

void checkPeriod(double period, std::string_view what) {
    if (!std::isfinite(period) || period <= 0) {
        throw InputError(std::string(what) + ": period_s must be a positive number");
    }
}

} // namespace

std::uint64_t splitMix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

void validateSource(const ChannelSource& source) {
    if (const auto* sine = std::get_if<SineSource>(&source)) {
        checkPeriod(sine->periodSeconds, "sine");
    } else if (const auto* ramp = std::get_if<RampSource>(&source)) {
        checkPeriod(ramp->periodSeconds, "ramp");
    } else if (const auto* line = std::get_if<TimelineSource>(&source)) {
        if (!line->timeline || line->timeline->rows.empty()) {
            throw InputError("timeline: no rows");
        }
        if (line->column >= protocol::kChannels) {
            throw InputError("timeline: column " + std::to_string(line->column) +
                             " does not exist (0 to 7)");
        }
    }
}

double Timeline::valueAt(std::size_t channel, double timeSeconds) const {
    if (rows.empty() || channel >= protocol::kChannels) {
        return 0.0;
    }
    // First row later than the time; the one before it is in force.
    const auto next =
        std::upper_bound(rows.begin(), rows.end(), timeSeconds,
                         [](double t, const Row& row) { return t < row.timeSeconds; });
    if (next == rows.begin()) {
        return rows.front().values[channel];
    }
    const Row& row = *(next - 1);
    if (next == rows.end() || interpolation == Interpolation::Step) {
        return row.values[channel];
    }
    const double a = row.values[channel];
    const double b = next->values[channel];
    if (!std::isfinite(a) || !std::isfinite(b)) {
        // No straight line to or from a special value: hold it until the next row.
        return a;
    }
    const double f = (timeSeconds - row.timeSeconds) / (next->timeSeconds - row.timeSeconds);
    return a + (b - a) * f;
}

double sampleSource(const ChannelSource& source, std::uint64_t nowMicroseconds) {
    const double t = static_cast<double>(nowMicroseconds) / 1e6;
    struct Sampler {
        double t;
        std::uint64_t us;
        double operator()(const ConstantSource& s) const { return s.value; }
        double operator()(const SineSource& s) const {
            const double phase = std::fmod(t, s.periodSeconds) / s.periodSeconds;
            return s.offset + s.amplitude * std::sin(2 * std::numbers::pi * phase +
                                                     s.phaseDegrees * std::numbers::pi / 180);
        }
        double operator()(const RampSource& s) const {
            const double phase = std::fmod(t, s.periodSeconds) / s.periodSeconds;
            return s.from + (s.to - s.from) * phase;
        }
        double operator()(const NoiseSource& s) const {
            const std::uint64_t h = splitMix64(s.seed ^ splitMix64(us));
            const double unit = static_cast<double>(h >> 11) * 0x1.0p-53; // [0, 1)
            return s.offset + s.amplitude * (2 * unit - 1);
        }
        double operator()(const TimelineSource& s) const {
            return s.timeline ? s.timeline->valueAt(s.column, t) : 0.0;
        }
    };
    return std::visit(Sampler{t, nowMicroseconds}, source);
}

// ---- CSV timeline -------------------------------------------------------------------------

Timeline parseTimelineCsv(std::string_view text, std::string_view fileName,
                          Interpolation interpolation) {
    Timeline timeline;
    timeline.interpolation = interpolation;
    std::size_t lineNumber = 0;
    bool firstContentLine = true;
    // Spreadsheets often save UTF-8 with a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view raw = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        ++lineNumber;
        const std::string_view line = trim(raw);
        const std::string where = std::string(fileName) + ":" + std::to_string(lineNumber);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (firstContentLine && asciiLower(line.substr(0, 4)) == "time") {
            firstContentLine = false;
            continue;
        }
        firstContentLine = false;
        std::vector<std::string_view> fields;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = line.find(',', start);
            fields.push_back(trim(line.substr(
                start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
            if (comma == std::string_view::npos) {
                break;
            }
            start = comma + 1;
        }
        if (fields.size() != 1 + protocol::kChannels) {
            throw InputError(where + ": expected 9 fields (time_s,ch0..ch7), got " +
                             std::to_string(fields.size()));
        }
        Timeline::Row row;
        const auto time = parseValueText(fields[0]);
        if (!time || !std::isfinite(*time) || *time < 0) {
            throw InputError(where + ": time_s '" + std::string(fields[0]) +
                             "' is not a time in seconds (0 or more)");
        }
        row.timeSeconds = *time;
        if (!timeline.rows.empty() && row.timeSeconds <= timeline.rows.back().timeSeconds) {
            throw InputError(where + ": time_s " + std::string(fields[0]) +
                             " is not after the previous row's");
        }
        for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
            const auto value = parseValueText(fields[ch + 1]);
            if (!value) {
                throw InputError(where + ": ch" + std::to_string(ch) + " '" +
                                 std::string(fields[ch + 1]) +
                                 "' is not a number (or nan, inf, -inf)");
            }
            row.values[ch] = *value;
        }
        timeline.rows.push_back(row);
    }
    if (timeline.rows.empty()) {
        throw InputError(std::string(fileName) + ": no data rows");
    }
    return timeline;
}

Timeline loadTimelineCsv(const std::filesystem::path& file, Interpolation interpolation) {
    return parseTimelineCsv(readInputFile(file), file.string(), interpolation);
}

} // namespace panelsim
