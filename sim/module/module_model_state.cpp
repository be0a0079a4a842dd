// The module's state: its configuration and its last error. Its generators are functions of
// time (noise hashes the time with its seed), so they carry no state of their own.
#include <cmath>
#include <limits>

#include "sim/base/state_stream.h"
#include "sim/module/module_model.h"

namespace panelsim {
namespace {

// A generator's period: positive and finite, as a scenario file must give it.
constexpr Bounds<double> period(const char* what) {
    return inRange(std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                   what);
}

template <typename Stream, typename T>
void transferTimeline(Stream& s, T& t) {
    if constexpr (Stream::kReading) {
        bool linear = false;
        s.boolean(linear);
        t.interpolation = linear ? Interpolation::Linear : Interpolation::Step;
    } else {
        s.boolean(t.interpolation == Interpolation::Linear);
    }
    // Rows at times of 0 or more, strictly increasing, as a CSV file must have them.
    double earliest = 0;
    s.sequence(
        t.rows,
        {std::numeric_limits<std::size_t>::max(), "timeline rows", 8 * (1 + protocol::kChannels)},
        [&](auto& row) {
            s.f64(row.timeSeconds,
                  inRange(earliest, std::numeric_limits<double>::max(), "timeline time"));
            earliest = std::nextafter(row.timeSeconds, std::numeric_limits<double>::infinity());
            for (auto& v : row.values) {
                s.f64(v);
            }
        });
    s.check(!t.rows.empty(), "a timeline without rows");
}

template <typename Stream, typename Source>
void transferSource(Stream& s, Source& source) {
    s.variant(source, "channel source", [&](auto& g) {
        using G = std::remove_cvref_t<decltype(g)>;
        if constexpr (std::is_same_v<G, ConstantSource>) {
            s.f64(g.value);
        } else if constexpr (std::is_same_v<G, SineSource>) {
            s.f64(g.amplitude);
            s.f64(g.periodSeconds, period("sine period"));
            s.f64(g.offset);
            s.f64(g.phaseDegrees);
        } else if constexpr (std::is_same_v<G, RampSource>) {
            s.f64(g.from);
            s.f64(g.to);
            s.f64(g.periodSeconds, period("ramp period"));
        } else if constexpr (std::is_same_v<G, NoiseSource>) {
            s.f64(g.offset);
            s.f64(g.amplitude);
            s.u64(g.seed);
        } else {
            s.u64(g.column, atMost<std::size_t>(protocol::kChannels - 1, "timeline column"));
            // Each channel restored holds a timeline of its own (they were one shared table).
            if constexpr (Stream::kReading) {
                auto t = std::make_shared<Timeline>();
                transferTimeline(s, *t);
                g.timeline = std::move(t);
            } else {
                transferTimeline(s, *g.timeline);
            }
        }
    });
}

constexpr Bounds<double> positiveScale() {
    return {std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), "full scale"};
}

template <typename Stream, typename Config>
void transferConfig(Stream& s, Config& c) {
    s.tag("module");
    transferWireConfig(s, c);
    for (auto& channel : c.channels) {
        transferSource(s, channel);
    }
    s.f64(c.fullScale, positiveScale());
}

} // namespace

void ModuleModel::save(StateWriter& out) const {
    const std::lock_guard lock(mutex_);
    transferConfig(out, config_);
    out.u8(lastError_);
}

void ModuleModel::restore(StateReader& in) {
    ModuleConfig c;
    transferConfig(in, c);
    std::uint8_t lastError = 0;
    in.u8(lastError);
    const std::lock_guard lock(mutex_);
    config_ = std::move(c);
    lastError_ = lastError;
}

} // namespace panelsim
