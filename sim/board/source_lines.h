// Source lines of the image from its DWARF (libdw): which file and line an address was
// compiled from, for fault reports; every row of the line tables and every function compiled
// out of line, for coverage. An image without debug information simply has no lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/board/guest.h"

namespace panelsim {

// The code in [begin, end) was compiled from file:line. A row of no length (begin == end)
// marks a statement whose code is that of the next row, a call inlined from elsewhere, say.
struct LineRow {
    GuestAddress begin = 0;
    GuestAddress end = 0;
    std::string file;
    int line = 0;
};

// A function with code of its own: [begin, end), declared at file:line; name is the linkage
// name where there is one.
struct SourceFunction {
    std::string name;
    GuestAddress begin = 0;
    GuestAddress end = 0;
    std::string file;
    int line = 0;
};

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
    // Every row of every line table with a line, by address.
    std::vector<LineRow> rows() const;
    // By address.
    std::vector<SourceFunction> functions() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace panelsim
