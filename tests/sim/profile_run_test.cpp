// --profile and --coverage on the real image: the profile against the per-call trace, and
// coverage of a good and a failing module, merged by lcov itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim_test_support.h"

namespace {

using simtest::readText;
using simtest::runPanelsim;

// A final newline adds no empty entry, but blank lines inside the text are kept as empty strings.
// functionRows depends on that to find where its table ends.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// One row's counts in instructions and calls. The two percentage columns are read past and not
// stored.
struct TableRow {
    std::uint64_t self = 0;
    std::uint64_t inclusive = 0;
    std::uint64_t calls = 0;
};

// The function rows of the table: self, self %, inclusive, incl %, calls, name.
std::map<std::string, TableRow> functionRows(const std::string& table) {
    std::map<std::string, TableRow> rows;
    bool inFunctions = false;
    for (const auto& line : lines(table)) {
        // Whatever comes before the column titles is skipped. The continue keeps the title row
        // itself from being parsed as a function.
        if (line.find("self   self %") != std::string::npos) {
            inFunctions = true;
            continue;
        }
        // Only a blank line after the titles ends the rows; one before them is passed over because
        // inFunctions is still false.
        if (inFunctions && line.empty()) {
            break;
        }
        if (inFunctions) {
            std::istringstream in(line);
            TableRow r;
            // The shares are read as text, so a percent sign attached to a number cannot stop the
            // extraction before the columns that follow.
            std::string selfShare;
            std::string inclusiveShare;
            in >> r.self >> selfShare >> r.inclusive >> inclusiveShare >> r.calls;
            std::string name;
            // The name is the rest of the line after the padding, so a name with spaces in it
            // stays whole.
            std::getline(in >> std::ws, name);
            rows[name] = r;
        }
    }
    return rows;
}

// Gives 0 when the summary has no instructions line, so a caller has to check for more than 0
// before comparing with it.
std::uint64_t summaryInstructions(const std::string& out) {
    const auto at = out.find("  instructions  ");
    // 16 is the length of the text searched for: two spaces, the twelve letters of the word and
    // two spaces. stoull skips further padding and stops at the first character that is not a
    // digit.
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + 16));
}

TEST(ProfileRun, FirstPaintMatchesThePerCallTraceAndTheSelfColumnSumsToTheRun) {
    if (const auto why = simtest::imageLacks({"CanvasMsgProc", "GrStringDraw"}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string dir = simtest::scratchDirectory("profile-first-paint");
    // The trace and the profile come from one and the same run, so their counts can be compared
    // for equality.
    const auto r = runPanelsim({simtest::imagePath(), "--seconds", "0.15", "--trace",
                                dir + "/trace.jsonl", "--profile", dir + "/profile.txt"});
    ASSERT_EQ(r.status, 0) << r.err;

    // What the trace says each guest call of CanvasMsgProc took.
    std::uint64_t traced = 0;
    std::uint64_t tracedCalls = 0;
    for (const auto& line : lines(readText(dir + "/trace.jsonl"))) {
        const auto record = nlohmann::json::parse(line);
        if (record["kind"] == "guest_return" && record["entry"] == "CanvasMsgProc") {
            traced += record["instructions"].get<std::uint64_t>();
            ++tracedCalls;
        }
    }
    ASSERT_GT(tracedCalls, 0u) << "no paint by 0.15 s";

    const std::string table = readText(dir + "/profile.txt");
    const auto rows = functionRows(table);
    // These two stop the test when a row is absent, because the at() calls below would throw. The
    // whole table is printed to show what was there instead.
    ASSERT_TRUE(rows.contains("CanvasMsgProc")) << table;
    ASSERT_TRUE(rows.contains("GrStringDraw")) << table;
    EXPECT_EQ(rows.at("CanvasMsgProc").inclusive, traced);
    EXPECT_EQ(rows.at("CanvasMsgProc").calls, tracedCalls);

    // GrStringDraw is called by the image itself: its figures come from the folded stacks,
    // each of which must sit inside a CanvasMsgProc call the trace counted.
    std::uint64_t underCanvas = 0;
    std::uint64_t withString = 0;
    std::uint64_t folded = 0;
    for (const auto& line : lines(readText(dir + "/profile.txt.folded"))) {
        // A folded line is the stack, its frames joined by semicolons, then a space and a count.
        // The last space is the separator, so spaces within frame names do no harm:
        // "CanvasMsgProc;GrStringDraw 120" splits into the two frames and 120.
        const auto space = line.rfind(' ');
        const std::string frames = line.substr(0, space);
        const std::uint64_t count = std::stoull(line.substr(space + 1));
        folded += count;
        // There is no semicolon in this prefix, so the line where CanvasMsgProc is the only frame,
        // its own instructions, is counted as well.
        if (frames.starts_with("CanvasMsgProc")) {
            underCanvas += count;
        }
        if (frames.find(";GrStringDraw") != std::string::npos) {
            EXPECT_TRUE(frames.starts_with("CanvasMsgProc;")) << frames;
            // A line is added once even if the function stands in its stack twice, so recursion
            // does not count the same instructions again.
            withString += count;
        }
    }
    EXPECT_EQ(underCanvas, traced);
    EXPECT_GT(withString, 0u);
    EXPECT_EQ(rows.at("GrStringDraw").inclusive, withString);

    const std::uint64_t total = summaryInstructions(r.out);
    ASSERT_GT(total, 0u) << r.out;
    // Self counts can be added up because an instruction belongs to one function's self count.
    // Inclusive counts overlap between caller and callee, and their sum would exceed the run.
    std::uint64_t self = 0;
    for (const auto& [name, row] : rows) {
        self += row.self;
    }
    EXPECT_EQ(self, total);
    EXPECT_EQ(folded, total);
    EXPECT_NE(table.find("guest profile: " + std::to_string(total) + " instructions"),
              std::string::npos);
}

TEST(ProfileRun, DashPrintsTheTableAfterTheSummary) {
    const auto r = runPanelsim({simtest::imagePath(), "--seconds", "0.5", "--profile", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto summary = r.out.find("summary:");
    const auto table = r.out.find("guest profile: ");
    // This must be an ASSERT: if the table were missing, its position would be npos, the largest
    // value, and the order check below would pass. A missing summary needs no check of its own,
    // since npos there makes the comparison fail.
    ASSERT_NE(table, std::string::npos) << r.out;
    EXPECT_LT(summary, table);
    EXPECT_NE(r.out.find("resident-firmware services:"), std::string::npos);
    EXPECT_NE(r.out.find(" to SysTickIntHandler, "), std::string::npos) << r.out;
}

// Hit counts by "file-name:record", e.g. "output_scan.cpp:DA:73", from a tracefile.
std::map<std::string, std::uint64_t> hits(const std::string& tracefile) {
    std::map<std::string, std::uint64_t> out;
    std::string file;
    for (const auto& line : lines(tracefile)) {
        if (line.starts_with("SF:")) {
            // Just the file name goes into the key, so the lookups do not depend on the directory
            // the sources were built in.
            file = std::filesystem::path(line.substr(3)).filename().string();
        } else if (line.starts_with("DA:") || line.starts_with("BRDA:")) {
            // The count is what follows the last comma. "DA:73,5" under ladder2c.cpp gives the key
            // "ladder2c.cpp:DA:73" with 5, and "BRDA:72,0,1,-" gives "ladder2c.cpp:BRDA:72,0,1"
            // with 0.
            const auto comma = line.rfind(',');
            const std::string count = line.substr(comma + 1);
            // A tracefile has "-" for a branch whose line was never reached. It counts as 0 here,
            // and stoull would throw on it.
            out[file + ":" + line.substr(0, comma)] = count == "-" ? 0 : std::stoull(count);
        }
    }
    return out;
}

// The number of the source line that holds the text (the first one), as a string.
std::string lineOf(const std::string& file, const std::string& text) {
    // Finding a line by its text lets the project sources gain or lose lines without a change to
    // the tests.
    const auto all = lines(readText(std::string(PANEL_SOURCE_DIR) + "/" + file));
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].find(text) != std::string::npos) {
            // Tracefiles number lines from 1, the vector from 0.
            return std::to_string(i + 1);
        }
    }
    ADD_FAILURE() << file << " has no line with " << text;
    // ADD_FAILURE does not stop the test, so the caller goes on with this value. It is still a
    // number that std::stoi accepts.
    return "0";
}

bool haveLcov() {
    // The shell's status is 0 only if lcov was found and ran; its output is thrown away.
    return std::system("lcov --version >/dev/null 2>&1") == 0;
}

TEST(CoverageRun, AFailingModuleRunsTheErrorPathAndMergedRunsHaveBoth) {
    if (!haveLcov()) {
        GTEST_SKIP() << "lcov is not installed (scripts/setup.sh)";
    }
    const std::string dir = simtest::scratchDirectory("coverage-module");
    const auto good =
        runPanelsim({simtest::imagePath(), "--seconds", "3", "--coverage", dir + "/good.info"});
    const auto bad = runPanelsim({simtest::imagePath(), "--seconds", "3", "--fault", "silence",
                                  "--coverage", dir + "/bad.info"});
    ASSERT_EQ(good.status, 0) << good.err;
    ASSERT_EQ(bad.status, 0) << bad.err;
    EXPECT_NE(good.out.find("coverage: lines "), std::string::npos) << good.out;

    const std::string merged = dir + "/merged.info";
    const std::string command = "lcov --quiet --rc lcov_branch_coverage=1 -a '" + dir +
                                "/good.info' -a '" + dir + "/bad.info' -o '" + merged + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const auto g = hits(readText(dir + "/good.info"));
    const auto b = hits(readText(dir + "/bad.info"));
    const auto m = hits(readText(merged));
    // The poll itself runs either way: its result is worked out without a branch.
    const std::string read = lineOf("project/frame0.cpp", "= vexa_ReadAIAll(");
    const std::string result = lineOf("project/frame0.cpp", "return result == 0 ? 1 : 0;");
    for (const auto* run : {&g, &b, &m}) {
        EXPECT_GT(run->at("frame0.cpp:DA:" + read), 0u);
        EXPECT_GT(run->at("frame0.cpp:DA:" + result), 0u);
    }
    // Only a failed read changes the error variable, whose display then runs.
    const std::string display = lineOf("runtime/output_scan.cpp", "var_display(variable);");
    const std::string errorPath = "output_scan.cpp:DA:" + display;
    EXPECT_EQ(g.at(errorPath), 0u);
    EXPECT_GT(b.at(errorPath), 0u);
    EXPECT_EQ(m.at(errorPath), b.at(errorPath));
    // The dirty check's branch, on the line before: one way of it is taken only when the
    // read fails; merged, the line has every way that either run took.
    const std::string check =
        "output_scan.cpp:BRDA:" + std::to_string(std::stoi(display) - 1) + ",";
    int onlyFailing = 0;
    int goodWays = 0;
    int mergedWays = 0;
    for (const auto& [key, count] : m) {
        if (key.starts_with(check)) {
            const bool inGood = g.contains(key) && g.at(key) > 0;
            const bool inBad = b.contains(key) && b.at(key) > 0;
            EXPECT_EQ(count > 0, inGood || inBad) << key;
            onlyFailing += inBad && !inGood ? 1 : 0;
            goodWays += inGood ? 1 : 0;
            mergedWays += count > 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(onlyFailing, 1);
    EXPECT_EQ(mergedWays, goodWays + 1);
    // The merged file renders.
    const std::string html =
        "genhtml --quiet --branch-coverage -o '" + dir + "/html' '" + merged + "' >/dev/null";
    ASSERT_EQ(std::system(html.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/html/index.html"));
    std::filesystem::remove_all(dir);
}

// The link drops what no image code uses (--gc-sections), and the debug information keeps it at
// address 0: such a function is no part of the image and counts neither as a function nor by its
// lines. canvas.cpp, which the image links, holds one: CanvasPaint, for widget kinds built on the
// canvas, which this project has none of.
TEST(CoverageRun, CountsOnlyWhatTheLinkKept) {
    const std::string dir = simtest::scratchDirectory("coverage-kept");
    const auto run =
        runPanelsim({simtest::imagePath(), "--seconds", "1", "--coverage", dir + "/run.info"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string tracefile = readText(dir + "/run.info");
    EXPECT_EQ(tracefile.find(",CanvasPaint\n"), std::string::npos);
    EXPECT_NE(tracefile.find(",CanvasMsgProc\n"), std::string::npos);
    const std::string paint = lineOf("widgets/canvas.cpp", "extern \"C\" void CanvasPaint(");
    EXPECT_EQ(hits(tracefile).count("canvas.cpp:DA:" + std::to_string(std::stoi(paint) + 1)), 0u);
    std::filesystem::remove_all(dir);
}

} // namespace
