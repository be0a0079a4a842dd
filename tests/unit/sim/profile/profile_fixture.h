// A board loaded with the profile test image, ticks off until a test sets them.
#pragma once

#include <memory>

#include "sim/board/board.h"

namespace profile_test {

inline std::unique_ptr<panelsim::Board> loadedBoard() {
    auto board = panelsim::Board::fromElf(PROFILE_TEST_IMAGE);
    board->setTickPeriod(0);
    board->setInstructionLimit(10'000'000);
    return board;
}

} // namespace profile_test
