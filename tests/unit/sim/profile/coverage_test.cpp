#include <gtest/gtest.h>

#include <sstream>

#include "sim/profile/coverage_recorder.h"
#include "sim/profile/lcov_tracefile.h"
#include "tests/unit/sim/profile/profile_fixture.h"

namespace panelsim {
namespace {

TEST(CoverageRecorder, CountsBothWaysOfAConditionalBranch) {
    auto board = profile_test::loadedBoard();
    CoverageRecorder recorder(*board);
    board->setBlockObserver(&recorder);
    const GuestAddress choose = board->symbol("choose");
    for (std::uint32_t x : {0u, 1u, 0u}) {
        board->call(choose, {x});
    }
    board->setBlockObserver(nullptr);
    const auto blocks = recorder.blocks();
    const auto branch = std::find_if(blocks.begin(), blocks.end(), [&](const ExecutedBlock& b) {
        return b.address == (choose & ~1u);
    });
    ASSERT_NE(branch, blocks.end());
    EXPECT_EQ(branch->exit.kind, BlockExit::Kind::ConditionalBranch);
    EXPECT_EQ(branch->count, 3u);
    EXPECT_EQ(branch->taken, 2u);
    EXPECT_EQ(branch->notTaken, 1u);
}

TEST(LcovTracefile, LinesFunctionsAndBranchesFromTheBlocks) {
    // f: line 10 at 0x100..0x104, line 11 at 0x104..0x108 and again at 0x10C..0x110 (its
    // branch is at 0x10E), line 12 at 0x108..0x10C, line 30 a row of no length at 0x104 (a
    // call inlined there); g at 0x200 (with line 21 of no length) never ran.
    const std::vector<LineRow> rows = {
        {0x100, 0x104, "/src/a.cpp", 10}, {0x104, 0x104, "/src/a.cpp", 30},
        {0x104, 0x108, "/src/a.cpp", 11}, {0x108, 0x10C, "/src/a.cpp", 12},
        {0x10C, 0x110, "/src/a.cpp", 11}, {0x200, 0x200, "/src/a.cpp", 21},
        {0x200, 0x204, "/src/a.cpp", 20},
    };
    const std::vector<SourceFunction> functions = {
        {"f", 0x100, 0x110, "/src/a.cpp", 9},
        {"g", 0x200, 0x204, "/src/a.cpp", 19},
        {"f", 0x300, 0x304, "/src/a.cpp", 9}, // a second copy of f: counted as one
    };
    ExecutedBlock whole{0x100, 0x10, 5, {}, 0, 0};
    whole.exit = {BlockExit::Kind::ConditionalBranch, 0x10E, 0x100, 0x110};
    whole.taken = 4;
    whole.notTaken = 1;
    const ExecutedBlock tail{0x108, 0x8, 2, {}, 0, 0};

    std::ostringstream out;
    const CoverageSummary s = writeLcovTracefile({whole, tail}, rows, functions, out);
    const std::string text = out.str();
    const std::string expected = "TN:\nSF:/src/a.cpp\n"
                                 "FN:9,f\nFN:19,g\nFNDA:5,f\nFNDA:0,g\nFNF:2\nFNH:1\n"
                                 "BRDA:11,5,0,4\nBRDA:11,5,1,1\nBRF:2\nBRH:2\n"
                                 "DA:10,5\nDA:11,7\nDA:12,7\nDA:20,0\nDA:21,0\nDA:30,5\n"
                                 "LF:6\nLH:4\n"
                                 "end_of_record\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(s.text(), "coverage: lines 4 of 6 (66.7%), functions 1 of 2 (50.0%)");
}

} // namespace
} // namespace panelsim
