// Host names and addresses of this machine's network side: shared by the TCP line and the
// servers that must stay on loopback unless told otherwise.
#pragma once

#include <string>
#include <string_view>

#include <sys/socket.h>

namespace panelsim {

// True for 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z) and "localhost" in any case: the
// addresses only this machine reaches.
bool isLoopbackHost(std::string_view host);

struct HostPort {
    std::string host; // numeric
    int port = 0;
};
// The numeric host and the port of an IPv4 or IPv6 socket address ("" and 0 for any other).
HostPort hostPortOf(const sockaddr_storage& address);
// "HOST:PORT", an IPv6 host in brackets.
std::string hostPortText(std::string_view host, int port);

} // namespace panelsim
