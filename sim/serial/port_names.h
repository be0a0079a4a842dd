// The panel's serial ports by name: COM1 to COM4.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace panelsim {

inline constexpr std::size_t kPortCount = 4;

// "COM1" … "COM4" for 0 … 3.
inline std::string portName(std::size_t index) {
    return "COM" + std::to_string(index + 1);
}

// 0 … 3 for "COM1" … "COM4" (either case), else none.
inline std::optional<std::size_t> portIndex(std::string_view name) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    if (name.size() != 4 || upper(name[0]) != 'C' || upper(name[1]) != 'O' ||
        upper(name[2]) != 'M' || name[3] < '1' || name[3] > '0' + static_cast<int>(kPortCount)) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(name[3] - '1');
}

} // namespace panelsim
