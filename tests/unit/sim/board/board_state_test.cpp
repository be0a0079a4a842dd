// The board's part of a saved state: one kept in memory shares with the one before what has
// not changed, and still holds a plain state's very bytes, whoever wrote memory in between:
// the guest (into guarded platform memory too, across a page's end), the host, a restore.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "sim/base/state_stream.h"

using namespace panelsim;
using board_test::loadedBoard;

namespace {

std::vector<std::uint8_t> plain(Board& board) {
    StateWriter w;
    board.saveState(w);
    return w.take();
}

void keep(Board& board, SavedState& state) {
    StateWriter w(std::move(state));
    board.saveState(w);
    state = w.takeSaved();
}

constexpr GuestAddress kPlatformPage = memory_map::kPlatformEnd - 8 * memory_map::kPageSize;

} // namespace

TEST(BoardState, AKeptStateHoldsWhatWasWrittenSinceTheOneBefore) {
    auto board = loadedBoard();
    board->runReset();
    const GuestAddress store = board->symbol("store_word");
    SavedState kept;
    keep(*board, kept);
    ASSERT_EQ(kept.flat(), plain(*board));

    struct Write {
        const char* what;
        std::function<void()> write;
    };
    const std::vector<Write> writes = {
        {"nothing", [] {}},
        {"the guest, into platform memory",
         [&] {
             board->call(store, {kPlatformPage, 7});
         }},
        {"the guest, into the same page again",
         [&] {
             board->call(store, {kPlatformPage + 8, 8});
         }},
        {"the guest, across the end of a page",
         [&] {
             board->call(store, {kPlatformPage + 2 * memory_map::kPageSize - 2, 0x11223344});
         }},
        {"the guest, into its own data",
         [&] {
             board->call(store, {board->symbol("tick_work"), 9});
         }},
        {"the host, into platform memory",
         [&] { board->write32(kPlatformPage + 3 * memory_map::kPageSize, 10); }},
        {"the host, zeros over bytes", [&] { board->write32(kPlatformPage, 0); }},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.what);
        w.write();
        keep(*board, kept);
        EXPECT_EQ(kept.flat(), plain(*board));
        EXPECT_LT(kept.ownBytes(), 4096u) << "the pages are shared, not copied";
    }
    // The store guard never turns a store the guest may make into a fault, nor one it may
    // not into a store.
    EXPECT_EQ(board->read32(kPlatformPage + 8), 8u);
    EXPECT_THROW(board->call(board->symbol("write_code"), {}), GuestCrash);
}

TEST(BoardState, AStateRestoredIntoAFreshBoardIsKeptWhole) {
    auto board = loadedBoard();
    board->runReset();
    board->call(board->symbol("store_word"), {kPlatformPage, 0x5A5A5A5A});
    SavedState kept;
    keep(*board, kept);
    const auto state = kept.flat();

    auto fresh = loadedBoard();
    StateReader r(state);
    fresh->restoreState(r);
    SavedState again;
    keep(*fresh, again);
    EXPECT_EQ(again.flat(), state);
    fresh->call(fresh->symbol("store_word"), {kPlatformPage, 1});
    keep(*fresh, again);
    EXPECT_EQ(again.flat(), plain(*fresh));
}
