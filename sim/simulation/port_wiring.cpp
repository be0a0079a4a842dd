#include "sim/simulation/port_wiring.h"

#include <iostream>

#include "sim/base/input_error.h"
#include "sim/module/built_in_line.h"
#include "sim/module/device_types.h"
#include "sim/module/module_exchange.h"
#include "sim/serial/serial_backends.h"

namespace panelsim {

bool namesBuiltInDevice(std::string_view wiring) {
    return parseDeviceWiring(wiring).has_value();
}

PortWiring::PortWiring(const PortRequest& request) : port_(request.port) {
    std::string option = "--" + port_;
    for (char& c : option) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    auto wiring = parseDeviceWiring(request.wiring);
    if (!wiring && !request.settings.empty()) {
        throw WiringError("--ai, --fault and --module need the built-in module (" + option +
                          " sim)");
    }
    try {
        if (wiring) {
            wiring->settings.insert(wiring->settings.end(), request.settings.begin(),
                                    request.settings.end());
            device_ = makeDevice(*wiring, option);
            auto line = std::make_unique<BuiltInLine>(*device_);
            builtIn_ = line.get();
            line_ = std::move(line);
            description_ = device_->description();
        } else {
            LineNotice notice = request.notice;
            if (!notice) {
                notice = [port = port_](const std::string& text) {
                    std::cerr << "panelsim: " << port << ": " << text << std::endl;
                };
            }
            OpenedLine opened = openHostLine(request.wiring, std::move(notice));
            line_ = std::move(opened.line);
            description_ = std::move(opened.description);
        }
    } catch (const InputError& e) {
        throw WiringError(e.what());
    } catch (const SerialError& e) {
        throw WiringError(option + ": " + e.what());
    }
    exchanger_ = std::make_unique<LineExchanger>(*line_);
}

PortWiring::PortWiring(std::string port, std::unique_ptr<SerialLine> line, std::string description,
                       std::unique_ptr<ModuleExchanger> exchanger)
    : port_(std::move(port)), line_(std::move(line)), exchanger_(std::move(exchanger)),
      description_(std::move(description)) {
    if (!exchanger_) {
        exchanger_ = std::make_unique<LineExchanger>(*line_);
    }
}

PortWiring::~PortWiring() = default;

} // namespace panelsim
