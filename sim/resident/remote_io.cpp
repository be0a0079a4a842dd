#include "sim/resident/remote_io.h"

#include "sim/base/state_stream.h"

#include <bit>

#include "sim/module/protocol.h"
#include "sim/resident/guest_buffers.h"
#include "sim/resident/serial_ports.h"

namespace panelsim {
namespace {

using protocol::Op;
using Words = std::vector<std::uint32_t>;

std::optional<Words> words(std::initializer_list<std::uint32_t> values) {
    return Words(values);
}

std::uint32_t floatWord(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

std::uint32_t codeWord(std::int16_t code) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(code));
}

} // namespace

std::uint32_t RemoteIo::fail(std::string* why, std::string text) {
    if (why != nullptr) {
        *why = std::move(text);
    }
    return kReadFailed;
}

std::uint32_t RemoteIo::transact(std::uint32_t handle, std::int32_t address, Op op,
                                 std::vector<std::string> arguments,
                                 const std::vector<Store>& stores, const BodyReader& read,
                                 std::string* why) {
    ++calls_;
    if (!ports_.isOpen(handle)) {
        return fail(why, "handle " + std::to_string(handle) + " is no open port");
    }
    if (address < 0 || address > 255) {
        return fail(why, "module address " + std::to_string(address) + " is not 0 to 255");
    }
    for (const Store& s : stores) {
        if (s.at == 0) {
            return fail(why, "null buffer");
        }
        checkGuestWritable(guest_, s.at, static_cast<std::uint32_t>(4 * s.words));
    }
    const auto module = static_cast<std::uint8_t>(address);
    // The request carries a checksum; a module that answers without one is still accepted,
    // but a checksum that is present must be right.
    const std::string request = protocol::encodeCommand(module, op, arguments, true);
    const SerialExchange reply = ports_.exchange(handle, request);
    if (reply.timedOut) {
        return fail(why, reply.reply.empty() ? "no reply within the time-out"
                                             : "reply incomplete at the time-out");
    }
    const auto body = protocol::parseReplyBody(reply.reply, module, false);
    if (!body) {
        if (reply.reply == protocol::encodeNak(module, false) ||
            reply.reply.starts_with(protocol::hexText(module) + "!;")) {
            return fail(why, "the module refused the request (its last error says why)");
        }
        return fail(why, "reply refused: malformed, truncated, for another module or with a "
                         "wrong checksum");
    }
    const auto values = read(*body);
    std::size_t wanted = 0;
    for (const Store& s : stores) {
        wanted += s.words;
    }
    if (!values || values->size() != wanted) {
        return fail(why, "reply refused: not the answer to " + std::string(protocol::mnemonic(op)));
    }
    std::size_t next = 0;
    for (const Store& s : stores) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < s.words; ++i) {
            const std::uint32_t w = (*values)[next++];
            for (unsigned k = 0; k < 4; ++k) {
                bytes.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
            }
        }
        guest_.write(s.at, bytes);
    }
    ports_.acceptLast();
    return kReadOk;
}

namespace {

std::optional<Words> acknowledgement(std::string_view body) {
    return protocol::isAcknowledgement(body) ? std::optional(Words{}) : std::nullopt;
}

bool channelFits(std::uint32_t channel) {
    return channel <= protocol::kMaxChannel;
}

std::string channelProblem(std::uint32_t channel) {
    return "channel " + std::to_string(channel) + " is not 0 to " +
           std::to_string(protocol::kMaxChannel);
}

} // namespace

std::uint32_t RemoteIo::readAll(std::uint32_t handle, std::int32_t address, GuestAddress buffer,
                                std::string* why) {
    return transact(
        handle, address, Op::ReadAnalog, {}, {{buffer, protocol::kChannels}},
        [](std::string_view body) -> std::optional<Words> {
            const auto readings = protocol::parseReadings(body);
            if (!readings) {
                return std::nullopt;
            }
            Words out;
            for (const float r : *readings) {
                out.push_back(floatWord(r));
            }
            return out;
        },
        why);
}

std::uint32_t RemoteIo::readAllCodes(std::uint32_t handle, std::int32_t address,
                                     GuestAddress buffer, std::string* why) {
    return transact(
        handle, address, Op::ReadAnalogCode, {}, {{buffer, protocol::kChannels}},
        [](std::string_view body) -> std::optional<Words> {
            const auto codes = protocol::parseCodes(body);
            if (!codes) {
                return std::nullopt;
            }
            Words out;
            for (const auto c : *codes) {
                out.push_back(codeWord(c));
            }
            return out;
        },
        why);
}

std::uint32_t RemoteIo::readReading(std::uint32_t handle, std::int32_t address, Op op,
                                    std::uint32_t channel, GuestAddress value, std::string* why) {
    if (!channelFits(channel)) {
        ++calls_;
        return fail(why, channelProblem(channel));
    }
    return transact(
        handle, address, op, {protocol::channelText(channel)}, {{value, 1}},
        [](std::string_view body) -> std::optional<Words> {
            const auto r = protocol::parseReading(body);
            return r ? words({floatWord(*r)}) : std::nullopt;
        },
        why);
}

std::uint32_t RemoteIo::readCode(std::uint32_t handle, std::int32_t address, std::uint32_t channel,
                                 GuestAddress code, std::string* why) {
    if (!channelFits(channel)) {
        ++calls_;
        return fail(why, channelProblem(channel));
    }
    return transact(
        handle, address, Op::ReadAnalogCode, {protocol::channelText(channel)}, {{code, 1}},
        [](std::string_view body) -> std::optional<Words> {
            const auto c = protocol::parseMask(body);
            return c ? words({codeWord(static_cast<std::int16_t>(*c))}) : std::nullopt;
        },
        why);
}

std::uint32_t RemoteIo::writeOutputs(std::uint32_t handle, std::int32_t address, std::uint32_t mask,
                                     std::string* why) {
    if (mask > 0xFFFF) {
        ++calls_;
        return fail(why, "output mask " + hex32(mask) + " is wider than 16 bits");
    }
    return transact(handle, address, Op::WriteOutputs,
                    {protocol::maskText(static_cast<std::uint16_t>(mask))}, {}, acknowledgement,
                    why);
}

std::uint32_t RemoteIo::writeOutputBit(std::uint32_t handle, std::int32_t address,
                                       std::uint32_t channel, std::uint32_t on, std::string* why) {
    if (!channelFits(channel)) {
        ++calls_;
        return fail(why, channelProblem(channel));
    }
    return transact(handle, address, Op::WriteOutputBit,
                    {protocol::channelText(channel), on != 0 ? "1" : "0"}, {}, acknowledgement,
                    why);
}

std::uint32_t RemoteIo::writeAnalog(std::uint32_t handle, std::int32_t address,
                                    std::uint32_t channel, float value, std::string* why) {
    if (!channelFits(channel)) {
        ++calls_;
        return fail(why, channelProblem(channel));
    }
    // A value that is no number goes as NAN or INF, for the module to refuse.
    return transact(handle, address, Op::WriteAnalogOut,
                    {protocol::channelText(channel), protocol::formatReading(value)}, {},
                    acknowledgement, why);
}

std::uint32_t RemoteIo::readMask(std::uint32_t handle, std::int32_t address, Op op,
                                 GuestAddress mask, std::string* why) {
    return transact(
        handle, address, op, {}, {{mask, 1}},
        [](std::string_view body) -> std::optional<Words> {
            const auto m = protocol::parseMask(body);
            return m ? words({*m}) : std::nullopt;
        },
        why);
}

std::uint32_t RemoteIo::readMasks(std::uint32_t handle, std::int32_t address, Op op,
                                  GuestAddress first, GuestAddress second, std::string* why) {
    return transact(
        handle, address, op, {}, {{first, 1}, {second, 1}},
        [](std::string_view body) -> std::optional<Words> {
            const auto m = protocol::parseMaskPair(body);
            return m ? words({m->first, m->second}) : std::nullopt;
        },
        why);
}

std::uint32_t RemoteIo::readCounter(std::uint32_t handle, std::int32_t address, Op op,
                                    std::uint32_t channel, GuestAddress value, std::string* why) {
    if (!channelFits(channel)) {
        ++calls_;
        return fail(why, channelProblem(channel));
    }
    return transact(
        handle, address, op, {protocol::channelText(channel)}, {{value, 1}},
        [op](std::string_view body) -> std::optional<Words> {
            if (op == Op::ReadOverflow) {
                const auto f = protocol::parseFlag(body);
                return f ? words({*f ? 1u : 0u}) : std::nullopt;
            }
            const auto n = protocol::parseCount(body);
            return n ? words({*n}) : std::nullopt;
        },
        why);
}

std::uint32_t RemoteIo::command(std::uint32_t handle, std::int32_t address, Op op,
                                std::optional<std::uint32_t> channel, std::string* why) {
    std::vector<std::string> arguments;
    if (channel) {
        if (!channelFits(*channel)) {
            ++calls_;
            return fail(why, channelProblem(*channel));
        }
        arguments.push_back(protocol::channelText(*channel));
    }
    return transact(handle, address, op, std::move(arguments), {}, acknowledgement, why);
}

std::uint32_t RemoteIo::readLastError(std::uint32_t handle, std::int32_t address, GuestAddress code,
                                      std::string* why) {
    return transact(
        handle, address, Op::ReadLastError, {}, {{code, 1}},
        [](std::string_view body) -> std::optional<Words> {
            const auto e = protocol::parseErrorCode(body);
            return e ? words({*e}) : std::nullopt;
        },
        why);
}

std::uint32_t RemoteIo::setLastError(std::uint32_t handle, std::int32_t address, std::uint32_t code,
                                     std::string* why) {
    if (code > 0xFF) {
        ++calls_;
        return fail(why, "error code " + std::to_string(code) + " is not 0 to 255");
    }
    return transact(handle, address, Op::SetLastError,
                    {protocol::hexText(static_cast<std::uint8_t>(code))}, {}, acknowledgement, why);
}

template <typename Stream, typename Self>
void RemoteIo::transfer(Stream& s, Self& self) {
    s.tag("remote io");
    s.u64(self.calls_);
}

void RemoteIo::save(StateWriter& out) const {
    transfer(out, *this);
}

void RemoteIo::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
