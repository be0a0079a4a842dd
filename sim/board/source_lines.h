// Source lines of the image from its DWARF line tables (libdw): which file and line an
// address was compiled from, for fault reports. An image without debug information simply
// has no lines.
#pragma once

#include <memory>
#include <string>

#include "sim/board/guest.h"

namespace panelsim {

class SourceLines {
  public:
    SourceLines();
    ~SourceLines();
    SourceLines(SourceLines&&) noexcept;
    SourceLines& operator=(SourceLines&&) noexcept;

    // Reads the ELF's line tables; an unreadable file or one without them gives no lines.
    static SourceLines read(const std::string& elfPath);
    bool empty() const { return !state_; }
    // "file:line" of the address, or "" when no line covers it.
    std::string describe(GuestAddress address) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace panelsim
