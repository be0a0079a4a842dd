#include "sim/serial/host_address.h"

#include <array>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace panelsim {

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1") {
        return true;
    }
    in_addr address{};
    const std::string text(host);
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return false;
    }
    return (ntohl(address.s_addr) >> 24) == 127;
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
