#include "sim/resident/modbus_ports.h"

#include "sim/resident/serial_ports.h"

namespace panelsim {

std::optional<ModbusPortAccess::Port> SerialModbusPorts::port(std::uint32_t handle) {
    const auto settings = ports_.settings(handle);
    const auto timeout = ports_.timeoutMs(handle);
    if (!settings || !timeout) {
        return std::nullopt;
    }
    // The lines of this build carry request/reply exchanges only, not bytes with their
    // times: Modbus finds the port unplugged.
    return Port{nullptr, *settings, *timeout};
}

} // namespace panelsim
