// Recordings: bytes survive the text form, a port's recorded exchanges and line calls play
// back as they went, a run that asks something else is told where it left the recording, and
// every field is checked as the command line checks its option.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/simulation/recording.h"

namespace panelsim {
namespace {

// A peer that answers from a list and remembers what it was asked.
class ScriptedPeer final : public ModuleExchanger {
  public:
    explicit ScriptedPeer(std::vector<SerialExchange> answers) : answers_(std::move(answers)) {}
    SerialExchange exchange(std::string_view request, std::uint64_t,
                            std::uint64_t nowMicroseconds) override {
        asked.emplace_back(std::string(request), nowMicroseconds);
        return answers_.at(asked.size() - 1);
    }
    std::vector<std::pair<std::string, std::uint64_t>> asked;

  private:
    std::vector<SerialExchange> answers_;
};

std::string scratch(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            (name + "-" + std::to_string(::getpid()) + ".jsonl"))
        .string();
}

TEST(Recording, EveryByteSurvivesTheTextForm) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    EXPECT_EQ(textToBytes(bytesToText(all)), all);
    EXPECT_EQ(bytesToText("01:RD;31\r"), "01:RD;31\r");        // text stays text
    EXPECT_THROW(textToBytes("\xe2\x82\xac"), RecordingError); // U+20AC is no byte
}

TEST(Recording, ARecordedLinePlaysBackAsItAnswered) {
    const std::string path = scratch("recording");
    const std::vector<SerialExchange> answers = {
        {"01=+1,+2,+3,+4,+5,+6,+7,+8\r", false, 3225, 0},
        {"\xff\x01garbage\r", false, 1200, 40},
        {"", true, 200000, 0},
    };
    {
        ScriptedPeer peer(answers);
        Recorder recorder(path, {{"tick_us", 10000}});
        RecordingExchanger line(peer, recorder, "COM1");
        line.exchange("01:RD;31\r", 200000, 100);
        line.exchange("01:RD;31\r", 200000, 5000);
        line.exchange("01:RD;31\r", 200000, 9000);
        recorder.input("end", 20000);
    }
    const Recording recording = readRecording(path);
    EXPECT_EQ(recording.header["tick_us"], 10000);
    ASSERT_TRUE(recording.end);
    EXPECT_EQ(*recording.end, 20000u);
    ReplayExchanger replay(recording, "COM1");
    const std::vector<std::uint64_t> at = {100, 5000, 9000};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const SerialExchange e = replay.exchange("01:RD;31\r", 200000, at[i]);
        EXPECT_EQ(e.reply, answers[i].reply) << i;
        EXPECT_EQ(e.timedOut, answers[i].timedOut) << i;
        EXPECT_EQ(e.elapsedMicroseconds, answers[i].elapsedMicroseconds) << i;
        EXPECT_EQ(e.waitedMicroseconds, answers[i].waitedMicroseconds) << i;
    }
    std::filesystem::remove(path);
}

TEST(Recording, ARunThatAsksSomethingElseHasLeftTheRecording) {
    const std::string path = scratch("left");
    {
        ScriptedPeer peer({{"01=+1\r", false, 100, 0}, {"01=+1\r", false, 100, 0}});
        Recorder recorder(path, {});
        RecordingExchanger line(peer, recorder, "COM1");
        line.exchange("01:RD;31\r", 1000, 100);
        line.exchange("01:RD;31\r", 1000, 200);
    }
    ReplayExchanger otherRequest(readRecording(path), "COM1");
    EXPECT_THROW(otherRequest.exchange("02:RD;32\r", 1000, 100), RecordingError);
    ReplayExchanger otherTime(readRecording(path), "COM1");
    EXPECT_THROW(otherTime.exchange("01:RD;31\r", 1000, 101), RecordingError);
    std::filesystem::remove(path);
}

// A field out of what its option takes is refused with one line naming the file and line.
TEST(Recording, EveryFieldGetsTheChecksOfItsOption) {
    const std::string header =
        R"({"kind":"recording","format":1,"elf_sha256":"ab","tick_us":10000,)"
        R"("widget_calls":"platform"})";
    auto withHeader = [](const std::string& fields) {
        return R"({"kind":"recording","format":1,)" + fields + "}\n" + R"({"kind":"end","t_us":1})";
    };
    auto withInput = [&](const std::string& line) { return header + "\n" + line; };
    const std::string serial =
        R"({"kind":"serial","t_us":5,"request":"01:RD\r","reply":"","timed_out":true,)";
    struct Case {
        std::string text;
        std::string says; // "" when it is a good recording
        int line = 0;
    };
    const std::vector<Case> cases = {
        {withHeader(R"("tick_us":"10000")"), "tick_us \"10000\" is not a whole number", 1},
        {withHeader(R"("tick_us":1e30)"), "tick_us 1e+30", 1},
        {withHeader(R"("tick_us":1e300)"), "tick_us 1e+300", 1},
        {withHeader(R"("tick_us":0)"), "from 100 to 10000000", 1},
        {withHeader(R"("tick_us":-1)"), "tick_us -1", 1},
        {withHeader(R"("tick_us":50)"), "tick_us 50", 1},
        {withHeader(R"("tick_us":10000001)"), "tick_us 10000001", 1},
        {withHeader(R"("tick_us":100)"), ""},
        {withHeader(R"("tick_us":10000000)"), ""},
        {withHeader(R"("widget_calls":"bogus")"), "widget_calls \"bogus\"", 1},
        {withHeader(R"("widget_calls":1)"), "widget_calls 1", 1},
        {withHeader(R"("elf_sha256":7)"), "elf_sha256 is a string", 1},
        {withHeader(R"("format":"1")"), "format 1", 1},
        {withHeader(R"("format":1.5)"), "format 1", 1},
        {withInput(R"({"kind":"touch","t_us":9,"touch":"down","x":320,"y":0})"), "on the screen",
         2},
        {withInput(R"({"kind":"touch","t_us":9,"touch":"down","x":-1,"y":0})"), "on the screen", 2},
        {withInput(R"({"kind":"touch","t_us":9,"touch":"down","x":1e9,"y":0})"), "on the screen",
         2},
        {withInput(R"({"kind":"touch","t_us":9,"touch":"down","x":9223372036854775807,"y":0})"),
         "on the screen", 2},
        {withInput(R"({"kind":"touch","t_us":9,"touch":"down","x":0,"y":240})"), "on the screen",
         2},
        {withInput(R"({"kind":"touch","t_us":9,"touch":"down","x":319,"y":239})"), ""},
        {withInput(R"({"kind":"end","t_us":9223372036854775808})"), "t_us is the virtual time", 2},
        {withInput(R"({"kind":"end","t_us":1000000000000001})"), "t_us is the virtual time", 2},
        {withInput(R"({"kind":"end","t_us":1000000000000000})"), ""},
        {withInput(R"({"kind":"end","t_us":-5})"), "t_us", 2},
        {withInput(R"({"kind":"end","t_us":5.5})"), "t_us", 2},
        {withInput(R"({"kind":"end","t_us":5})"
                   "\n"
                   R"({"kind":"end","t_us":6})"),
         "a record after the end", 3},
        {withInput(serial + R"("elapsed_us":18446744073709551615})"), "elapsed_us is", 2},
        {withInput(serial + R"("elapsed_us":5,"waited_us":1e20})"), "waited_us is", 2},
        {withInput(serial + R"("elapsed_us":5,"arrival_us":"soon"})"), "arrival_us is", 2},
        {withInput(serial + R"("elapsed_us":5,"port":5})"), "port is a string", 2},
        {withInput(serial + R"("elapsed_us":5})"), ""},
        {withInput(R"({"kind":"module","t_us":9,"channel":8,"value":1})"), "channel is 0 to 7", 2},
        {withInput(R"({"kind":"module","t_us":9,"channel":3,"value":"x"})"), "number value", 2},
        {withInput(R"({"kind":"module","t_us":9,"channel":3,"value":null})"), ""},
        {withInput(R"({"kind":"module","t_us":9,"fault":"meltdown","on":true})"), "a fault", 2},
        {withInput(R"({"kind":"module","t_us":9,"fault":"silence","on":1})"), "on true or false",
         2},
        {withInput(R"({"kind":"module","t_us":9,"fault":"silence","on":false})"), ""},
        // A quoted control byte stays an escape: the message is one line whatever the file holds.
        {withInput(R"({"kind":"touch\u0001","t_us":9})"), "unknown kind 'touch\\x01'", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const Recording r = parseRecording(c.text, "rec.jsonl");
            EXPECT_EQ(c.says, "") << "accepted";
        } catch (const RecordingError& e) {
            const std::string message = e.what();
            EXPECT_NE(c.says, "") << message;
            EXPECT_EQ(message.rfind("rec.jsonl:" + std::to_string(c.line) + ": ", 0), 0u)
                << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_EQ(message.find_first_of("\n\r"), std::string::npos) << message;
        }
    }
    // What a good header says reaches the replay; what it leaves out is the option's default.
    const Recording set = parseRecording(
        R"({"kind":"recording","format":1,"tick_us":250,"widget_calls":"image","elf_sha256":"ab"})",
        "r");
    EXPECT_EQ(set.tickMicroseconds, 250u);
    EXPECT_TRUE(set.imageWidgetCalls);
    EXPECT_EQ(set.elfSha256, "ab");
    const Recording plain = parseRecording(R"({"kind":"recording","format":1})", "r");
    EXPECT_EQ(plain.tickMicroseconds, 10'000u);
    EXPECT_FALSE(plain.imageWidgetCalls);
}

} // namespace
} // namespace panelsim

namespace panelsim {
namespace {

// A line whose peer answers from a list, at times of its own.
class ScriptedBytes final : public SerialLine {
  public:
    void configure(const SerialSettings&) override {}
    LineClock clock() const override { return LineClock::Wall; }
    SendResult send(std::string_view, std::uint64_t now, std::uint64_t) override {
        return {now + 700, false, false};
    }
    ReceiveResult receive(const ReceiveRequest& r) override {
        ReceiveResult out;
        out.bytes = "\xfe\r";
        out.arrivals = {r.nowMicroseconds + 10, r.nowMicroseconds + 20};
        out.endMicroseconds = r.nowMicroseconds + 20;
        out.complete = true;
        return out;
    }
    std::size_t waiting(std::uint64_t) override { return 3; }
};

TEST(Recording, EveryCallOnAPortsLinePlaysBackAsItWentAndNothingElse) {
    const std::string path = scratch("line");
    ReceiveRequest wait;
    wait.nowMicroseconds = 2000;
    wait.timeoutMicroseconds = 5000;
    wait.maxBytes = 16;
    wait.terminator = '\r';
    {
        ScriptedBytes peer;
        Recorder recorder(path, {});
        RecordingLine line(peer, recorder, "COM2");
        EXPECT_EQ(line.send("hi", 1000, 9000).doneMicroseconds, 1700U);
        EXPECT_EQ(line.waiting(1800), 3U);
        line.receive(wait);
    }
    const Recording recording = readRecording(path);
    ReplayLine replay(recording, "COM2");
    EXPECT_EQ(replay.send("hi", 1000, 9000).doneMicroseconds, 1700U);
    EXPECT_EQ(replay.waiting(1800), 3U);
    const ReceiveResult got = replay.receive(wait);
    EXPECT_EQ(got.bytes, "\xfe\r");
    EXPECT_EQ(got.arrivals, (std::vector<std::uint64_t>{2010, 2020}));
    EXPECT_TRUE(got.complete);
    // Used up: silent, as an unplugged line.
    EXPECT_EQ(replay.receive(wait).endMicroseconds, 7000U);
    // Another port's records are not this one's; other bytes, another call or time leave it.
    EXPECT_EQ(ReplayLine(recording, "COM3").waiting(1800), 0U);
    EXPECT_THROW(ReplayLine(recording, "COM2").send("ho", 1000, 9000), RecordingError);
    EXPECT_THROW(ReplayLine(recording, "COM2").waiting(1000), RecordingError);
    EXPECT_THROW(ReplayLine(recording, "COM2").send("hi", 1001, 9000), RecordingError);
    std::filesystem::remove(path);
}

TEST(Recording, ALineRecordWithAFieldMissingIsRefusedByItsLine) {
    const std::string path = scratch("bad-line");
    std::ofstream(path)
        << R"({"kind":"recording","format":1})" << '\n'
        << R"({"kind":"line","t_us":5,"port":"COM2","call":"receive","bytes":"ab","timeout_us":1,"max":2,"end_us":3,"complete":true,"closed":false,"first":false,"terminator":null,"arrivals_us":[1]})"
        << '\n';
    try {
        readRecording(path);
        ADD_FAILURE() << "accepted";
    } catch (const RecordingError& e) {
        EXPECT_NE(std::string(e.what()).find(":2: a receive record needs an arrival time"),
                  std::string::npos)
            << e.what();
    }
    std::filesystem::remove(path);
}

} // namespace
} // namespace panelsim
