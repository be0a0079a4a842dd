// The Thumb-2 load- and store-exclusive instructions (word, byte, halfword), found in code.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace panelsim {

struct ExclusiveInstruction {
    std::uint32_t address;
    bool store;
    unsigned statusRegister; // stores only: the register that gets 0 (stored) or 1 (failed)
};

// Decodes the 32-bit instruction made of the two halfwords, if it is an exclusive access.
constexpr bool decodeExclusive(std::uint16_t hw1, std::uint16_t hw2, ExclusiveInstruction& out) {
    const unsigned op = hw1 & 0xFFF0u;
    if (op == 0xE850u && (hw2 & 0x0F00u) == 0x0F00u) { // LDREX
        out.store = false;
        return true;
    }
    if (op == 0xE8D0u && ((hw2 & 0x0FFFu) == 0x0F4Fu || (hw2 & 0x0FFFu) == 0x0F5Fu)) {
        out.store = false; // LDREXB, LDREXH
        return true;
    }
    if (op == 0xE840u) { // STREX
        out.store = true;
        out.statusRegister = (hw2 >> 8) & 0xFu;
        return true;
    }
    if (op == 0xE8C0u && ((hw2 & 0x0FF0u) == 0x0F40u || (hw2 & 0x0FF0u) == 0x0F50u)) {
        out.store = true; // STREXB, STREXH
        out.statusRegister = hw2 & 0xFu;
        return true;
    }
    return false;
}

// Every halfword position is tried, so data or the second half of another instruction may
// match too; that costs nothing, since only an instruction that starts there ever runs there.
inline std::vector<ExclusiveInstruction> findExclusives(std::span<const std::uint8_t> code,
                                                        std::uint32_t base) {
    std::vector<ExclusiveInstruction> found;
    for (std::size_t i = 0; i + 3 < code.size(); i += 2) {
        const auto hw1 = static_cast<std::uint16_t>(code[i] | code[i + 1] << 8);
        const auto hw2 = static_cast<std::uint16_t>(code[i + 2] | code[i + 3] << 8);
        ExclusiveInstruction e{static_cast<std::uint32_t>(base + i), false, 0};
        if (decodeExclusive(hw1, hw2, e)) {
            found.push_back(e);
        }
    }
    return found;
}

} // namespace panelsim
