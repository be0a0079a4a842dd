// How a listening socket's address is shown: numeric host and port from the socket address,
// an IPv6 host in brackets.
#include "sim/serial/host_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace panelsim {
namespace {

TEST(HostAddress, ShowsIpv4AndIpv6SocketAddresses) {
    sockaddr_storage v4{};
    auto* a = reinterpret_cast<sockaddr_in*>(&v4);
    a->sin_family = AF_INET;
    a->sin_port = htons(3333);
    inet_pton(AF_INET, "127.0.0.1", &a->sin_addr);
    const HostPort four = hostPortOf(v4);
    EXPECT_EQ(four.host, "127.0.0.1");
    EXPECT_EQ(four.port, 3333);
    EXPECT_EQ(hostPortText(four.host, four.port), "127.0.0.1:3333");

    sockaddr_storage v6{};
    auto* b = reinterpret_cast<sockaddr_in6*>(&v6);
    b->sin6_family = AF_INET6;
    b->sin6_port = htons(65535);
    inet_pton(AF_INET6, "::1", &b->sin6_addr);
    const HostPort six = hostPortOf(v6);
    EXPECT_EQ(six.host, "::1");
    EXPECT_EQ(six.port, 65535);
    EXPECT_EQ(hostPortText(six.host, six.port), "[::1]:65535");

    sockaddr_storage other{};
    other.ss_family = AF_UNIX;
    const HostPort none = hostPortOf(other);
    EXPECT_EQ(none.host, "");
    EXPECT_EQ(none.port, 0);
}

} // namespace
} // namespace panelsim
