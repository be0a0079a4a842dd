// Host and Origin: which requests a loopback live view takes, which it refuses as malformed
// (400) and which as coming from another site (403).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/live/request_source.h"

namespace panelsim::live {
namespace {

struct Case {
    std::vector<std::string_view> host;
    std::vector<std::string_view> origin;
    bool changesState;
    int status;
};

void expectVerdicts(const std::vector<Case>& cases, bool loopbackServer) {
    for (const Case& c : cases) {
        const SourceVerdict verdict =
            checkSource({c.host, c.origin}, loopbackServer, c.changesState);
        EXPECT_EQ(verdict.status, c.status)
            << "Host " << testing::PrintToString(c.host) << " Origin "
            << testing::PrintToString(c.origin) << (c.changesState ? " POST" : " GET") << ": "
            << verdict.reason;
        EXPECT_EQ(verdict.status == 0, verdict.reason.empty()) << verdict.reason;
        EXPECT_EQ(verdict.reason.find('\n'), std::string::npos);
    }
}

TEST(RequestSource, OneWellFormedLoopbackHost) {
    expectVerdicts(
        {
            {{"127.0.0.1:8080"}, {}, false, 0},
            {{"localhost"}, {}, false, 0},
            {{"LOCALHOST:8080"}, {}, false, 0}, // host names are case-insensitive
            {{"LocalHost"}, {}, true, 0},
            {{"[::1]:8080"}, {}, false, 0},
            {{"127.9.9.9:1"}, {}, false, 0},
            {{"127.0.0.1:65535"}, {}, false, 0},
            // Malformed: a user part, a path, stray characters, a bad port.
            {{"127.0.0.1:8080@evil.example"}, {}, false, 400},
            {{"evil.example@127.0.0.1"}, {}, false, 400},
            {{"127.0.0.1:8080/x"}, {}, false, 400},
            {{"127.0.0.1 8080"}, {}, false, 400},
            {{"127.0.0.1:"}, {}, false, 400},
            {{"127.0.0.1:0"}, {}, false, 400},
            {{"127.0.0.1:65536"}, {}, false, 400},
            {{"127.0.0.1:+80"}, {}, false, 400},
            {{"127.0.0.1:80:80"}, {}, false, 400},
            {{""}, {}, false, 400},
            {{"[::1"}, {}, false, 400},
            {{"[localhost]:80"}, {}, false, 400},
            // Exactly one, whatever the values.
            {{}, {}, false, 400},
            {{"127.0.0.1:8080", "127.0.0.1:8080"}, {}, false, 400},
            {{"127.0.0.1:8080", "evil.example"}, {}, true, 400},
            // Well formed, but not this machine.
            {{"evil.example:8080"}, {}, false, 403},
            {{"localhost.evil.example"}, {}, false, 403},
            {{"[::2]:80"}, {}, false, 403},
            {{"128.0.0.1"}, {}, false, 403},
        },
        true);
}

TEST(RequestSource, AChangeComesFromThePagesOwnOriginOrNamesNone) {
    expectVerdicts(
        {
            {{"127.0.0.1:8080"}, {}, true, 0},
            {{"127.0.0.1:8080"}, {"http://127.0.0.1:8080"}, true, 0},
            {{"127.0.0.1:8080"}, {"HTTP://LOCALHOST:8080"}, true, 0},
            {{"localhost"}, {"http://localhost"}, true, 0},    // both port 80
            {{"localhost:80"}, {"http://localhost"}, true, 0}, // the scheme's port
            {{"[::1]:8080"}, {"http://[::1]:8080"}, true, 0},
            // Another page: another port of this machine, another site, none at all.
            {{"127.0.0.1:8080"}, {"http://127.0.0.1:3000"}, true, 403},
            {{"localhost"}, {"https://localhost"}, true, 403}, // 443 is not 80
            {{"127.0.0.1:8080"}, {"http://evil.example"}, true, 403},
            {{"127.0.0.1:8080"}, {"http://127.0.0.1:8080@evil.example"}, true, 403},
            {{"127.0.0.1:8080"}, {"http://127.0.0.1:8080/"}, true, 403},
            {{"127.0.0.1:8080"}, {"null"}, true, 403},
            {{"127.0.0.1:8080"}, {"file://"}, true, 403},
            {{"127.0.0.1:8080"}, {""}, true, 403},
            {{"127.0.0.1:8080"}, {"http://127.0.0.1:8080", "http://127.0.0.1:8080"}, true, 400},
            // Reading is no change: what another site may ask its browser to fetch, the
            // browser keeps from it.
            {{"127.0.0.1:8080"}, {"http://evil.example"}, false, 0},
        },
        true);
}

TEST(RequestSource, AServerBoundForOtherMachinesTakesAnyNameButStillOneAndWellFormed) {
    expectVerdicts(
        {
            {{"panel.example:8080"}, {}, false, 0},
            {{"PANEL.example:8080"}, {"http://panel.example:8080"}, true, 0},
            {{"panel.example:8080"}, {"http://evil.example:8080"}, true, 403},
            {{"panel.example:8080@evil.example"}, {}, false, 400},
            {{"panel.example", "127.0.0.1"}, {}, false, 400},
        },
        false);
}

} // namespace
} // namespace panelsim::live
