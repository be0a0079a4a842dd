#include "sim/resident/remote_io.h"

#include "sim/base/state_stream.h"

#include <array>
#include <bit>
#include <cstring>

#include "sim/module/protocol.h"
#include "sim/resident/serial_ports.h"

namespace panelsim {

std::uint32_t RemoteIo::fail(std::string* why, std::string text) {
    if (why != nullptr) {
        *why = std::move(text);
    }
    return kReadFailed;
}

std::uint32_t RemoteIo::readAll(std::uint32_t handle, std::int32_t address, GuestAddress buffer,
                                std::string* why) {
    ++reads_;
    if (!ports_.isOpen(handle)) {
        return fail(why, "handle " + std::to_string(handle) + " is no open port");
    }
    if (address < 0 || address > 255) {
        return fail(why, "module address " + std::to_string(address) + " is not 0 to 255");
    }
    if (buffer == 0) {
        return fail(why, "null buffer");
    }
    const auto module = static_cast<std::uint8_t>(address);
    // The request carries a checksum; a module that answers without one is still accepted,
    // but a checksum that is present must be right.
    const std::string request = protocol::encodeReadAll(module, true);
    const SerialExchange reply = ports_.exchange(handle, request);
    if (reply.timedOut) {
        return fail(why, reply.reply.empty() ? "no reply within the time-out"
                                             : "reply incomplete at the time-out");
    }
    if (!last_ || last_->text != reply.reply || last_->module != module) {
        last_ =
            LastReply{reply.reply, module, protocol::parseReadAllReply(reply.reply, module, false)};
    }
    const std::optional<protocol::Readings>& readings = last_->readings;
    if (!readings) {
        return fail(why, "reply refused: malformed, truncated, for another module or with a "
                         "wrong checksum");
    }
    std::array<std::uint8_t, 4 * protocol::kChannels> bytes{};
    for (std::size_t i = 0; i < protocol::kChannels; ++i) {
        const auto bits = std::bit_cast<std::uint32_t>((*readings)[i]);
        for (std::size_t k = 0; k < 4; ++k) {
            bytes[4 * i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
        }
    }
    guest_.write(buffer, bytes);
    ports_.acceptLast();
    return kReadOk;
}

template <typename Stream, typename Self>
void RemoteIo::transfer(Stream& s, Self& self) {
    s.tag("remote io");
    s.u64(self.reads_);
}

void RemoteIo::save(StateWriter& out) const {
    transfer(out, *this);
}

void RemoteIo::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
