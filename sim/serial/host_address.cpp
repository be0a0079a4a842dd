#include "sim/serial/host_address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace panelsim {

bool isLoopbackHost(std::string_view host) {
    // Host names are case-insensitive: a browser may send LOCALHOST as typed.
    constexpr std::string_view kName = "localhost";
    if (host.size() == kName.size() &&
        std::equal(host.begin(), host.end(), kName.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
        return true;
    }
    const std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    // ::1 however it is written, and the IPv4 loopback addresses mapped into IPv6.
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
        return false;
    }
    return IN6_IS_ADDR_LOOPBACK(&v6) != 0 ||
           (IN6_IS_ADDR_V4MAPPED(&v6) != 0 && v6.s6_addr[12] == 127);
}

HostPort hostPortOf(const sockaddr_storage& address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    HostPort out;
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
        out.port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
        out.port = ntohs(v6->sin6_port);
    }
    out.host = text.data();
    return out;
}

std::string hostPortText(std::string_view host, int port) {
    const std::string shown(host);
    const bool v6 = shown.find(':') != std::string::npos;
    return (v6 ? "[" + shown + "]" : shown) + ":" + std::to_string(port);
}

} // namespace panelsim
