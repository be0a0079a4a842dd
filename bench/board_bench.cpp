// Figures for the board's costs, printed, never asserted: guest instructions per wall second,
// the wall cost of a guest call, a served call, a nested call and a tick, and whether engine
// starts reuse their translations.
//   board_bench [image.elf]   (default: the board test image)
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "sim/board/board.h"

using namespace panelsim;

namespace {

double secondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::unique_ptr<Board> freshBoard(const std::string& path) {
    auto board = Board::fromElf(path);
    board->setTickPeriod(0);
    board->runReset();
    return board;
}

} // namespace

int main(int argc, char** argv) {
    const std::string path =
        argc > 1 ? argv[1] : std::string(BOARD_TEST_IMAGES) + "/board_test.elf";
    constexpr std::uint32_t kTurns = 20'000'000;
    constexpr int kCalls = 100'000;

    for (std::uint32_t period : {0u, 10000u, 100u}) {
        auto board = freshBoard(path);
        board->setTickPeriod(period);
        const std::uint64_t before = board->instructions();
        const double s = secondsOf([&] { board->call(board->symbol("spin"), {kTurns}); });
        const double n = static_cast<double>(board->instructions() - before);
        std::printf("board: ALU loop, ticks every %6u us    %8.1f M instructions per wall second\n",
                    period, n / s / 1e6);
    }
    {
        // A tick pending through a masked loop: PRIMASK is read at every block (two
        // instructions each), the most the mask check ever costs.
        for (std::uint32_t period : {0u, 1u}) {
            auto board = freshBoard(path);
            board->setTickPeriod(period);
            const std::uint64_t before = board->instructions();
            const double s =
                secondsOf([&] { board->call(board->symbol("masked_spin"), {kTurns / 4}); });
            const double n = static_cast<double>(board->instructions() - before);
            std::printf("board: masked loop, %s   %8.2f ns wall per block\n",
                        period == 0 ? "no tick pending         " : "a tick pending (PRIMASK)",
                        s / (n / 2) * 1e9);
        }
    }
    {
        auto board = freshBoard(path);
        const GuestAddress add6 = board->symbol("add6");
        const double s = secondsOf([&] {
            for (int i = 0; i < kCalls; ++i) {
                board->call(add6, {1, 2, 3, 4, 5, 6});
            }
        });
        std::printf("board: guest call (6 arguments)          %8.2f us wall each\n",
                    s / kCalls * 1e6);
    }
    {
        auto board = freshBoard(path);
        const GuestAddress noop = board->serve("noop", [](ServiceCall&) { return 0u; });
        const GuestAddress callEntry = board->symbol("call_entry");
        const double s = secondsOf([&] {
            for (int i = 0; i < kCalls; ++i) {
                board->call(callEntry, {noop, 0});
            }
        });
        std::printf("board: guest call that makes one service %8.2f us wall each\n",
                    s / kCalls * 1e6);
    }
    {
        auto board = freshBoard(path);
        const GuestAddress add6 = board->symbol("add6");
        const GuestAddress nested = board->serve("nested", [&](ServiceCall&) {
            return board->call(add6, {1, 2, 3, 4, 5, 6});
        });
        const GuestAddress callEntry = board->symbol("call_entry");
        const double s = secondsOf([&] {
            for (int i = 0; i < kCalls; ++i) {
                board->call(callEntry, {nested, 0});
            }
        });
        std::printf("board: ... whose service nests a call    %8.2f us wall each\n",
                    s / kCalls * 1e6);
    }
    {
        auto board = freshBoard(path);
        board->setTickPeriod(1000);
        const std::uint64_t start = board->clock().microseconds();
        const double s =
            secondsOf([&] { board->advanceIdleTo(start + std::uint64_t{kCalls} * 1000); });
        std::printf("board: tick delivered by the idle skip   %8.2f us wall each (%llu ticks)\n",
                    s / static_cast<double>(board->ticksDelivered()) * 1e6,
                    static_cast<unsigned long long>(board->ticksDelivered()));
        std::printf("board: peak platform stack use           %8u bytes\n",
                    board->stats().peakStackBytes);
    }
    {
        auto board = freshBoard(path);
        board->setTickPeriod(1000);
        const std::uint64_t start = board->clock().microseconds();
        const double s = secondsOf([&] { board->runIdleTo(start + std::uint64_t{kCalls} * 1000); });
        std::printf("board: idle tick run back to back        %8.2f us wall each (%llu ticks)\n",
                    s / static_cast<double>(board->ticksDelivered()) * 1e6,
                    static_cast<unsigned long long>(board->ticksDelivered()));
    }
    {
        // New links between translated blocks come with new translations: after the first
        // calls, none should appear however many calls follow.
        auto board = freshBoard(path);
        const GuestAddress noop = board->serve("noop", [](ServiceCall&) { return 0u; });
        const GuestAddress callEntry = board->symbol("call_entry");
        for (int i = 0; i < 10; ++i) {
            board->call(callEntry, {noop, 0});
        }
        const std::uint64_t before = board->stats().blockLinksMade;
        for (int i = 0; i < kCalls; ++i) {
            board->call(callEntry, {noop, 0});
        }
        std::printf("board: new block links per engine start  %8.4f (goal: 0)\n",
                    static_cast<double>(board->stats().blockLinksMade - before) / (2.0 * kCalls));
    }
    return 0;
}
