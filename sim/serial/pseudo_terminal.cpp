/*
 * Builds a pseudo-terminal in one constructor, each step resting on the one before: the master is
 * granted and unlocked, which lets its slave be named and opened, and the slave is then set raw.
 */
#include "sim/serial/pseudo_terminal.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "sim/serial/serial_backends.h"

namespace panelsim {

PseudoTerminal::PseudoTerminal() {
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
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
    slave_.reset(open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!slave_.valid()) {
        throw SerialError("pty: cannot open " + slavePath_ + " (" + std::strerror(errno) + ")");
    }
    termios tio{};
    if (tcgetattr(slave_.get(), &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave_.get(), TCSANOW, &tio);
    }
    // LineSync reads the master until it reports EAGAIN; a blocking master would hang there once
    // it is empty.
    setNonBlocking(master_.get());
}

} // namespace panelsim
