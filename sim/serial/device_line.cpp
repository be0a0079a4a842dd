// The serial device backend: a real (or virtual) tty configured with termios.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "sim/serial/fd_io.h"
#include "sim/serial/line_sync.h"
#include "sim/serial/serial_backends.h"
#include "sim/serial/termios_settings.h"

namespace panelsim {
namespace {

class DeviceLine final : public SerialLine {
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

    SerialExchange exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                            std::uint64_t) override {
        return sync_.exchange(fd_.get(), request, timeoutMicroseconds).exchange;
    }

  private:
    std::string path_;
    FileDescriptor fd_;
    LineSync sync_;
};

} // namespace

std::unique_ptr<SerialLine> makeDeviceLine(const std::string& path) {
    return std::make_unique<DeviceLine>(path);
}

} // namespace panelsim
