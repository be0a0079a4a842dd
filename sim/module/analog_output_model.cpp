#include "sim/module/analog_output_model.h"

#include <bit>
#include <cmath>
#include <string>

#include "sim/base/input_error.h"
#include "sim/base/state_stream.h"

namespace panelsim {
namespace {

using protocol::ModuleError;
using protocol::Op;

} // namespace

AnalogOutputModel::AnalogOutputModel(AnalogOutputConfig config)
    : config_(std::move(config)), outputs_(config_.outputs) {
    if (!std::isfinite(config_.low) || !std::isfinite(config_.high) ||
        !(config_.low < config_.high)) {
        throw InputError("the output range needs two finite ends, the low one below the high");
    }
    for (unsigned k = 0; k < kChannels; ++k) {
        if (!(outputs_[k] >= config_.low && outputs_[k] <= config_.high)) {
            throw InputError("output " + std::to_string(k) + " starts outside the range");
        }
    }
}

CommandOutcome AnalogOutputModel::carryOut(const protocol::ModuleRequest& request) {
    const ArgumentCheck args{request};
    const Op op = *request.op;
    if (op != Op::WriteAnalogOut && op != Op::ReadAnalogOut) {
        return CommandOutcome::refuse(ModuleError::UnknownCommand);
    }
    const std::size_t wanted = op == Op::WriteAnalogOut ? 2 : 1;
    ModuleError why = ModuleError::BadValue;
    const auto channel = args.count(wanted) ? args.channel(0, kChannels, why) : std::nullopt;
    if (!channel) {
        return CommandOutcome::refuse(why);
    }
    if (op == Op::ReadAnalogOut) {
        return CommandOutcome::reply(protocol::formatReading(outputs_[*channel]));
    }
    const auto value = protocol::parseReading(request.arguments[1]);
    // NaN fails both comparisons.
    if (!value || !(*value >= config_.low && *value <= config_.high)) {
        return CommandOutcome::refuse(ModuleError::BadValue);
    }
    outputs_[*channel] = *value;
    return CommandOutcome::reply("");
}

ModuleResponse AnalogOutputModel::respond(std::string_view frame, std::uint64_t nowMicroseconds) {
    return answerFrame(frame, nowMicroseconds, config_, lastError_,
                       [&](const protocol::ModuleRequest& request) { return carryOut(request); });
}

template <typename Stream, typename Self>
void AnalogOutputModel::transfer(Stream& s, Self& self) {
    s.tag("analog output");
    transferWireConfig(s, self.config_);
    s.f64(self.config_.low, finite("output range"));
    s.f64(self.config_.high, finite("output range"));
    s.check(self.config_.low < self.config_.high, "an empty output range");
    for (auto& value : self.outputs_) {
        // As its bits: the value the panel set, exactly.
        auto bits = std::bit_cast<std::uint32_t>(value);
        s.u32(bits);
        const auto read = std::bit_cast<float>(bits);
        s.check(read >= self.config_.low && read <= self.config_.high,
                "an analog output outside its range");
        if constexpr (Stream::kReading) {
            value = read;
        }
    }
    s.u8(self.lastError_);
}

void AnalogOutputModel::save(StateWriter& out) const {
    transfer(out, *this);
}

void AnalogOutputModel::restore(StateReader& in) {
    AnalogOutputModel restored;
    transfer(in, restored);
    *this = std::move(restored);
}

} // namespace panelsim
