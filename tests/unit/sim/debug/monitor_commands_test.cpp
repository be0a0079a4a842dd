// The monitor commands: their table against the help and the docs' table, and each command on
// the real image, refusals included.
#include "sim/debug/monitor_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/base/value_text.h"
#include "sim/board/board.h"
#include "sim/simulation/control_surface.h"
#include "sim/simulation/simulation.h"
#include "sim/simulation/simulation_builder.h"

namespace panelsim {
namespace {

// A command without arguments gets no trailing space, so the text can be compared directly with a
// table cell.
std::string synopsis(const MonitorCommand& c) {
    return c.arguments.empty() ? std::string(c.name)
                               : std::string(c.name) + " " + std::string(c.arguments);
}

// The rows of the monitor table in docs/debugging.md: the command cell (backticks gone,
// escaped pipes undone) and the "changes the panel" cell.
std::vector<std::pair<std::string, std::string>> docsTable() {
    // A file that cannot be opened gives no rows, which then shows as a difference from the list
    // of commands.
    std::ifstream in(std::string(PANEL_SOURCE_DIR) + "/docs/debugging.md");
    std::vector<std::pair<std::string, std::string>> rows;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        // Each second-level heading either opens the section or closes it, so tables elsewhere in
        // the document are not read.
        if (line.starts_with("## ")) {
            inSection = line == "## Monitor commands";
            continue;
        }
        // Command rows start with a backtick in their first cell; the header and the separator row
        // do not.
        if (!inSection || !line.starts_with("| `")) {
            continue;
        }
        std::vector<std::string> cells;
        std::string cell;
        // Starts behind the leading pipe and stores a cell at each closing one. The row "| `a\|b`
        // | yes |" gives the cells " `a|b` " and " yes ", which trim turns into "a|b" and "yes".
        for (std::size_t i = 1; i < line.size(); ++i) {
            // This test must come before the one for a plain pipe, or an escaped pipe would end
            // the cell. The extra step skips the pipe that was just added.
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
                cell += '|';
                ++i;
            } else if (line[i] == '|') {
                cells.push_back(cell);
                cell.clear();
            } else {
                cell += line[i];
            }
        }
        auto trim = [](std::string s) {
            const auto first = s.find_first_not_of(" `");
            const auto last = s.find_last_not_of(" `");
            // A cell of nothing but spaces and backticks has no first character to start from and
            // becomes an empty string.
            return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
        };
        if (cells.size() >= 2) {
            rows.emplace_back(trim(cells[0]), trim(cells[1]));
        }
    }
    return rows;
}

TEST(MonitorTable, TheDocsTableListsTheSameCommands) {
    std::vector<std::pair<std::string, std::string>> expected;
    for (const MonitorCommand& c : monitorCommands()) {
        expected.emplace_back(synopsis(c), c.changesPanel ? "yes" : "no");
    }
    // Rows are compared in order, so a command moved in one table must be moved in the other.
    EXPECT_EQ(docsTable(), expected) << "docs/debugging.md's monitor table and the commands";
}

TEST(MonitorTable, TheHelpListsEachCommandOnceInOrder) {
    const std::string help = monitorHelp();
    std::size_t from = 0;
    for (const MonitorCommand& c : monitorCommands()) {
        // The line start in front and the space behind make this match a whole entry, not a
        // command whose name merely begins the same or a mention in the text.
        const std::string line = "\n  " + synopsis(c) + " ";
        // The search starts at the entry before, so a command listed out of order is not found.
        const auto at = help.find(line, from);
        ASSERT_NE(at, std::string::npos) << synopsis(c) << " in\n" << help;
        EXPECT_EQ(help.find(line, at + 1), std::string::npos) << synopsis(c);
        from = at;
    }
}

// A panel past start-up, with the built-in module on COM1 (and COM2 when asked), between two
// steps of its loop, built as the command line builds one.
class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests need the real image. Skipping here returns before build, and googletest then
        // does not run the test body.
        if (!std::filesystem::exists(PANEL_APP_ELF)) {
            GTEST_SKIP() << "no image at " << PANEL_APP_ELF << " (build the arm preset)";
        }
        build({com1Request("sim", "", {}, {})});
    }
    // A test may call this again to get a panel with other ports. That replaces the simulation
    // made in SetUp, so sim is taken anew and pointers to the old one are no longer valid.
    void build(std::vector<PortRequest> ports) {
        SimulationRequest request;
        request.elf = PANEL_APP_ELF;
        request.ports = std::move(ports);
        built = buildSimulation(request);
        sim = built.simulation.get();
        sim->boot();
        // Half a second in microseconds, which is the 0.500000 s that the expected replies name.
        sim->runUntil(500'000);
    }
    std::string run(const std::string& command) {
        // The flag is cleared first so that it speaks of this command alone. The rest of the
        // state, such as checkpoints and places read to, carries over from one command to the
        // next.
        state.changed = false;
        return runMonitorCommand(command, *sim, state);
    }

    BuiltSimulation built;
    // Borrowed from built, which owns the simulation.
    Simulation* sim = nullptr;
    MonitorState state;
};

// Each refusal is one line, changes nothing and names the command.
TEST_F(MonitorTest, RefusalsAreOneLineAndChangeNothing) {
    // says is only the start of the expected reply, so a case need not repeat the whole text, or
    // can leave out an ending that it does not fix.
    struct Case {
        const char* command;
        const char* says;
    };
    const std::string scratch = ::testing::TempDir() + "/no/such/dir/screen.png";
    // The limits are tried just outside: 319, 239, 7 and 3600000 are the last values allowed.
    // Other cases leave out an argument, name a port that is missing or wired to nothing, or give
    // a time already past, such as 0.1 s at 0.5 s.
    for (const Case& c : {
             Case{"touch 999 999", "touch: X is 0 to 319, Y 0 to 239, MS 0 to 3600000"},
             Case{"touch 320 0", "touch: X is 0 to 319"},
             Case{"touch 0 240", "touch: X is 0 to 319"},
             Case{"touch -1 0", "touch: X is 0 to 319"},
             Case{"touch 1 1 3600001", "touch: X is 0 to 319"},
             Case{"touch 1", "touch: takes X Y [MS]"},
             Case{"touch 1 2 3 4", "touch: takes X Y [MS]"},
             Case{"ai 8 1", "ai: K is 0 to 7"},
             Case{"ai 1 x", "ai: K is 0 to 7"},
             Case{"fault bogus on", "fault: unknown kind bogus"},
             Case{"fault silence maybe", "fault: on or off, not maybe"},
             Case{"ai COM2 1 1", "ai: COM2 is not wired to the built-in module"},
             Case{"fault COM3 late on", "fault: COM3 is not wired to the built-in module"},
             Case{"ai COM1 1", "ai: takes [COMn] K VALUE"},
             Case{"port COM9", "port: no port COM9 (COM1 to COM4)"},
             Case{"port COM2", "port: COM2 is not wired"},
             Case{"port COM1 bogus", "port: "},
             Case{"port", "port: takes COMn [CONTROL ARG...]"},
             Case{"maskisr sideways", "maskisr: on or off, not sideways"},
             Case{"powercut soon", "powercut: T is a virtual time"},
             Case{"powercut 0.1", "powercut: the panel is at 0.500000 s already, past 0.100000 s"},
             Case{"powercut 1 2", "powercut: takes [T]"},
             Case{"expect 1", "expect: takes [COMn [sent|received]] TIME PATTERN..."},
             Case{"expect COM1 1", "expect: takes [COMn [sent|received]] TIME PATTERN..."},
             Case{"expect soon x", "expect: TIME is seconds, or a number with ms or us, not soon"},
             Case{"expect -1 x", "expect: TIME is seconds, or a number with ms or us, not -1"},
             Case{"expect COM2 1 x", "expect: COM2 is not wired"},
             Case{"expect 1 (pump", "expect: the pattern (pump does not compile at offset 5: "},
             Case{"time now", "time: takes no arguments"},
             Case{"restore 1", "restore: no checkpoint 1 (0 taken)"},
             Case{"restore x", "restore: no checkpoint x (0 taken)"},
             Case{"bogus", "unknown monitor command: bogus (monitor help lists them)"},
         }) {
        // The tick count is taken before each command to show that a refused one did not run the
        // panel either.
        const std::uint64_t ticks = sim->counters().ticks;
        const std::string reply = run(c.command);
        EXPECT_TRUE(reply.starts_with(c.says)) << c.command << ": " << reply;
        // The first newline must also be the last character, which makes the reply exactly one
        // line.
        EXPECT_EQ(reply.find('\n'), reply.size() - 1) << c.command << ": " << reply;
        EXPECT_FALSE(state.changed) << c.command;
        // A refused expect must not leave anything behind for the server to wait for.
        EXPECT_FALSE(state.expectAsked) << c.command;
        EXPECT_EQ(sim->counters().ticks, ticks) << c.command;
    }
    EXPECT_FALSE(state.maskInterrupts);
    EXPECT_TRUE(run("screenshot " + scratch).starts_with("screenshot: ")) << "a path it cannot use";
    // An empty command is no mistake: it is answered with the help.
    EXPECT_EQ(run(""), monitorHelp());
}

TEST_F(MonitorTest, CommandsThatChangeThePanelSaySo) {
    const SimulationCounters before = sim->counters();
    EXPECT_EQ(run("tick"), "tick delivered\n");
    EXPECT_TRUE(state.changed);
    // The tick is delivered within the command itself, so the count is up by one without running
    // the panel.
    EXPECT_EQ(sim->counters().ticks, before.ticks + 1);

    // Reads the device state anew at each call, so each check sees the effect of the command just
    // before it.
    const auto module = [this] { return sim->controls().deviceState("COM1"); };
    EXPECT_EQ(run("ai 3 5.5"), "AI3 reads 5.5\n");
    EXPECT_TRUE(state.changed);
    EXPECT_EQ(module()["channels"][3], 5.5);
    // With a single module the answer leaves out the port, even when the command named it.
    EXPECT_EQ(run("ai COM1 4 -2"), "AI4 reads -2\n") << "COM1 named";
    EXPECT_EQ(module()["channels"][4], -2);

    EXPECT_EQ(run("fault silence on"), "fault silence on\n");
    EXPECT_TRUE(state.changed);
    EXPECT_EQ(module()["faults"], nlohmann::json::array({"silence"}));
    EXPECT_EQ(run("fault silence off"), "fault silence off\n");
    EXPECT_TRUE(module()["faults"].empty());
    EXPECT_TRUE(run("port COM1 channel 5 7").starts_with("COM1: "));
    EXPECT_TRUE(state.changed);
    EXPECT_EQ(module()["channels"][5], 7);

    EXPECT_EQ(run("touch 319 239 50"), "touch at 319,239 for 50 ms, from the next loop step on\n");
    EXPECT_TRUE(state.changed);
    // The touch waits for the next loop step, so the panel has to run before it shows. 100 ms
    // leaves room for the 50 ms press and the lift after it.
    sim->runUntil(sim->now() + 100'000);
    ASSERT_EQ(sim->deliveredTouches().size(), 2u) << "pressed and lifted";
    EXPECT_EQ(sim->deliveredTouches()[0].x, 319);
    EXPECT_EQ(sim->deliveredTouches()[0].y, 239);
    EXPECT_EQ(sim->deliveredTouches()[1].kind, TouchKind::Up);

    // The time is a point on the virtual clock, not a delay: from about 0.6 s the cut comes at 0.8
    // s.
    EXPECT_EQ(run("powercut 800ms"), "power cut at 0.800000 s\n");
    EXPECT_TRUE(state.changed);
    // Asked to run to 2 s, the panel stops where the power went, and its clock stays there.
    sim->runUntil(2'000'000);
    EXPECT_TRUE(sim->poweredOff());
    EXPECT_EQ(sim->now(), 800'000u);
    // A second cut is refused and changes nothing, so the flag is false again.
    EXPECT_EQ(run("powercut"), "powercut: the power was cut at 0.800000 s already\n");
    EXPECT_FALSE(state.changed);
}

// With a second module wired, a port named reaches it, and answers say which port.
TEST_F(MonitorTest, APortNamedReachesItsModule) {
    // Replaces the panel with the single module that SetUp built.
    build({com1Request("sim", "", {}, {}), PortRequest{"COM2", "ai", {}, nullptr}});
    EXPECT_EQ(run("ai COM2 1 2.5"), "COM2: AI1 reads 2.5\n");
    EXPECT_EQ(sim->controls().deviceState("COM2")["channels"][1], 2.5);
    EXPECT_EQ(sim->controls().deviceState("COM1")["channels"][1], 0) << "COM1 as it was";
    // Without a port the command goes to COM1. With two modules wired, the answer names the port
    // even then.
    EXPECT_EQ(run("ai 1 3"), "COM1: AI1 reads 3\n");
    EXPECT_EQ(run("fault COM2 late on"), "COM2: fault late on\n");
    EXPECT_EQ(sim->controls().deviceState("COM2")["faults"], nlohmann::json::array({"late"}));
}

// A Modbus slave's and master's tables and controls through the port command.
TEST_F(MonitorTest, APortCommandReadsAndSetsAModbusDevice) {
    // holding:1=5 gives the slave's table a value to start with, which the reply below must show.
    build({com1Request("sim", "", {}, {}), PortRequest{"COM2", "mbslave,holding:1=5", {}, nullptr},
           PortRequest{"COM3", "mbmaster,slave=3,poll=coils:0:8", {}, nullptr}});
    const std::string shown = run("port COM2");
    EXPECT_NE(shown.find("\"holding\":{\"1\":5}"), std::string::npos) << shown;
    // The reply lists the controls a device takes as well as its state.
    EXPECT_NE(shown.find("set coils|discrete|holding|input ADDRESS VALUE"), std::string::npos)
        << shown;
    EXPECT_EQ(run("port COM2 set holding 7 99"), "COM2: holding 7 holds 99\n");
    EXPECT_TRUE(state.changed);
    // The address is a string here because JSON object keys are strings.
    EXPECT_EQ(sim->controls().deviceState("COM2")["tables"]["holding"]["7"], 99);
    EXPECT_EQ(run("port COM3 write coils 2 1"), "COM3: writes 1 to coils 2\n");
    // An address outside the table is answered with a message that says so.
    EXPECT_NE(run("port COM2 set holding 1000 1").find("past the table"), std::string::npos);
}

// What is there already is answered at once, each text read on from its last match; what is
// not is left for the server to run the panel for. Going back pulls the places back with it.
TEST_F(MonitorTest, ExpectReadsEachTextOnFromItsLastMatch) {
    using Source = Expectation::Source;
    // The position up to which one direction of COM1 has been read. Asking for one not yet read
    // from creates it at 0.
    const auto place = [this](Source way) { return state.expectPlaces.traffic[{"COM1", way}]; };
    // The server's part: the panel runs until the expectation is met or its time is up.
    const auto runFor = [this](Expectation& e) {
        // Looks first and then runs the panel 1 ms at a time, so text that is there already needs
        // no run. It ends at the deadline with the expectation unmatched if nothing came.
        while (sim->now() < e.deadline && !lookForExpected(*sim, e, state.expectPlaces)) {
            sim->runUntil(sim->now() + 1'000);
        }
    };
    // The state and the length of the sent text at 0.5 s, to which the test returns further down.
    const std::vector<std::uint8_t> early = sim->saveState(sim->now());
    const std::uint64_t sentEarly = sim->traffic().text("COM1", PortTraffic::Direction::Sent).end();

    // The pattern is a regular expression with one group. The reply gives the group a line of its
    // own and shows the carriage return as \r.
    const std::string first = run("expect COM1 1 01:RD;(\\d+)\\r");
    EXPECT_TRUE(first.starts_with("expect: matched '01:RD;")) << first;
    EXPECT_NE(first.find("\\r' sent on COM1 at 0.500000 s\n  group 1: '"), std::string::npos)
        << first;
    const std::uint64_t afterFirst = place(Source::Sent);
    EXPECT_GT(afterFirst, 0u);
    // The port name may be in lower case, and "sent" is what an expect without a direction reads.
    EXPECT_TRUE(run("expect com1 sent 1 01:RD").starts_with("expect: matched '01:RD'"));
    EXPECT_GT(place(Source::Sent), afterFirst) << "the next request, not the first again";
    const std::uint64_t sentPlace = place(Source::Sent);
    EXPECT_TRUE(run("expect COM1 received 1 01").starts_with("expect: matched '01' received"));
    EXPECT_GT(place(Source::Received), 0u);
    EXPECT_EQ(place(Source::Sent), sentPlace) << "each way keeps its own place";
    EXPECT_FALSE(state.expectAsked) << "no need to run";

    // Nothing on the console (this image writes none): the server would run the panel.
    EXPECT_EQ(run("expect 100ms pump (on|off)"), "");
    ASSERT_TRUE(state.expectAsked);
    Expectation quiet = std::move(*state.expectAsked);
    // Here the time is counted from now, unlike that of powercut, so 100ms ends 100000
    // microseconds from the current time.
    EXPECT_EQ(quiet.deadline, sim->now() + 100'000);
    runFor(quiet);
    EXPECT_FALSE(quiet.matched);
    // With an empty reason the time ran out. The call further down passes a reason, and the
    // wording changes to "not yet" with that reason in it.
    EXPECT_EQ(expectOutcome(*sim, quiet, state.expectPlaces, ""),
              "expect: 'pump (on|off)' not on the console within 0.100000 s (the panel ran on to " +
                  secondsText(sim->now()) +
                  ": maint flush register-cache to see where); seen so far: ''\n");
    const std::string stopped =
        expectOutcome(*sim, quiet, state.expectPlaces, "a breakpoint stopped the panel at 0x1");
    EXPECT_TRUE(stopped.starts_with("expect: 'pump (on|off)' not yet on the console when a "
                                    "breakpoint stopped the panel at 0x1 (the panel ran on"))
        << stopped;

    // Read on to the last request so far, then back to 0.5 s: what the restored panel sends
    // after it is read again, from where it now ends.
    EXPECT_TRUE(run("expect COM1 1 [\\s\\S]*01:RD").starts_with("expect: matched '"));
    // The [\s\S]* takes in as much as it can, line ends included, so the match ends at the last
    // request sent.
    const std::uint64_t lastPlace = place(Source::Sent);
    ASSERT_GT(lastPlace, sentEarly);
    // A fresh simulation with the same image and ports takes the saved state, while the monitor's
    // own state keeps the places read to so far.
    SimulationRequest request;
    request.elf = PANEL_APP_ELF;
    request.ports = {com1Request("sim", "", {}, {})};
    built = buildSimulation(request);
    sim = built.simulation.get();
    sim->restoreState(early);
    EXPECT_EQ(run("expect COM1 1 01:RD"), "") << "nothing sent after 0.5 s yet";
    ASSERT_TRUE(state.expectAsked);
    // The old place lay beyond the end of the restored text, so it is pulled back to that end.
    // Left alone, it would skip the requests that are sent again.
    EXPECT_EQ(place(Source::Sent), sentEarly);
    Expectation again = std::move(*state.expectAsked);
    runFor(again);
    ASSERT_TRUE(again.matched);
    EXPECT_GT(place(Source::Sent), sentEarly);
    // The restored panel sends the same requests again, so the first of them ends no later than
    // the last one read before.
    EXPECT_LE(place(Source::Sent), lastPlace) << "the first request after 0.5 s, sent again";
}

TEST_F(MonitorTest, CommandsThatLeaveThePanelAlone) {
    const SimulationCounters c = sim->counters();
    // The counts depend on the image and are taken from the counters; only the time is fixed.
    std::ostringstream time;
    time << "virtual time 0.500000 s, " << c.ticks << " ticks, " << c.scans << " scans, "
         << c.instructions << " instructions\n";
    EXPECT_EQ(run("time"), time.str());
    EXPECT_NE(run("vars").find("AI0="), std::string::npos);
    const std::string wiring = run("port COM1");
    EXPECT_TRUE(wiring.starts_with("COM1: module model")) << wiring;
    EXPECT_NE(wiring.find("\"channels\""), std::string::npos) << wiring;
    EXPECT_FALSE(state.changed) << "only shown";
    EXPECT_EQ(run("maskisr on"), "maskisr on\n");
    EXPECT_TRUE(state.maskInterrupts);

    const std::string shot =
        ::testing::TempDir() + "/monitor_screen-" + std::to_string(getpid()) + ".png";
    EXPECT_EQ(run("screenshot " + shot), "screenshot " + shot + "\n");
    std::ifstream png(shot, std::ios::binary);
    // Eight bytes is the length of the PNG signature. If the file is missing or too short, NULs
    // remain here and the comparison fails.
    std::string magic(8, '\0');
    png.read(magic.data(), 8);
    EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");

    // Checkpoints: numbered on across those a change made unreachable.
    EXPECT_EQ(run("checkpoint"),
              "checkpoint 1 at instruction " + std::to_string(c.instructions) + ", 0.500000 s\n");
    EXPECT_EQ(run("restore 1"),
              "restore: back at checkpoint 1 (maint flush register-cache to see its registers)\n");
    // The command leaves the instruction to go back to in restoreAsked. The panel has not run
    // since the checkpoint, so it equals the present count.
    EXPECT_EQ(state.restoreAsked, sim->board().instructions());
    // Forgetting drops the checkpoints but not their numbering. Number 1 is answered with the
    // reason given here, the next one taken is 2, and 3 was never taken.
    state.forgetCheckpoints("a test said so");
    EXPECT_EQ(run("restore 1"), "restore: checkpoint 1 is gone: a test said so\n");
    EXPECT_TRUE(run("checkpoint").starts_with("checkpoint 2 at instruction "));
    EXPECT_EQ(run("restore 3"), "restore: no checkpoint 3 (2 taken)\n");

    EXPECT_EQ(run("reset"), "reset: a fresh power-on, halted before the reset routine\n");
    // The reset is only asked for here, through a flag in the monitor's state.
    EXPECT_TRUE(state.restartAsked);
    EXPECT_FALSE(state.changed) << "a reset starts a new history instead";
}

} // namespace
} // namespace panelsim
