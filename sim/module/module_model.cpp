#include "sim/module/module_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace panelsim {
namespace {

protocol::Readings sampleAll(const std::array<ChannelSource, protocol::kChannels>& channels,
                             std::uint64_t now) {
    protocol::Readings readings{};
    for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
        readings[ch] = protocol::narrowToFloat(sampleSource(channels[ch], now));
    }
    return readings;
}

std::int16_t readingCode(float reading, double fullScale) {
    if (std::isnan(reading)) {
        return std::numeric_limits<std::int16_t>::min();
    }
    const double scaled = std::round(static_cast<double>(reading) / fullScale * 32767.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

void checkChannel(std::size_t channel) {
    if (channel >= protocol::kChannels) {
        throw InputError("channel " + std::to_string(channel) + " does not exist (0 to 7)");
    }
}

} // namespace

ModuleModel::ModuleModel(ModuleConfig config) : config_(std::move(config)) {
    for (const auto& channel : config_.channels) {
        validateSource(channel);
    }
    if (!(config_.fullScale > 0) || !std::isfinite(config_.fullScale)) {
        throw InputError("the full scale must be a positive number");
    }
}

std::uint8_t ModuleModel::address() const {
    std::lock_guard lock(mutex_);
    return config_.address;
}

bool ModuleModel::checksum() const {
    std::lock_guard lock(mutex_);
    return config_.checksum;
}

std::uint64_t ModuleModel::lateDelayMicroseconds() const {
    std::lock_guard lock(mutex_);
    return config_.lateDelayMicroseconds;
}

void ModuleModel::setAddress(std::uint8_t address) {
    std::lock_guard lock(mutex_);
    config_.address = address;
}

void ModuleModel::setChecksum(bool on) {
    std::lock_guard lock(mutex_);
    config_.checksum = on;
}

void ModuleModel::setChannel(std::size_t channel, ChannelSource source) {
    checkChannel(channel);
    validateSource(source);
    std::lock_guard lock(mutex_);
    config_.channels[channel] = std::move(source);
}

void ModuleModel::setChannelValue(std::size_t channel, double value) {
    setChannel(channel, ConstantSource{value});
}

void ModuleModel::setChannelFromText(std::string_view text) {
    const auto assignment = parseChannelAssignment(text);
    setChannelValue(assignment.channel, assignment.value);
}

void ModuleModel::addFault(const ScheduledFault& fault) {
    std::lock_guard lock(mutex_);
    config_.faults.push_back(fault);
}

void ModuleModel::setFault(const ScheduledFault& fault) {
    std::lock_guard lock(mutex_);
    std::erase_if(config_.faults, [&](const ScheduledFault& f) { return f.kind == fault.kind; });
    config_.faults.push_back(fault);
}

void ModuleModel::setFaultFromText(std::string_view text) {
    setFault(parseFaultOption(text));
}

void ModuleModel::clearFault(std::string_view name) {
    const auto kind = faultFromName(name);
    if (!kind) {
        throw InputError("unknown fault '" + std::string(name) + "' (" + faultNameList() + ")");
    }
    std::lock_guard lock(mutex_);
    std::erase_if(config_.faults, [&](const ScheduledFault& f) { return f.kind == *kind; });
}

void ModuleModel::clearFaults() {
    std::lock_guard lock(mutex_);
    config_.faults.clear();
}

std::vector<ScheduledFault> ModuleModel::faults() const {
    std::lock_guard lock(mutex_);
    return config_.faults;
}

protocol::Readings ModuleModel::sample(std::uint64_t nowMicroseconds) const {
    std::lock_guard lock(mutex_);
    return sampleAll(config_.channels, nowMicroseconds);
}

std::optional<ModuleFault> ModuleModel::activeFault(std::uint64_t nowMicroseconds) const {
    std::lock_guard lock(mutex_);
    return panelsim::activeFault(config_.faults, nowMicroseconds);
}

std::int16_t ModuleModel::code(float reading) const {
    std::lock_guard lock(mutex_);
    return readingCode(reading, config_.fullScale);
}

std::uint8_t ModuleModel::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

CommandOutcome ModuleModel::carryOut(const protocol::ModuleRequest& request,
                                     std::uint64_t now) const {
    using protocol::ModuleError;
    using protocol::Op;
    const ArgumentCheck args{request};
    if (request.op != Op::ReadAnalog && request.op != Op::ReadAnalogCode) {
        return CommandOutcome::refuse(ModuleError::UnknownCommand);
    }
    const bool codes = request.op == Op::ReadAnalogCode;
    const auto text = [&](float reading) {
        return codes ? protocol::codeText(readingCode(reading, config_.fullScale))
                     : protocol::formatReading(reading);
    };
    const auto readings = sampleAll(config_.channels, now);
    if (args.count(0)) {
        LastAnswer& last = lastAnswer_;
        if (!last.made || last.codes != codes ||
            std::memcmp(&last.fullScale, &config_.fullScale, sizeof last.fullScale) != 0 ||
            std::memcmp(last.readings.data(), readings.data(), sizeof readings) != 0) {
            std::string body;
            for (const float r : readings) {
                body += (body.empty() ? "" : ",") + text(r);
            }
            last = {true, codes, config_.fullScale, readings, std::move(body)};
        }
        return CommandOutcome::reply(last.body);
    }
    ModuleError why = ModuleError::BadValue;
    const auto channel = args.count(1) ? args.channel(0, protocol::kChannels, why) : std::nullopt;
    if (!channel) {
        return CommandOutcome::refuse(why);
    }
    return CommandOutcome::reply(text(readings[*channel]));
}

ModuleResponse ModuleModel::respond(std::string_view frame, std::uint64_t nowMicroseconds) {
    std::lock_guard lock(mutex_);
    return answerFrame(
        frame, nowMicroseconds, config_, lastError_,
        [&](const protocol::ModuleRequest& request) { return carryOut(request, nowMicroseconds); });
}

} // namespace panelsim
