// What COM1 is wired to for one run: the built-in module model (with its channel settings,
// scenario and faults), a pseudo-terminal, a serial device or a TCP peer.
// Only this file sees the module's headers; the rest of the program holds the module as an
// opaque pointer.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/serial/serial_line.h"

namespace panelsim {

class ModuleModel;

// A wiring request that cannot be met; the message is one line for the user.
class WiringError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Com1Request {
    std::string line = "sim";        // sim, pty, /dev/ttyXXX, tcp:HOST:PORT
    std::vector<std::string> ai;     // K=VALUE
    std::string moduleFile;          // scenario file
    std::vector<std::string> faults; // KIND[@T1[-T2]]
    // What the line has to tell the user while it runs (a TCP peer that cannot be reached);
    // empty: "panelsim: COM1: ..." on standard error.
    std::function<void(const std::string&)> notice = nullptr;
};

class Com1Wiring {
  public:
    // Builds the module model from the request (scenario first, then --ai and --fault) and
    // opens the line. Throws WiringError.
    explicit Com1Wiring(const Com1Request& request);
    // A line of the caller's own (tests): no module model.
    explicit Com1Wiring(std::unique_ptr<SerialLine> line, std::string description);
    ~Com1Wiring();
    Com1Wiring(const Com1Wiring&) = delete;
    Com1Wiring& operator=(const Com1Wiring&) = delete;

    SerialLine& line() { return *line_; }
    // The built-in module, or null when COM1 goes elsewhere.
    ModuleModel* module() { return module_.get(); }
    const std::string& description() const { return description_; }

  private:
    std::unique_ptr<ModuleModel> module_;
    std::unique_ptr<SerialLine> line_;
    std::string description_;
};

} // namespace panelsim
