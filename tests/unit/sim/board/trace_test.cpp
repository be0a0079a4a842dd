// The trace writer: JSON lines with the virtual time, and the kept service calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

#include "board_fixture.h"
#include "sim/board/trace.h"

using namespace panelsim;

namespace {

std::vector<nlohmann::json> readLinesAndRemove(const std::filesystem::path& path) {
    std::vector<nlohmann::json> lines;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(nlohmann::json::parse(line));
        }
    }
    std::filesystem::remove(path);
    return lines;
}

} // namespace

TEST(Trace, WritesOneJsonObjectPerLineWithTheTime) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("trace_test_" + std::to_string(::getpid()) + ".jsonl");
    {
        Trace trace;
        trace.write({{"kind", "dropped"}}, 1); // off: nothing written
        trace.toFile(path.string());
        trace.write({{"kind", "tick"}, {"n", 1}}, 10000);
        trace.write({{"kind", "text"}, {"s", "line\nbreak"}}, 20000);
        trace.flush();
    }
    const std::vector<nlohmann::json> lines = readLinesAndRemove(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (nlohmann::json{{"kind", "tick"}, {"n", 1}, {"t_us", 10000}}));
    EXPECT_EQ(lines[1].at("s"), "line\nbreak");
    Trace bad;
    EXPECT_THROW(bad.toFile("/nonexistent/dir/trace.jsonl"), std::runtime_error);
}

TEST(Trace, BytesThatAreNotUtf8AreReplacedInsteadOfEndingTheRun) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("trace_test_utf8_" + std::to_string(::getpid()) + ".jsonl");
    {
        Trace trace;
        trace.toFile(path.string());
        trace.write({{"kind", "serial"}, {"reply", "\xff\xfe-01\r"}}, 5);
        trace.write({{"kind", "after"}}, 6);
    }
    const std::vector<nlohmann::json> lines = readLinesAndRemove(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].at("reply"), "\uFFFD\uFFFD-01\r");
    EXPECT_EQ(lines[1].at("kind"), "after");
}

TEST(Trace, KeepsOnlyTheLatestServiceCalls) {
    Trace trace;
    trace.toMemory();
    for (std::uint32_t i = 0; i < 3; ++i) {
        trace.rememberServiceCall("s", {i, 0, 0, 0}, i);
    }
    EXPECT_EQ(trace.lastServiceCalls().size(), 3u);
    for (std::uint32_t i = 3; i < 40; ++i) {
        trace.rememberServiceCall("s", {i, 0, 0, 0}, i);
    }
    const auto kept = trace.lastServiceCalls();
    ASSERT_EQ(kept.size(), Trace::kKeptServiceCalls);
    EXPECT_EQ(kept.front().at("r")[0], 40 - Trace::kKeptServiceCalls);
    EXPECT_EQ(kept.back(), (nlohmann::json{{"name", "s"}, {"r", {39, 0, 0, 0}}, {"t_us", 39}}));
    EXPECT_TRUE(trace.records().empty()); // remembered, not written
}

TEST(Trace, BoardRecordsServiceCallsGuestCallsAndTicks) {
    auto board = board_test::loadedBoard();
    board->runReset(); // the tick handler reads its data
    board->tracer().toMemory();
    const GuestAddress entry = board->serve("echo", [](ServiceCall& c) { return c.r[0]; });
    board->call(board->symbol("call_entry"), {entry, 9});
    board->trace({{"kind", "resident"}});
    board->setTickPeriod(1);
    board->advanceIdleTo(board->clock().microseconds() + 2);
    std::vector<std::string> kinds;
    for (const auto& r : board->tracer().records()) {
        kinds.push_back(r.at("kind"));
        EXPECT_TRUE(r.contains("t_us"));
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "service"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "resident"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "tick"), kinds.end());
}

namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return text;
}

} // namespace

// The records a long run writes most are built as text: a reader must see the very bytes the
// JSON objects would give, escapes, bytes that are not UTF-8 and the place of t_us included.
TEST(TraceLine, WritesTheSameTextAsTheObject) {
    const std::string quirky =
        std::string("a\"b\\c\n\r\t\b\f") + '\x01' + '\x1f' + "\x7f\xff\xc3\xa9";
    const std::vector<std::uint32_t> args = {0, 4098, 0xFFFFFFFFu};
    std::vector<std::uint32_t> many(300);
    std::iota(many.begin(), many.end(), 4294967000u);
    std::string long_;
    for (int i = 0; i < 200; ++i) {
        long_ += quirky.substr(0, 12) + std::to_string(i);
    }
    struct Case {
        const char* what;
        std::function<void(Trace&, std::uint64_t)> line;
        nlohmann::json object;
    };
    const std::vector<Case> cases = {
        {"time last",
         [](Trace& t, std::uint64_t at) {
             TraceLine(t, at).number("depth", 1).text("kind", "tick");
         },
         {{"kind", "tick"}, {"depth", 1}}},
        {"time between keys",
         [&](Trace& t, std::uint64_t at) {
             TraceLine(t, at).numbers("args", args).text("kind", "service").text("why", quirky);
         },
         {{"kind", "service"}, {"args", args}, {"why", quirky}}},
        {"empty list, flags, texts after t",
         [](Trace& t, std::uint64_t at) {
             TraceLine(t, at)
                 .flag("accepted", false)
                 .numbers("args", {})
                 .text("kind", "serial")
                 .flag("timed_out", true)
                 .text("type", "");
         },
         {{"args", nlohmann::json::array()},
          {"accepted", false},
          {"kind", "serial"},
          {"timed_out", true},
          {"type", ""}}},
        {"named numbers sorted, the last of a name kept",
         [](Trace& t, std::uint64_t at) {
             TraceLine(t, at)
                 .text("kind", "scan")
                 .namedNumbers("variables",
                               {{"b", 5}, {"a", 7}, {"b", -1}, {"\"q\"", -2147483648LL}});
         },
         {{"kind", "scan"}, {"variables", {{"a", 7}, {"b", -1}, {"\"q\"", -2147483648LL}}}}},
        {"no named numbers",
         [](Trace& t, std::uint64_t at) { TraceLine(t, at).namedNumbers("variables", {}); },
         {{"variables", nlohmann::json::object()}}},
        {"keyed numbers, their keys made beforehand",
         [](Trace& t, std::uint64_t at) {
             const std::string a = JsonLine::keyText("a");
             const std::string q = JsonLine::keyText("\"q\"\n");
             const std::vector<JsonLine::KeyedNumber> values = {{q, -5}, {a, 7}};
             TraceLine(t, at).keyedNumbers("variables", values).text("z", "");
         },
         {{"variables", {{"\"q\"\n", -5}, {"a", 7}}}, {"z", ""}}},
        {"literal texts that need escapes, or hold a NUL",
         [](Trace& t, std::uint64_t at) {
             TraceLine(t, at)
                 .text("a", "say \"hi\"\n")
                 .text("b", "caf\xc3\xa9")
                 .text("c", "up\0to");
         },
         {{"a", "say \"hi\"\n"}, {"b", "caf\xc3\xa9"}, {"c", "up"}}},
        {"numbers at each change of length",
         [](Trace& t, std::uint64_t at) {
             TraceLine(t, at)
                 .number("a", 0)
                 .number("b", 9)
                 .number("c", 10)
                 .number("d", 99)
                 .number("e", 100)
                 .number("f", 9999999999999999999ULL)
                 .number("g", 10000000000000000000ULL)
                 .number("h", 18446744073709551615ULL);
         },
         {{"a", 0},
          {"b", 9},
          {"c", 10},
          {"d", 99},
          {"e", 100},
          {"f", 9999999999999999999ULL},
          {"g", 10000000000000000000ULL},
          {"h", 18446744073709551615ULL}}},
        {"a line longer than the room kept for one",
         [&](Trace& t, std::uint64_t at) {
             TraceLine(t, at).numbers("args", many).text("why", long_);
         },
         {{"args", many}, {"why", long_}}},
    };
    for (const Case& c : cases) {
        const auto dir = std::filesystem::temp_directory_path();
        const auto lines = dir / ("trace_line_" + std::to_string(::getpid()) + ".jsonl");
        const auto objects = dir / ("trace_object_" + std::to_string(::getpid()) + ".jsonl");
        {
            Trace byLine;
            byLine.toFile(lines.string());
            c.line(byLine, 123456789012ULL);
            Trace byObject;
            byObject.toFile(objects.string());
            byObject.write(c.object, 123456789012ULL);
        }
        EXPECT_EQ(fileText(lines), fileText(objects)) << c.what;
    }
}

TEST(TraceLine, WritesNothingWhileMutedAndObjectsToMemory) {
    Trace trace;
    trace.toMemory();
    trace.muteBefore(100);
    EXPECT_FALSE(trace.writes(99));
    EXPECT_TRUE(trace.writes(100));
    TraceLine(trace, 100).number("n", 3).text("kind", "tick");
    ASSERT_EQ(trace.records().size(), 1u);
    EXPECT_EQ(trace.records()[0], (nlohmann::json{{"kind", "tick"}, {"n", 3}, {"t_us", 100}}));
}

// A run of ticks is one record only while each follows the last: one number up, the same
// depth, the same time apart, nothing written between.
TEST(Trace, CompactTicksFoldOnlyARunThatFollowsOn) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("trace_compact_" + std::to_string(::getpid()) + ".jsonl");
    {
        Trace trace;
        trace.toFile(path.string());
        trace.setCompactTicks(true);
        for (std::uint64_t n = 1; n <= 3; ++n) {
            trace.tick(n, 1, 100 + 10 * (n - 1)); // 1-3: a run
        }
        trace.tick(5, 1, 130); // a tick number skipped
        trace.tick(6, 2, 140); // another depth
        trace.tick(7, 2, 150);
        trace.tick(8, 2, 161);                   // another spacing
        trace.write({{"kind", "service"}}, 161); // something between
        trace.tick(9, 2, 171);
        trace.tick(10, 2, 171); // at the same time: a run of its own
        trace.tick(11, 2, 171);
    }
    EXPECT_EQ(fileText(path),
              "{\"count\":3,\"depth\":1,\"every_us\":10,\"kind\":\"ticks\",\"n\":1,\"t_us\":100}\n"
              "{\"depth\":1,\"kind\":\"tick\",\"n\":5,\"t_us\":130}\n"
              "{\"count\":2,\"depth\":2,\"every_us\":10,\"kind\":\"ticks\",\"n\":6,\"t_us\":140}\n"
              "{\"depth\":2,\"kind\":\"tick\",\"n\":8,\"t_us\":161}\n"
              "{\"kind\":\"service\",\"t_us\":161}\n"
              "{\"count\":3,\"depth\":2,\"every_us\":0,\"kind\":\"ticks\",\"n\":9,\"t_us\":171}\n");
}
