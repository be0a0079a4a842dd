#include "sim/module/device_types.h"

#include "sim/module/analog_input_device.h"
#include "sim/module/analog_output_device.h"
#include "sim/module/digital_io_device.h"
#include "sim/module/modbus_master_device.h"
#include "sim/module/modbus_slave_device.h"

namespace panelsim {

const std::vector<DeviceType>& deviceTypes() {
    static const std::vector<DeviceType> types{
        {AnalogInputDevice::kType, "the 8-channel analog-input module",
         "module=FILE, address=N, checksum=on|off, K=VALUE, fault=KIND[@T1[-T2]]",
         &makeAnalogInput},
        {DigitalIoDevice::kType,
         "the digital I/O module: 8 outputs, 8 inputs with latches and counters",
         "module=FILE, address=N, checksum=on|off, fault=KIND[@T1[-T2]], outputs=MASK, "
         "K=on|off",
         &makeDigitalIo},
        {AnalogOutputDevice::kType, "the 4-channel analog-output module",
         "module=FILE, address=N, checksum=on|off, fault=KIND[@T1[-T2]], low=X, high=X, "
         "K=VALUE",
         &makeAnalogOutput},
        {ModbusSlaveDevice::kType,
         "a Modbus RTU slave: coils, discrete inputs, holding and input registers",
         "address=N, module=FILE, TABLE=SIZE, TABLE:ADDRESS=VALUE, exception=CODE, "
         "fault=KIND[@T1[-T2]]",
         &makeModbusSlave},
        {ModbusMasterDevice::kType, "a Modbus RTU master that polls the panel as its slave",
         "slave=N, poll=TABLE:START:COUNT, every=TIME, timeout=TIME", &makeModbusMaster},
    };
    return types;
}

const DeviceType* findDeviceType(std::string_view name) {
    if (name == "sim" || name == "model") {
        name = AnalogInputDevice::kType;
    }
    for (const DeviceType& t : deviceTypes()) {
        if (t.name == name) {
            return &t;
        }
    }
    return nullptr;
}

std::string deviceTypeNames() {
    std::string out;
    for (const DeviceType& t : deviceTypes()) {
        out += (out.empty() ? "" : ", ") + std::string(t.name);
    }
    return out;
}

std::optional<DeviceWiring> parseDeviceWiring(std::string_view wiring) {
    std::vector<std::string> words;
    for (std::size_t start = 0;;) {
        const std::size_t comma = wiring.find(',', start);
        words.emplace_back(wiring.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    const DeviceType* type = findDeviceType(words.front());
    if (type == nullptr) {
        return std::nullopt;
    }
    words.erase(words.begin());
    return DeviceWiring{type, std::move(words)};
}

std::unique_ptr<Device> makeDevice(const DeviceWiring& wiring, std::string_view option) {
    return wiring.type->make(wiring.settings, option);
}

} // namespace panelsim
