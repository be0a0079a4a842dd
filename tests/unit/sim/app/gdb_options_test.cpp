// The command line of a debugged run: where the debugger server listens.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "parse_args.h"
#include "sim/app/options.h"

namespace panelsim {
namespace {

TEST(GdbOption, NamesAPortOnLoopbackUnlessBoundElsewhere) {
    const auto plain = parse({"--gdb", "3333"});
    ASSERT_TRUE(std::holds_alternative<RunOptions>(plain));
    const RunOptions& o = std::get<RunOptions>(plain);
    EXPECT_TRUE(o.gdb);
    EXPECT_EQ(o.gdbHost, "127.0.0.1");
    EXPECT_EQ(o.gdbPort, 3333);
    EXPECT_FALSE(o.realtime) << "a debugged run keeps virtual time";

    const auto six = parse({"--gdb", "[::1]:0"});
    ASSERT_TRUE(std::holds_alternative<RunOptions>(six));
    EXPECT_EQ(std::get<RunOptions>(six).gdbHost, "::1");

    for (const char* bad : {"", "70000", "host:port", "0.0.0.0:3333", "10.0.0.1:3333"}) {
        const auto refused = parse({"--gdb", bad});
        ASSERT_TRUE(std::holds_alternative<UsageError>(refused)) << bad;
        EXPECT_NE(std::get<UsageError>(refused).message.find("--gdb"), std::string::npos);
    }
    const auto bound = parse({"--gdb", "0.0.0.0:3333", "--gdb-bind", "0.0.0.0"});
    ASSERT_TRUE(std::holds_alternative<RunOptions>(bound));
    EXPECT_EQ(std::get<RunOptions>(bound).gdbBind, "0.0.0.0");
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse({"--gdb-bind", "0.0.0.0"})));
}

} // namespace
} // namespace panelsim
