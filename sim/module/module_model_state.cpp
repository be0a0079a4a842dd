// The module's state: its configuration and its last error. Its generators are functions of
// time (noise hashes the time with its seed), so they carry no state of their own.
#include <limits>
#include <map>

#include "sim/base/state_stream.h"
#include "sim/module/module_model.h"

namespace panelsim {
namespace {

void saveSource(StateWriter& out, const ChannelSource& source) {
    out.u32(static_cast<std::uint32_t>(source.index()));
    std::visit(
        [&out](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ConstantSource>) {
                out.f64(s.value);
            } else if constexpr (std::is_same_v<S, SineSource>) {
                out.f64(s.amplitude);
                out.f64(s.periodSeconds);
                out.f64(s.offset);
                out.f64(s.phaseDegrees);
            } else if constexpr (std::is_same_v<S, RampSource>) {
                out.f64(s.from);
                out.f64(s.to);
                out.f64(s.periodSeconds);
            } else if constexpr (std::is_same_v<S, NoiseSource>) {
                out.f64(s.offset);
                out.f64(s.amplitude);
                out.u64(s.seed);
            } else {
                out.u64(s.column);
                const Timeline& t = *s.timeline;
                out.boolean(t.interpolation == Interpolation::Linear);
                out.count(t.rows.size());
                for (const auto& row : t.rows) {
                    out.f64(row.timeSeconds);
                    for (const double v : row.values) {
                        out.f64(v);
                    }
                }
            }
        },
        source);
}

ChannelSource restoreSource(StateReader& in) {
    switch (in.u32()) {
    case 0:
        return ConstantSource{in.f64()};
    case 1: {
        SineSource s;
        s.amplitude = in.f64();
        s.periodSeconds = in.f64();
        s.offset = in.f64();
        s.phaseDegrees = in.f64();
        return s;
    }
    case 2: {
        RampSource s;
        s.from = in.f64();
        s.to = in.f64();
        s.periodSeconds = in.f64();
        return s;
    }
    case 3: {
        NoiseSource s;
        s.offset = in.f64();
        s.amplitude = in.f64();
        s.seed = in.u64();
        return s;
    }
    case 4: {
        TimelineSource s;
        s.column = static_cast<std::size_t>(in.below(protocol::kChannels, "timeline column"));
        auto t = std::make_shared<Timeline>();
        t->interpolation = in.boolean() ? Interpolation::Linear : Interpolation::Step;
        t->rows.resize(in.count(8 * (1 + protocol::kChannels)));
        for (auto& row : t->rows) {
            row.timeSeconds = in.f64();
            for (double& v : row.values) {
                v = in.f64();
            }
        }
        s.timeline = std::move(t);
        return s;
    }
    default:
        throw StateError("state holds an unknown channel source");
    }
}

constexpr Bounds<double> positiveScale() {
    return {std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), "full scale"};
}

} // namespace

void ModuleModel::save(StateWriter& out) const {
    const std::lock_guard lock(mutex_);
    out.tag("module");
    transferWireConfig(out, config_);
    for (const auto& c : config_.channels) {
        saveSource(out, c);
    }
    out.f64(config_.fullScale);
    out.u8(lastError_);
}

void ModuleModel::restore(StateReader& in) {
    in.tag("module");
    ModuleConfig c;
    transferWireConfig(in, c);
    for (auto& channel : c.channels) {
        channel = restoreSource(in);
        validateSource(channel);
    }
    in.f64(c.fullScale, positiveScale());
    std::uint8_t lastError = 0;
    in.u8(lastError);
    const std::lock_guard lock(mutex_);
    config_ = std::move(c);
    lastError_ = lastError;
}

} // namespace panelsim
