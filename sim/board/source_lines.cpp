#include "sim/board/source_lines.h"

#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

namespace panelsim {

struct SourceLines::State {
    int fd = -1;
    Dwarf* dwarf = nullptr;
    ~State() {
        if (dwarf != nullptr) {
            dwarf_end(dwarf);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

SourceLines::SourceLines() = default;
SourceLines::~SourceLines() = default;
SourceLines::SourceLines(SourceLines&&) noexcept = default;
SourceLines& SourceLines::operator=(SourceLines&&) noexcept = default;

SourceLines SourceLines::read(const std::string& elfPath) {
    SourceLines lines;
    auto state = std::make_unique<State>();
    state->fd = ::open(elfPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (state->fd < 0) {
        return lines;
    }
    state->dwarf = dwarf_begin(state->fd, DWARF_C_READ);
    if (state->dwarf == nullptr) {
        return lines;
    }
    lines.state_ = std::move(state);
    return lines;
}

std::string SourceLines::describe(GuestAddress address) const {
    if (!state_) {
        return {};
    }
    Dwarf_Die unit;
    if (dwarf_addrdie(state_->dwarf, address, &unit) == nullptr) {
        return {};
    }
    Dwarf_Line* line = dwarf_getsrc_die(&unit, address);
    if (line == nullptr) {
        return {};
    }
    int number = 0;
    const char* file = dwarf_linesrc(line, nullptr, nullptr);
    if (file == nullptr || dwarf_lineno(line, &number) != 0 || number <= 0) {
        return {};
    }
    return std::string(file) + ":" + std::to_string(number);
}

} // namespace panelsim
