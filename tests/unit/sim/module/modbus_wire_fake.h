// A line on virtual time for the Modbus master and slave tests: the bytes a peer puts on it
// come in at the times it says, and what the panel sends is kept with its times.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/module/modbus_wire.h"

namespace panelsim::modbus {

class FakeWire : public ModbusWire {
  public:
    struct Sent {
        std::string bytes;
        std::uint64_t start = 0;
        std::uint64_t done = 0;
    };
    // Byte time at the line's baud, in microseconds (whole, for simple sums).
    explicit FakeWire(std::uint64_t byteMicroseconds = 100) : byte_(byteMicroseconds) {}

    // The peer's answer to what the panel sent, as bytes starting at a time.
    std::function<void(FakeWire&, const Sent&)> peer;

    // Bytes from the peer back to back from start on, a gap of gapAfter[i] µs after byte i.
    void put(const std::string& bytes, std::uint64_t start,
             const std::vector<std::uint64_t>& gapAfter = {}) {
        std::uint64_t at = start;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            at += byte_;
            incoming_.push_back({bytes[i], at});
            at += i < gapAfter.size() ? gapAfter[i] : 0;
        }
    }

    bool wallClock() const override { return false; }
    std::uint64_t send(std::string_view bytes, std::uint64_t now, std::uint64_t,
                       bool* closed) override {
        *closed = false;
        Sent s{std::string(bytes), now, now + byte_ * bytes.size()};
        sent.push_back(s);
        if (peer) {
            peer(*this, s);
        }
        return s.done;
    }
    WireIn receive(std::uint64_t now, std::uint64_t timeout, std::size_t maxBytes) override {
        WireIn in;
        in.endMicroseconds = now + timeout;
        std::uint64_t until = now;
        if (!incoming_.empty() && incoming_.front().at > now) {
            if (incoming_.front().at > now + timeout) {
                return in;
            }
            until = incoming_.front().at;
        }
        while (!incoming_.empty() && incoming_.front().at <= until && in.bytes.size() < maxBytes) {
            in.bytes.push_back(incoming_.front().byte);
            in.arrivals.push_back(incoming_.front().at);
            incoming_.pop_front();
        }
        if (!in.bytes.empty()) {
            in.endMicroseconds = std::max(now, in.arrivals.back());
        } else if (timeout == 0) {
            in.endMicroseconds = now;
        }
        return in;
    }

    std::vector<Sent> sent;

  private:
    struct Timed {
        char byte;
        std::uint64_t at;
    };
    std::uint64_t byte_;
    std::deque<Timed> incoming_;
};

} // namespace panelsim::modbus
