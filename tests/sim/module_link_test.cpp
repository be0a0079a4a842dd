// The real panel image under panelsim reading aimodsim over TCP: the resident firmware's
// request, the module's reply and the image's conversion of the readings, end to end.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>

#include "child_process.h"
#include "tests/unit/sim/serial/numbering_peer.h"

namespace panelsim {
namespace {

using namespace std::chrono_literals;
using testutil::ChildProcess;

// "  variables     AI0=12 AI1=..." from panelsim's summary, as a map.
std::map<std::string, std::string> finalVariables(const std::string& output) {
    std::map<std::string, std::string> vars;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto at = line.find("variables ");
        // The line must also start with exactly two spaces and the word, so a message that merely
        // contains "variables " further on is passed over.
        if (at == std::string::npos || line.rfind("  variables", 0) != 0) {
            continue;
        }
        // "variables " is ten characters long. The padding after it needs no care, since >> skips
        // white space.
        std::istringstream words(line.substr(at + 10));
        std::string word;
        while (words >> word) {
            const auto eq = word.find('=');
            if (eq != std::string::npos) {
                // Splits at the first '=', so AI0=12 becomes the key AI0 with the value 12. A
                // later line with the same name replaces the value.
                vars[word.substr(0, eq)] = word.substr(eq + 1);
            }
        }
    }
    return vars;
}

// Runs one module and one panel against each other and returns the panel's output. Port 0 lets the
// system choose a free port, so the module has to start first and report its address before the
// panel can be given it.
std::string runPanelAgainst(const std::vector<std::string>& moduleArgs) {
    std::vector<std::string> args{AIMODSIM_PATH, "--tcp-listen", "0"};
    args.insert(args.end(), moduleArgs.begin(), moduleArgs.end());
    ChildProcess module(args);
    const std::string where = module.readLine();
    EXPECT_EQ(where.rfind("aimodsim: tcp ", 0), 0U) << where;
    // The address is the last word of the module's first line.
    ChildProcess panel({PANELSIM_EXE, PANEL_APP_ELF, "--seconds", "0.5", "--com1",
                        "tcp:" + where.substr(where.rfind(' ') + 1)});
    // Output is read to its end before waiting, because a child that fills the pipe would block
    // and not exit.
    std::string output = panel.readAll();
    // A non-fatal check, since gtest's ASSERT macros can't be used in a function that returns a
    // value. The caller still gets the output after a failure.
    EXPECT_EQ(panel.wait(), 0) << output;
    return output;
}

TEST(ModuleLink, ReadingsReachTheProcessVariables) {
    // The inputs cover each case of the conversion to a 32-bit integer: fractions are cut toward
    // zero (-12.7 gives -12, -0.99 gives 0), values out of range and infinities stop at the
    // nearest limit, and NaN gives 0.
    const auto vars = finalVariables(
        runPanelAgainst({"--ai", "0=12.7", "--ai", "1=-12.7", "--ai", "2=-3e9", "--ai", "3=3e9",
                         "--ai", "4=nan", "--ai", "5=inf", "--ai", "6=-0.99", "--ai", "7=-inf"}));
    // Stops here on an empty map, as at() would throw on the first missing name.
    ASSERT_FALSE(vars.empty());
    EXPECT_EQ(vars.at("AI0"), "12");
    EXPECT_EQ(vars.at("AI1"), "-12");
    EXPECT_EQ(vars.at("AI2"), "-2147483648");
    EXPECT_EQ(vars.at("AI3"), "2147483647");
    EXPECT_EQ(vars.at("AI4"), "0");
    EXPECT_EQ(vars.at("AI5"), "2147483647");
    EXPECT_EQ(vars.at("AI6"), "0");
    EXPECT_EQ(vars.at("AI7"), "-2147483648");
    EXPECT_EQ(vars.at("ERROR"), "0");
}

TEST(ModuleLink, ModuleFaultsSetTheErrorVariable) {
    // A new module and panel run for each fault, so an error left by one can't be mistaken for
    // that of the next.
    for (const char* fault : {"silence", "garbage", "wrong-address", "bad-checksum"}) {
        const auto vars = finalVariables(runPanelAgainst({"--ai", "0=5", "--fault", fault}));
        ASSERT_FALSE(vars.empty()) << fault;
        EXPECT_EQ(vars.at("ERROR"), "1") << fault;
    }
    // Another address: the panel asks for module 1 and gets no answer.
    EXPECT_EQ(finalVariables(runPanelAgainst({"--address", "2"})).at("ERROR"), "1");
}

// A reply of the real protocol for module 1 with n in channel 0.
std::string numberedReply(int n) {
    // numberedReply(3) is "01=+3" followed by seven "+0" fields and a carriage return: eight
    // channels in all.
    return "01=+" + std::to_string(n) + ",+0,+0,+0,+0,+0,+0,+0\r";
}

TEST(ModuleLink, ALateReplyIsNeverTakenForALaterReading) {
    // The first request is answered 300 ms late, past the image's 200 ms time-out; the module
    // answers in order, so every later reply would lag one behind if the late one were taken.
    // Unpaced, virtual time between scans costs no wall time; paced, it does.
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        // The process id and the mode in the name keep parallel test runs and the two passes from
        // sharing a trace file.
        const std::string trace = testing::TempDir() + "late_reply_" + std::to_string(getpid()) +
                                  (paced ? "_paced" : "") + ".jsonl";
        testutil::Listener listener;
        std::vector<std::string> args{
            PANELSIM_EXE, PANEL_APP_ELF, "--seconds",
            "1.5",        "--com1",      "tcp:127.0.0.1:" + std::to_string(listener.port()),
            "--trace",    trace};
        if (paced) {
            args.push_back("--realtime");
        }
        ChildProcess panel(args);
        // The delay applies to reply 0 alone. Each reply carries its own number in channel 0,
        // which later shows which request it was made for.
        testutil::NumberingPeer module(
            listener.accept(), [](int n) { return n == 0 ? 300ms : 0ms; }, numberedReply);
        panel.readAll();
        EXPECT_EQ(panel.wait(), 0);

        // Counts the serial records, and so is also the number the matching reply must carry. Were
        // the late reply 0 taken for request 1, the record would hold "01=+0" where "01=+1" is
        // expected.
        int requests = 0;
        int accepted = 0;
        std::ifstream lines(trace);
        for (std::string line; std::getline(lines, line);) {
            const auto record = nlohmann::json::parse(line);
            if (record["kind"] != "serial") {
                continue;
            }
            if (record["accepted"].get<bool>()) {
                EXPECT_EQ(record["reply"], numberedReply(requests)) << "request " << requests;
                ++accepted;
            }
            // A refused exchange counts too. The late request uses up number 0, and without this
            // step the numbers after it would be off by one.
            ++requests;
        }
        // Guards the next check, which a run with one request and no accepted reply would also
        // pass.
        EXPECT_GE(accepted, 5);
        EXPECT_EQ(accepted, requests - 1); // only the late one is lost
        std::remove(trace.c_str());
    }
}

// panelsim with its standard error on the same pipe as its output.
ChildProcess panelsimWithErrors(const std::string& arguments) {
    // exec replaces the shell, so the status from wait() is panelsim's own. The arguments go into
    // the command line as they are, so a caller must quote a path itself.
    return ChildProcess({"/bin/sh", "-c",
                         std::string("exec '") + PANELSIM_EXE + "' '" + PANEL_APP_ELF + "' " +
                             arguments + " 2>&1"});
}

TEST(ModuleLink, APeerThatIsNotThereIsToldOnce) {
    // A loopback port nobody listens on any more.
    const std::uint16_t port = testutil::Listener().port();
    ChildProcess panel =
        panelsimWithErrors("--seconds 1 --com1 tcp:127.0.0.1:" + std::to_string(port));
    const std::string output = panel.readAll();
    EXPECT_EQ(panel.wait(), 0) << output;
    const std::string notice = "panelsim: COM1: tcp 127.0.0.1:" + std::to_string(port) +
                               ": connection refused; trying again at each request\n";
    const auto first = output.find(notice);
    EXPECT_NE(first, std::string::npos) << output;
    // Searching from one past the first match finds a second copy if there is one. The notice
    // includes its newline, so whole message ends are compared.
    EXPECT_EQ(output.find(notice, first + 1), std::string::npos) << output; // once
    // A refused connection ends like a silent module: the error variable is set, yet the run
    // itself succeeds.
    EXPECT_EQ(finalVariables(output).at("ERROR"), "1");
}

TEST(ModuleLink, HostileScenarioFilesEndTheRunWithOneLine) {
    const auto dir =
        std::filesystem::path(testing::TempDir()) / ("panelsim_inputs_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // 1e999 is beyond the range of a double. The next file is valid JSON, but names a CSV source
    // that has no end.
    std::ofstream(dir / "big.json") << R"({"unknown": {"0": 1e999}})";
    std::ofstream(dir / "zero.json") << R"({"timeline": {"csv": "/dev/zero"}})";
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // panel that simply opened it would hang.
    ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    for (const auto& file : {std::string("/dev/zero"), (dir / "fifo.json").string(),
                             (dir / "big.json").string(), (dir / "zero.json").string()}) {
        ChildProcess panel = panelsimWithErrors("--seconds 0.1 --module '" + file + "'");
        const std::string output = panel.readAll();
        EXPECT_EQ(panel.wait(), 2) << file << ": " << output;
        EXPECT_EQ(output.rfind("panelsim: ", 0), 0U) << output;
        // The first newline must be the last character. Empty output would pass this check, since
        // npos equals 0 - 1 in size_t, so the prefix check before it is needed as well.
        EXPECT_EQ(output.find('\n'), output.size() - 1) << output; // one line
    }
    std::filesystem::remove_all(dir);
}

TEST(ModuleLink, ModelIsTheBuiltInModuleByAnotherName) {
    for (const char* name : {"sim", "model"}) {
        ChildProcess panel = panelsimWithErrors(std::string("--seconds 0.5 --com1 ") + name);
        const std::string output = panel.readAll();
        EXPECT_EQ(panel.wait(), 0) << output;
        // The notice about a missing peer contains "COM1: " with a colon, while the summary line
        // has spaces after COM1, so the two searches don't clash.
        EXPECT_EQ(output.find("COM1: "), std::string::npos) << name << ":\n" << output;
        EXPECT_NE(output.find("  COM1          module model at address 01"), std::string::npos)
            << output;
    }
}

} // namespace
} // namespace panelsim
