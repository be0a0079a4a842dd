// The command line of a live run: where it listens and what --http implies.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "parse_args.h"
#include "sim/app/options.h"

namespace panelsim {
namespace {

TEST(HttpOption, NamesAPortAndOptionallyALoopbackHost) {
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    for (const Case& c :
         {Case{"8080", "127.0.0.1", 8080}, Case{"127.0.0.1:8080", "127.0.0.1", 8080},
          Case{"localhost:0", "localhost", 0}, Case{"127.0.0.5:65535", "127.0.0.5", 65535},
          Case{"[::1]:9000", "::1", 9000}}) {
        const auto parsed = parse({"--http", c.text});
        const auto* options = std::get_if<RunOptions>(&parsed);
        ASSERT_NE(options, nullptr) << c.text;
        EXPECT_TRUE(options->http);
        EXPECT_TRUE(options->realtime) << "a live view runs on the wall clock";
        EXPECT_EQ(options->httpHost, c.host) << c.text;
        EXPECT_EQ(options->httpPort, c.port) << c.text;
        EXPECT_FALSE(options->secondsGiven);
    }
}

TEST(HttpOption, RefusesMalformedAddressesAndPortsOutOfRange) {
    for (const char* text : {"", "65536", "-1", "127.0.0.1:", ":8080", "127.0.0.1:80x", "[::1]",
                             "[]:80", "::1:80", "host:port"}) {
        const auto parsed = parse({"--http", text});
        const auto* error = std::get_if<UsageError>(&parsed);
        ASSERT_NE(error, nullptr) << text;
        EXPECT_NE(error->message.find("--http"), std::string::npos) << error->message;
    }
}

TEST(HttpOption, ListensBeyondThisMachineOnlyWhenToldToExplicitly) {
    const auto refused = parse({"--http", "0.0.0.0:8080"});
    ASSERT_TRUE(std::holds_alternative<UsageError>(refused));
    EXPECT_NE(std::get<UsageError>(refused).message.find("--http-bind"), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse({"--http", "192.168.1.10:8080"})));

    const auto bound = parse({"--http", "8080", "--http-bind", "0.0.0.0"});
    ASSERT_TRUE(std::holds_alternative<RunOptions>(bound));
    EXPECT_EQ(std::get<RunOptions>(bound).httpBind, "0.0.0.0");
    // --http-bind says where; it means nothing without --http.
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse({"--http-bind", "0.0.0.0"})));
}

TEST(HttpOption, TimedScreenshotsAreRefusedInALiveRun) {
    const auto parsed = parse({"--http", "0", "--shot-at", "1:a.png"});
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    EXPECT_NE(std::get<UsageError>(parsed).message.find("--shot-at"), std::string::npos);
    EXPECT_TRUE(
        std::holds_alternative<RunOptions>(parse({"--http", "0", "--screenshot", "a.png"})));
}

TEST(HttpOption, SecondsGivenExplicitlyIsKnown) {
    const auto parsed = parse({"--http", "0", "--seconds", "2"});
    ASSERT_TRUE(std::holds_alternative<RunOptions>(parsed));
    EXPECT_TRUE(std::get<RunOptions>(parsed).secondsGiven);
    EXPECT_FALSE(std::get<RunOptions>(parse({})).http);
}

} // namespace
} // namespace panelsim
