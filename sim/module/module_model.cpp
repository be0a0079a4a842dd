#include "sim/module/module_model.h"

#include <algorithm>
#include <cstring>

namespace panelsim {
namespace {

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
    return sampleLocked(nowMicroseconds);
}

protocol::Readings ModuleModel::sampleLocked(std::uint64_t nowMicroseconds) const {
    protocol::Readings readings{};
    for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
        readings[ch] = protocol::narrowToFloat(sampleSource(config_.channels[ch], nowMicroseconds));
    }
    return readings;
}

std::optional<ModuleFault> ModuleModel::activeFault(std::uint64_t nowMicroseconds) const {
    std::lock_guard lock(mutex_);
    return activeFaultLocked(nowMicroseconds);
}

std::optional<ModuleFault> ModuleModel::activeFaultLocked(std::uint64_t nowMicroseconds) const {
    std::optional<ModuleFault> first;
    for (const auto& fault : config_.faults) {
        if (fault.activeAt(nowMicroseconds) && (!first || fault.kind < *first)) {
            first = fault.kind;
        }
    }
    return first;
}

const std::string& ModuleModel::encodedReply(std::uint8_t address,
                                             const protocol::Readings& readings,
                                             bool withChecksum) {
    LastReply& last = lastReply_;
    // Bit for bit, so that a NaN is the same reading as itself.
    if (last.bytes.empty() || last.address != address || last.withChecksum != withChecksum ||
        std::memcmp(last.readings.data(), readings.data(), sizeof readings) != 0) {
        last.address = address;
        last.withChecksum = withChecksum;
        last.readings = readings;
        last.bytes = protocol::encodeReply(address, readings, withChecksum);
    }
    return last.bytes;
}

ModuleResponse ModuleModel::respond(std::string_view frame, std::uint64_t nowMicroseconds) {
    const auto request = protocol::parseRequest(frame);
    std::lock_guard lock(mutex_);
    const std::uint8_t own = config_.address;
    const bool withChecksum = config_.checksum;
    // Frames for other modules, and frames damaged on the way, get no answer at all.
    if (!request || request->address != own || (request->hasChecksum && !request->checksumValid) ||
        (withChecksum && !request->hasChecksum)) {
        return {};
    }
    if (request->command != protocol::Command::ReadAll) {
        return {protocol::encodeNak(own, withChecksum), false, std::nullopt};
    }
    const auto fault = activeFaultLocked(nowMicroseconds);
    const auto readings = sampleLocked(nowMicroseconds);
    ModuleResponse response{encodedReply(own, readings, withChecksum), false, fault};
    if (!fault) {
        return response;
    }
    switch (*fault) {
    case ModuleFault::Silence:
        response.bytes.clear();
        break;
    case ModuleFault::Late:
        response.late = true;
        break;
    case ModuleFault::Garbage: {
        // Never starts with two hex digits, so it can never pass for a reply.
        constexpr std::string_view kJunk = "!#$%&()*/<>?@[]^_{|}~";
        std::uint64_t h = splitMix64(nowMicroseconds);
        const std::size_t length = 12 + h % 29;
        response.bytes.clear();
        for (std::size_t i = 0; i < length; ++i) {
            h = splitMix64(h);
            response.bytes.push_back(kJunk[h % kJunk.size()]);
        }
        response.bytes.push_back(protocol::kTerminator);
        break;
    }
    case ModuleFault::Truncated:
        response.bytes.resize(response.bytes.size() / 2);
        break;
    case ModuleFault::WrongAddress:
        response.bytes =
            protocol::encodeReply(static_cast<std::uint8_t>(own + 1), readings, withChecksum);
        break;
    case ModuleFault::BadChecksum: {
        std::string body = protocol::encodeReply(own, readings, false);
        body.pop_back();
        const auto wrong = static_cast<std::uint8_t>(protocol::checksum(body) + 1);
        body += ';' + protocol::hexText(wrong) + protocol::kTerminator;
        response.bytes = std::move(body);
        break;
    }
    }
    return response;
}

} // namespace panelsim
