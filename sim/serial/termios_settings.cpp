/*
 * Puts SerialSettings into effect on a terminal device. applyTermios first checks what needs no
 * device, the framing and the baud, then reads the current attributes, changes them in memory and
 * writes them back in one call. Settings that fail the first checks therefore leave the device
 * untouched.
 */
#include "sim/serial/termios_settings.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <termios.h>

#include "sim/serial/serial_backends.h"

namespace panelsim {

// Matches the rate exactly, with no rounding to a near one: 115200 is found, 115201 gives nullopt.
// The B constants are codes that need not equal the rate, hence the table.
std::optional<unsigned> termiosSpeed(std::uint32_t baud) {
    static constexpr std::array<std::pair<std::uint32_t, speed_t>, 30> kSpeeds{{
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    }};
    for (const auto& [rate, speed] : kSpeeds) {
        if (rate == baud) {
            return speed;
        }
    }
    return std::nullopt;
}

void applyTermios(int fd, const SerialSettings& settings, const char* what) {
    validateSettings(settings);
    const auto speed = termiosSpeed(settings.baud);
    if (!speed) {
        throw SerialError(std::string(what) + ": baud " + std::to_string(settings.baud) +
                          " is not supported by serial devices (use a standard rate such as "
                          "9600, 19200, 38400, 57600, 115200)");
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        throw SerialError(std::string(what) + ": not a serial device (" + std::strerror(errno) +
                          ")");
    }
    // cfmakeraw also selects 8 data bits and clears parity, so it must run before the framing is
    // set below.
    cfmakeraw(&tio);
    // The lines below only set framing bits, so old ones are cleared first; a leftover CSTOPB
    // would otherwise keep 2 stop bits when 1 is asked for.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines; CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    static constexpr std::array<tcflag_t, 4> kSizes{CS5, CS6, CS7, CS8};
    // validateSettings has limited dataBits to 5 to 8, so the index is 0 to 3: 7 data bits pick
    // kSizes[2], CS7.
    tio.c_cflag |= kSizes[static_cast<std::size_t>(settings.dataBits - 5)];
    if (settings.parity != 'N') {
        tio.c_cflag |= PARENB;
        if (settings.parity == 'O') {
            tio.c_cflag |= PARODD;
        }
    }
    if (settings.stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN 0 an empty read returns 0, which reads as a hang-up; with VMIN 1 and
    // O_NONBLOCK it gives EAGAIN.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, *speed);
    cfsetospeed(&tio, *speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        throw SerialError(std::string(what) + ": the device refused the settings (" +
                          std::strerror(errno) + ")");
    }
}

} // namespace panelsim
