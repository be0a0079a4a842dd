// Instruction counts of translated Thumb-2 blocks, decoded once per block and cached.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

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

class ThumbBlockCache {
  public:
    // Returns the cached count, or nullptr when the block has not been seen.
    const std::uint32_t* find(std::uint32_t address, std::uint32_t size) const {
        const auto it = counts_.find(key(address, size));
        return it == counts_.end() ? nullptr : &it->second;
    }
    void store(std::uint32_t address, std::uint32_t size, std::uint32_t count) {
        counts_[key(address, size)] = count;
    }
    std::size_t size() const { return counts_.size(); }

  private:
    static std::uint64_t key(std::uint32_t address, std::uint32_t size) {
        return std::uint64_t{size} << 32 | address;
    }
    std::unordered_map<std::uint64_t, std::uint32_t> counts_;
};

} // namespace panelsim
