// Helpers shared by the board tests: the test images and a board loaded with one.
#pragma once

#include <memory>
#include <string>

#include "sim/board/board.h"

namespace board_test {

inline std::string imagePath(const std::string& name) {
    return std::string(BOARD_TEST_IMAGES) + "/" + name + ".elf";
}

inline std::unique_ptr<panelsim::Board> loadedBoard(const std::string& name = "board_test") {
    auto board = panelsim::Board::fromElf(imagePath(name));
    board->setTickPeriod(0);                // tests that want ticks switch them on themselves
    board->setInstructionLimit(50'000'000); // a test that goes wrong fails fast
    return board;
}

} // namespace board_test
