// The pty backend: the panel side holds the master of a fresh pseudo-terminal.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "sim/module/fd_io.h"
#include "sim/module/serial_backends.h"

namespace panelsim {
namespace {

class PosixPtyLine final : public PtyLine {
  public:
    PosixPtyLine() {
        master_.reset(posix_openpt(O_RDWR | O_NOCTTY));
        if (!master_.valid() || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0) {
            throw SerialError(std::string("pty: cannot create a pseudo-terminal (") +
                              std::strerror(errno) + ")");
        }
        std::array<char, 128> name{};
        if (ptsname_r(master_.get(), name.data(), name.size()) != 0) {
            throw SerialError("pty: cannot name the pseudo-terminal");
        }
        slavePath_ = name.data();
        // Held open by us as well, so the line stays up (no hang-up on the master) while no
        // program has it open, and so we can set it raw: no echo, CR kept as CR.
        slave_.reset(open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        if (!slave_.valid()) {
            throw SerialError("pty: cannot open " + slavePath_ + " (" + std::strerror(errno) + ")");
        }
        termios tio{};
        if (tcgetattr(slave_.get(), &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(slave_.get(), TCSANOW, &tio);
        }
        setNonBlocking(master_.get());
    }

    const std::string& slavePath() const override { return slavePath_; }

    void configure(const SerialSettings& settings) override { validateSettings(settings); }

    SerialExchange exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                            std::uint64_t) override {
        // Stale bytes: requests nobody read, replies that came after an earlier time-out.
        tcflush(slave_.get(), TCIFLUSH);
        discardPending(master_.get());
        return exchangeOnDescriptor(master_.get(), request, timeoutMicroseconds).exchange;
    }

  private:
    FileDescriptor master_;
    FileDescriptor slave_;
    std::string slavePath_;
};

} // namespace

std::unique_ptr<PtyLine> makePtyLine() {
    return std::make_unique<PosixPtyLine>();
}

} // namespace panelsim
