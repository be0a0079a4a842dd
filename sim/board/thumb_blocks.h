// Instruction counts of translated Thumb-2 blocks, decoded once and cached.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace panelsim {

// A first halfword whose top five bits are 0b11101, 0b11110 or 0b11111 starts a 32-bit
// instruction; every other halfword is a 16-bit instruction.
constexpr bool isWideThumbHalfword(std::uint16_t first) {
    return (first >> 11) >= 0b11101;
}

constexpr std::uint32_t countThumbInstructions(std::span<const std::uint8_t> code) {
    std::uint32_t count = 0;
    std::size_t i = 0;
    while (i + 1 < code.size()) {
        const auto hw = static_cast<std::uint16_t>(code[i] | code[i + 1] << 8);
        i += isWideThumbHalfword(hw) ? 4 : 2;
        ++count;
    }
    return count;
}

// Direct-mapped: a miss only costs one more decode, and the counts never depend on what the
// cache holds, so the clock stays deterministic.
class ThumbBlockCache {
  public:
    // Returns the cached count, or nullptr when the block is not held.
    const std::uint32_t* find(std::uint32_t address, std::uint32_t size) const {
        const Entry& e = entries_[slot(address)];
        return e.valid && e.address == address && e.size == size ? &e.count : nullptr;
    }
    void store(std::uint32_t address, std::uint32_t size, std::uint32_t count) {
        entries_[slot(address)] = {address, size, count, true};
    }

  private:
    struct Entry {
        std::uint32_t address;
        std::uint32_t size;
        std::uint32_t count;
        bool valid;
    };
    static constexpr std::size_t kSlots = 4096;
    static std::size_t slot(std::uint32_t address) { return (address >> 1) % kSlots; }
    std::array<Entry, kSlots> entries_{};
};

} // namespace panelsim
