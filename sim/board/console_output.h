// What the image writes for a developer to read, as the board hands it on: text through the
// semihosting console, and writes to the trace unit's stimulus ports.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace panelsim {

struct ConsoleOutput {
    enum class Source { Semihosting, Itm };
    Source source = Source::Semihosting;
    // The semihosting handle (1 output, 2 errors) or the stimulus port (0 to 31).
    unsigned channel = 0;
    // A semihosting write's bytes, or a stimulus write's value as its bytes, low first.
    std::string_view bytes;
    // A stimulus write: its size in bytes (1, 2 or 4) and value.
    unsigned size = 0;
    std::uint32_t value = 0;
    std::uint64_t microseconds = 0;
};

using ConsoleListener = std::function<void(const ConsoleOutput&)>;

} // namespace panelsim
