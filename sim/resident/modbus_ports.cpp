#include "sim/resident/modbus_ports.h"

#include "sim/resident/serial_ports.h"

namespace panelsim {

std::uint64_t SerialLineWire::send(std::string_view bytes, std::uint64_t now, std::uint64_t timeout,
                                   bool* closed) {
    const SendResult sent = line_.send(bytes, now, timeout);
    *closed = sent.closed || sent.timedOut;
    return std::max(now, sent.doneMicroseconds);
}

modbus::WireIn SerialLineWire::receive(std::uint64_t now, std::uint64_t timeout,
                                       std::size_t maxBytes) {
    ReceiveRequest r;
    r.nowMicroseconds = now;
    r.timeoutMicroseconds = timeout;
    r.maxBytes = maxBytes;
    r.firstBytes = true;
    ReceiveResult got = line_.receive(r);
    modbus::WireIn in;
    in.bytes = std::move(got.bytes);
    in.arrivals = std::move(got.arrivals);
    in.arrivals.resize(in.bytes.size(), got.endMicroseconds);
    in.endMicroseconds = std::max(now, got.endMicroseconds);
    in.closed = got.closed;
    return in;
}

std::optional<ModbusPortAccess::Port> SerialModbusPorts::port(std::uint32_t handle) {
    const auto settings = ports_.settings(handle);
    const auto timeout = ports_.timeoutMs(handle);
    if (!settings || !timeout || handle < 1 || handle > wires_.size()) {
        return std::nullopt;
    }
    SerialLine* line = ports_.line(handle);
    if (line == nullptr) {
        return Port{nullptr, *settings, *timeout}; // nothing plugged in
    }
    auto& wire = wires_[handle - 1];
    if (!wire || lines_[handle - 1] != line) {
        wire = std::make_unique<SerialLineWire>(*line);
        lines_[handle - 1] = line;
    }
    return Port{wire.get(), *settings, *timeout};
}

} // namespace panelsim
