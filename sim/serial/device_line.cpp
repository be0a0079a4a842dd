// The serial device backend: a real (or virtual) tty configured with termios.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "sim/serial/fd_line.h"
#include "sim/serial/serial_backends.h"
#include "sim/serial/termios_settings.h"

namespace panelsim {
namespace {

class DeviceLine final : public FdLine {
  public:
    explicit DeviceLine(std::string path) : path_(std::move(path)) {
        fd_.reset(open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        if (!fd_.valid()) {
            throw SerialError(path_ + ": cannot open (" + std::strerror(errno) + ")");
        }
        applyTermios(fd_.get(), SerialSettings{}, path_.c_str());
    }

    void configure(const SerialSettings& settings) override {
        applyTermios(fd_.get(), settings, path_.c_str());
    }

  protected:
    int descriptor() const override { return fd_.get(); }

  private:
    std::string path_;
    FileDescriptor fd_;
};

} // namespace

std::unique_ptr<SerialLine> makeDeviceLine(const std::string& path) {
    return std::make_unique<DeviceLine>(path);
}

} // namespace panelsim
