// The real panel image under panelsim reading aimodsim over TCP: the resident firmware's
// request, the module's reply and the image's conversion of the readings, end to end.
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "child_process.h"

namespace panelsim {
namespace {

using testutil::ChildProcess;

// "  variables     AI0=12 AI1=..." from panelsim's summary, as a map.
std::map<std::string, std::string> finalVariables(const std::string& output) {
    std::map<std::string, std::string> vars;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto at = line.find("variables ");
        if (at == std::string::npos || line.rfind("  variables", 0) != 0) {
            continue;
        }
        std::istringstream words(line.substr(at + 10));
        std::string word;
        while (words >> word) {
            const auto eq = word.find('=');
            if (eq != std::string::npos) {
                vars[word.substr(0, eq)] = word.substr(eq + 1);
            }
        }
    }
    return vars;
}

std::string runPanelAgainst(const std::vector<std::string>& moduleArgs) {
    std::vector<std::string> args{AIMODSIM_PATH, "--tcp-listen", "0"};
    args.insert(args.end(), moduleArgs.begin(), moduleArgs.end());
    ChildProcess module(args);
    const std::string where = module.readLine();
    EXPECT_EQ(where.rfind("aimodsim: tcp ", 0), 0U) << where;
    ChildProcess panel({PANELSIM_EXE, PANEL_APP_ELF, "--seconds", "0.5", "--com1",
                        "tcp:" + where.substr(where.rfind(' ') + 1)});
    std::string output = panel.readAll();
    EXPECT_EQ(panel.wait(), 0) << output;
    return output;
}

TEST(ModuleLink, ReadingsReachTheProcessVariables) {
    const auto vars = finalVariables(
        runPanelAgainst({"--ai", "0=12.7", "--ai", "1=-12.7", "--ai", "2=-3e9", "--ai", "3=3e9",
                         "--ai", "4=nan", "--ai", "5=inf", "--ai", "6=-0.99", "--ai", "7=-inf"}));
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
    for (const char* fault : {"silence", "garbage", "wrong-address", "bad-checksum"}) {
        const auto vars = finalVariables(runPanelAgainst({"--ai", "0=5", "--fault", fault}));
        ASSERT_FALSE(vars.empty()) << fault;
        EXPECT_EQ(vars.at("ERROR"), "1") << fault;
    }
    // Another address: the panel asks for module 1 and gets no answer.
    EXPECT_EQ(finalVariables(runPanelAgainst({"--address", "2"})).at("ERROR"), "1");
}

} // namespace
} // namespace panelsim
