#include "sim/module/digital_io_model.h"

#include <string>
#include <type_traits>

#include "sim/base/input_error.h"
#include "sim/base/state_stream.h"

namespace panelsim {
namespace {

using protocol::ModuleError;
using protocol::Op;

constexpr std::uint16_t kAllChannels = (1u << DigitalIoModel::kChannels) - 1;

std::uint16_t bit(unsigned channel) {
    return static_cast<std::uint16_t>(1u << channel);
}

void checkChannel(unsigned channel) {
    if (channel >= DigitalIoModel::kChannels) {
        throw InputError("channel " + std::to_string(channel) + " does not exist (0 to " +
                         std::to_string(DigitalIoModel::kChannels - 1) + ")");
    }
}

} // namespace

DigitalIoModel::DigitalIoModel(DigitalIoConfig config)
    : config_(std::move(config)), outputs_(config_.outputs), counters_(config_.counters) {
    for (const auto& input : config_.inputs) {
        validateDigitalSource(input);
    }
    if ((outputs_ & ~kAllChannels) != 0) {
        throw InputError("the outputs are 0 to 7 (a mask of at most 0xFF)");
    }
}

void DigitalIoModel::edge(unsigned channel, const Edges& edges) {
    if (edges.on > 0) {
        onLatch_ |= bit(channel);
        const std::uint64_t sum = std::uint64_t{counters_[channel]} + edges.on;
        if (sum > 0xFFFFFFFFu) {
            overflow_ |= bit(channel);
        }
        counters_[channel] = static_cast<std::uint32_t>(sum);
    }
    if (edges.off > 0) {
        offLatch_ |= bit(channel);
    }
}

void DigitalIoModel::advance(std::uint64_t now) {
    if (now <= countedUpTo_) {
        return;
    }
    for (unsigned k = 0; k < kChannels; ++k) {
        edge(k, edgesBetween(config_.inputs[k], countedUpTo_, now));
    }
    countedUpTo_ = now;
}

void DigitalIoModel::setInput(unsigned channel, DigitalSource source,
                              std::uint64_t nowMicroseconds) {
    checkChannel(channel);
    if (auto* pulse = std::get_if<PulseInput>(&source)) {
        pulse->startMicroseconds = nowMicroseconds;
    }
    validateDigitalSource(source);
    advance(nowMicroseconds);
    const bool was = levelAt(config_.inputs[channel], nowMicroseconds);
    const bool is = levelAt(source, nowMicroseconds);
    if (was != is) {
        edge(channel, is ? Edges{1, 0} : Edges{0, 1});
    }
    config_.inputs[channel] = source;
}

void DigitalIoModel::setCounter(unsigned channel, std::uint32_t value,
                                std::uint64_t nowMicroseconds) {
    checkChannel(channel);
    advance(nowMicroseconds);
    counters_[channel] = value;
}

std::uint16_t DigitalIoModel::inputs(std::uint64_t nowMicroseconds) {
    advance(nowMicroseconds);
    std::uint16_t mask = 0;
    for (unsigned k = 0; k < kChannels; ++k) {
        mask |= levelAt(config_.inputs[k], nowMicroseconds) ? bit(k) : 0;
    }
    return mask;
}

std::uint16_t DigitalIoModel::onLatch(std::uint64_t nowMicroseconds) {
    advance(nowMicroseconds);
    return onLatch_;
}

std::uint16_t DigitalIoModel::offLatch(std::uint64_t nowMicroseconds) {
    advance(nowMicroseconds);
    return offLatch_;
}

std::uint32_t DigitalIoModel::counter(unsigned channel, std::uint64_t nowMicroseconds) {
    checkChannel(channel);
    advance(nowMicroseconds);
    return counters_[channel];
}

bool DigitalIoModel::overflowed(unsigned channel, std::uint64_t nowMicroseconds) {
    checkChannel(channel);
    advance(nowMicroseconds);
    return (overflow_ & bit(channel)) != 0;
}

CommandOutcome DigitalIoModel::carryOut(const protocol::ModuleRequest& request, std::uint64_t now) {
    const ArgumentCheck args{request};
    const auto refuse = CommandOutcome::refuse;
    const auto reply = CommandOutcome::reply;
    // The inputs' edges up to the moment the request is whole come first.
    advance(now);
    const Op op = *request.op;
    switch (op) {
    case Op::WriteOutputs: {
        const auto mask =
            args.count(1) ? protocol::parseMaskArgument(request.arguments[0]) : std::nullopt;
        if (!mask || (*mask & ~kAllChannels) != 0) {
            return refuse(ModuleError::BadValue);
        }
        outputs_ = *mask;
        return reply("");
    }
    case Op::WriteOutputBit: {
        ModuleError why = ModuleError::BadValue;
        const auto channel = args.count(2) ? args.channel(0, kChannels, why) : std::nullopt;
        if (!channel) {
            return refuse(why);
        }
        const auto on = protocol::parseBitArgument(request.arguments[1]);
        if (!on) {
            return refuse(ModuleError::BadValue);
        }
        outputs_ = *on ? outputs_ | bit(*channel) : outputs_ & ~bit(*channel);
        return reply("");
    }
    case Op::ReadCounter:
    case Op::ClearCount:
    case Op::ClearCounter:
    case Op::ReadOverflow: {
        ModuleError why = ModuleError::BadValue;
        const auto channel = args.count(1) ? args.channel(0, kChannels, why) : std::nullopt;
        if (!channel) {
            return refuse(why);
        }
        const unsigned k = *channel;
        if (op == Op::ReadCounter) {
            return reply(protocol::countText(counters_[k]));
        }
        if (op == Op::ReadOverflow) {
            return reply((overflow_ & bit(k)) != 0 ? "1" : "0");
        }
        counters_[k] = 0;
        if (op == Op::ClearCounter) {
            overflow_ &= ~bit(k);
        }
        return reply("");
    }
    default:
        break;
    }
    // The rest take no arguments.
    switch (op) {
    case Op::ReadOutputs:
    case Op::ReadInputs:
    case Op::ReadBoth:
    case Op::ReadOnLatch:
    case Op::ReadLatches:
    case Op::ClearOnLatch:
    case Op::ClearLatches:
        if (!args.count(0)) {
            return refuse(ModuleError::BadValue);
        }
        break;
    default:
        return refuse(ModuleError::UnknownCommand);
    }
    switch (op) {
    case Op::ReadOutputs:
        return reply(protocol::maskText(outputs_));
    case Op::ReadInputs:
        return reply(protocol::maskText(inputs(now)));
    case Op::ReadBoth:
        return reply(protocol::maskText(outputs_) + "," + protocol::maskText(inputs(now)));
    case Op::ReadOnLatch:
        return reply(protocol::maskText(onLatch_));
    case Op::ReadLatches:
        return reply(protocol::maskText(onLatch_) + "," + protocol::maskText(offLatch_));
    case Op::ClearOnLatch:
        onLatch_ = 0;
        return reply("");
    default: // Op::ClearLatches
        onLatch_ = 0;
        offLatch_ = 0;
        return reply("");
    }
}

ModuleResponse DigitalIoModel::respond(std::string_view frame, std::uint64_t nowMicroseconds) {
    return answerFrame(
        frame, nowMicroseconds, config_, lastError_,
        [&](const protocol::ModuleRequest& request) { return carryOut(request, nowMicroseconds); });
}

template <typename Stream, typename Self>
void DigitalIoModel::transfer(Stream& s, Self& self) {
    s.tag("digital io");
    transferWireConfig(s, self.config_);
    for (auto& input : self.config_.inputs) {
        s.variant(input, "digital input", [&](auto& source) {
            using Source = std::decay_t<decltype(source)>;
            if constexpr (std::is_same_v<Source, SteadyInput>) {
                s.boolean(source.on);
            } else {
                s.u64(source.startMicroseconds);
                s.u64(source.periodMicroseconds, atLeast<std::uint64_t>(1, "pulse period"));
                s.u64(source.onMicroseconds,
                      inRange<std::uint64_t>(1, source.periodMicroseconds - 1, "pulse on time"));
            }
        });
    }
    const auto mask = atMost<std::uint16_t>(kAllChannels, "digital channel mask");
    s.u32(self.outputs_, mask);
    s.u32(self.onLatch_, mask);
    s.u32(self.offLatch_, mask);
    s.u32(self.overflow_, mask);
    for (auto& count : self.counters_) {
        s.u32(count);
    }
    s.u8(self.lastError_);
    s.u64(self.countedUpTo_);
}

void DigitalIoModel::save(StateWriter& out) const {
    transfer(out, *this);
}

void DigitalIoModel::restore(StateReader& in) {
    DigitalIoModel restored;
    transfer(in, restored);
    *this = std::move(restored);
}

} // namespace panelsim
