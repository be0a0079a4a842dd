// What one serial port is wired to for a run: a built-in device on virtual time (its type and
// settings from the wiring text), a pseudo-terminal, a serial device or a TCP peer; the line
// that carries its bytes, and what carries the module protocol's exchanges on it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/serial/port_names.h"
#include "sim/serial/serial_line.h"

namespace panelsim {

class BuiltInLine;
class Device;
class ModuleExchanger;

// A wiring request that cannot be met; the message is one line for the user.
class WiringError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The wiring text names a built-in device (its first word is a device type, or sim).
bool namesBuiltInDevice(std::string_view wiring);

struct PortRequest {
    std::string port = "COM1";
    // A device type with its settings ("ai,address=2,0=1.5"; sim and model are the analog-input
    // module), or a line of the host: pty, pty:LINK, a device path, tcp:HOST:PORT.
    std::string wiring = "sim";
    // Settings added after the wiring's own (COM1's --module, --ai and --fault).
    std::vector<std::string> settings;
    // What the line has to tell the user while it runs (a TCP peer that cannot be reached);
    // empty: "panelsim: PORT: ..." on standard error.
    std::function<void(const std::string&)> notice = nullptr;
};

class PortWiring {
  public:
    // Builds the device the request names, or opens the host line. Throws WiringError.
    explicit PortWiring(const PortRequest& request);
    // A line of the caller's own (a test's, a replay's): no device. Without an exchanger the
    // module protocol runs on the line.
    PortWiring(std::string port, std::unique_ptr<SerialLine> line, std::string description,
               std::unique_ptr<ModuleExchanger> exchanger = nullptr);
    ~PortWiring();
    PortWiring(const PortWiring&) = delete;
    PortWiring& operator=(const PortWiring&) = delete;

    const std::string& port() const { return port_; }
    SerialLine& line() { return *line_; }
    ModuleExchanger& exchanger() { return *exchanger_; }
    // The built-in device, or null when the port goes to a peer outside.
    Device* device() { return device_.get(); }
    const Device* device() const { return device_.get(); }
    // The line of a built-in device, or null.
    BuiltInLine* builtInLine() { return builtIn_; }
    // "module model at address 01", "pty /dev/pts/4"
    const std::string& description() const { return description_; }

  private:
    std::string port_;
    std::unique_ptr<Device> device_;
    std::unique_ptr<SerialLine> line_;
    std::unique_ptr<ModuleExchanger> exchanger_;
    BuiltInLine* builtIn_ = nullptr;
    std::string description_;
};

} // namespace panelsim
