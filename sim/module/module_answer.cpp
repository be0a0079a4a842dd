#include "sim/module/module_answer.h"

#include "sim/module/channel_source.h"

namespace panelsim {
namespace {

using protocol::ModuleError;
using protocol::Op;

std::string encodeNakFrame(std::uint8_t address, bool withChecksum) {
    return protocol::encodeNak(address, withChecksum);
}

// What a fault makes of the answer the module would give (body: the reply's, or none for a
// refusal).
void shape(ModuleResponse& response, ModuleFault fault, std::uint8_t own,
           const std::optional<std::string>& body, bool withChecksum, std::uint64_t now) {
    response.fault = fault;
    switch (fault) {
    case ModuleFault::Silence:
        response.bytes.clear();
        break;
    case ModuleFault::Late:
        response.late = true;
        break;
    case ModuleFault::Garbage: {
        // Never starts with two hex digits, so it can never pass for a reply.
        constexpr std::string_view kJunk = "!#$%&()*/<>?@[]^_{|}~";
        std::uint64_t h = splitMix64(now);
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
    case ModuleFault::WrongAddress: {
        const auto other = static_cast<std::uint8_t>(own + 1);
        response.bytes = body ? protocol::encodeReplyBody(other, *body, withChecksum)
                              : encodeNakFrame(other, withChecksum);
        break;
    }
    case ModuleFault::BadChecksum: {
        std::string frame =
            body ? protocol::encodeReplyBody(own, *body, false) : encodeNakFrame(own, false);
        frame.pop_back();
        const auto wrong = static_cast<std::uint8_t>(protocol::checksum(frame) + 1);
        frame += ';' + protocol::hexText(wrong) + protocol::kTerminator;
        response.bytes = std::move(frame);
        break;
    }
    }
}

// The last-error commands, which every type has.
std::optional<CommandOutcome> lastErrorCommand(const protocol::ModuleRequest& request,
                                               std::uint8_t& lastError) {
    const ArgumentCheck args{request};
    switch (*request.op) {
    case Op::ReadLastError:
        if (!args.count(0)) {
            return CommandOutcome::refuse(ModuleError::BadValue);
        }
        return CommandOutcome::reply(protocol::hexText(lastError));
    case Op::SetLastError: {
        const auto code =
            args.count(1) ? protocol::parseCodeArgument(request.arguments[0]) : std::nullopt;
        if (!code) {
            return CommandOutcome::refuse(ModuleError::BadValue);
        }
        lastError = *code;
        return CommandOutcome::reply("");
    }
    case Op::ClearLastError:
        if (!args.count(0)) {
            return CommandOutcome::refuse(ModuleError::BadValue);
        }
        lastError = 0;
        return CommandOutcome::reply("");
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<ModuleFault> activeFault(const std::vector<ScheduledFault>& faults,
                                       std::uint64_t nowMicroseconds) {
    std::optional<ModuleFault> first;
    for (const auto& fault : faults) {
        if (fault.activeAt(nowMicroseconds) && (!first || fault.kind < *first)) {
            first = fault.kind;
        }
    }
    return first;
}

ModuleResponse answerFrame(std::string_view frame, std::uint64_t nowMicroseconds,
                           const ModuleWireConfig& wire, std::uint8_t& lastError,
                           const CommandHandler& carryOut) {
    const auto request = protocol::parseModuleRequest(frame);
    const std::uint8_t own = wire.address;
    if (!request || request->address != own) {
        return {};
    }
    // Damaged on the way, or not as the module wants it: no answer, but noted.
    if (request->hasChecksum && !request->checksumValid) {
        lastError = static_cast<std::uint8_t>(ModuleError::Checksum);
        return {};
    }
    if (wire.checksum && !request->hasChecksum) {
        lastError = static_cast<std::uint8_t>(ModuleError::NoChecksum);
        return {};
    }
    CommandOutcome outcome = CommandOutcome::refuse(ModuleError::UnknownCommand);
    if (request->op) {
        if (auto common = lastErrorCommand(*request, lastError)) {
            outcome = std::move(*common);
        } else {
            outcome = carryOut(*request);
        }
    }
    if (!outcome.body) {
        lastError = static_cast<std::uint8_t>(outcome.error);
    }
    ModuleResponse response;
    response.bytes = outcome.body ? protocol::encodeReplyBody(own, *outcome.body, wire.checksum)
                                  : encodeNakFrame(own, wire.checksum);
    if (const auto fault = activeFault(wire.faults, nowMicroseconds)) {
        shape(response, *fault, own, outcome.body, wire.checksum, nowMicroseconds);
    }
    return response;
}

std::optional<unsigned> ArgumentCheck::channel(std::size_t i, unsigned channels,
                                               protocol::ModuleError& why) const {
    const auto k = i < request.arguments.size()
                       ? protocol::parseChannelArgument(request.arguments[i])
                       : std::nullopt;
    if (!k) {
        why = ModuleError::BadValue;
        return std::nullopt;
    }
    if (*k >= channels) {
        why = ModuleError::NoChannel;
        return std::nullopt;
    }
    return k;
}

} // namespace panelsim
