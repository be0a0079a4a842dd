#include "sim/serial/serial_backends.h"

#include <charconv>

#include "sim/serial/wire_time.h"

namespace panelsim {

void validateSettings(const SerialSettings& settings) {
    if (settings.baud == 0) {
        throw SerialError(settings.port + ": baud must be above 0");
    }
    if (settings.parity != 'N' && settings.parity != 'E' && settings.parity != 'O') {
        throw SerialError(settings.port + ": parity must be N, E or O");
    }
    if (settings.dataBits < 5 || settings.dataBits > 8) {
        throw SerialError(settings.port + ": data bits must be 5 to 8");
    }
    if (settings.stopBits != 1 && settings.stopBits != 2) {
        throw SerialError(settings.port + ": stop bits must be 1 or 2");
    }
}

unsigned bitsPerByte(const SerialSettings& settings) {
    return 1 + static_cast<unsigned>(settings.dataBits) + (settings.parity == 'N' ? 0U : 1U) +
           static_cast<unsigned>(settings.stopBits);
}

std::uint64_t byteTimeMicroseconds(std::size_t byteCount, const SerialSettings& settings) {
    const std::uint64_t bits = std::uint64_t{byteCount} * bitsPerByte(settings);
    return bits * 1'000'000 / settings.baud;
}

std::uint64_t byteParts(const SerialSettings& settings) {
    const std::uint64_t bits = bitsPerByte(settings);
    return (bits * 1'000'000 * WireTime::kParts + settings.baud / 2) / settings.baud;
}

OpenedLine openHostLine(std::string_view where, LineNotice notice) {
    if (where == "pty" || where.starts_with("pty:")) {
        const std::string link(where == "pty" ? std::string_view{} : where.substr(4));
        if (where != "pty" && link.empty()) {
            throw SerialError("'" + std::string(where) + "': expected pty:LINK with a path");
        }
        auto pty = makePtyLine(link);
        std::string description = "pty " + pty->slavePath();
        if (!link.empty()) {
            description += " (link " + link + ")";
        }
        return {std::move(pty), description};
    }
    if (where.starts_with("tcp:")) {
        const std::string_view rest = where.substr(4);
        const std::size_t colon = rest.rfind(':');
        unsigned port = 0;
        const std::string_view portText =
            colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        const auto [end, ec] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        std::string host(colon == std::string_view::npos ? rest : rest.substr(0, colon));
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2); // [::1]
        }
        if (host.empty() || portText.empty() || ec != std::errc{} ||
            end != portText.data() + portText.size() || port == 0 || port > 65535) {
            throw SerialError("'" + std::string(where) +
                              "': expected tcp:HOST:PORT with a port from 1 to 65535");
        }
        return {makeTcpLine(host, static_cast<std::uint16_t>(port), std::move(notice)),
                "tcp " + host + ":" + std::to_string(port)};
    }
    std::string path;
    if (where.starts_with("device:")) {
        path = where.substr(7);
    } else if (where.starts_with("/")) {
        path = where;
    }
    if (path.empty()) {
        throw SerialError("'" + std::string(where) +
                          "': expected sim, pty, pty:LINK, tcp:HOST:PORT or a device path");
    }
    return {makeDeviceLine(path), "device " + path};
}

} // namespace panelsim
