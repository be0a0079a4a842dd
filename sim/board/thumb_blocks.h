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

// Whether the instruction a block ends with may leave Thumb state for the next block: false
// only for the branches that cannot (b, b<c>, cbz, cbnz, bl, b.w, b<c>.w). bx, blx, a load or
// pop of the PC, and any instruction the engine ended a block on for another reason, may.
constexpr bool mayLeaveThumb(std::span<const std::uint8_t> code) {
    std::size_t at = 0;
    std::size_t last = code.size();
    while (at + 1 < code.size()) {
        last = at;
        const auto hw = static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
        at += isWideThumbHalfword(hw) ? 4 : 2;
    }
    if (last + 1 >= code.size()) {
        return true;
    }
    const auto first = static_cast<std::uint16_t>(code[last] | code[last + 1] << 8);
    if (!isWideThumbHalfword(first)) {
        const bool branch = (first & 0xF800u) == 0xE000u;                                    // b
        const bool conditional = (first & 0xF000u) == 0xD000u && (first >> 8 & 0xFu) < 0xEu; // b<c>
        const bool compare = (first & 0xF500u) == 0xB100u; // cbz, cbnz
        return !(branch || conditional || compare);
    }
    if (last + 3 >= code.size() || (first & 0xF800u) != 0xF000u) {
        return true;
    }
    const auto second = static_cast<std::uint16_t>(code[last + 2] | code[last + 3] << 8);
    const bool call = (second & 0xD000u) == 0xD000u;   // bl (blx with an immediate may)
    const bool branch = (second & 0xD000u) == 0x9000u; // b.w
    const bool conditional = (second & 0xD000u) == 0x8000u && (first >> 6 & 0xFu) < 0xEu;
    return !(call || branch || conditional);
}

// What the clock and the state check need of a translated block, worked out once from its code.
struct ThumbBlock {
    std::uint32_t instructions = 0;
    bool mayLeaveThumb = true;
    bool counted = true; // false for a block of the board's own that the clock leaves out
};
static_assert(sizeof(ThumbBlock) == 8);

constexpr ThumbBlock decodeThumbBlock(std::span<const std::uint8_t> code) {
    return {countThumbInstructions(code), mayLeaveThumb(code)};
}

// Direct-mapped: a miss only costs one more decode, and what a block is found to be never
// depends on what the cache holds, so the clock stays deterministic.
class ThumbBlockCache {
  public:
    // Returns the cached block, or nullptr when the block is not held.
    const ThumbBlock* find(std::uint32_t address, std::uint32_t size) const {
        const Entry& e = entries_[slot(address)];
        return e.address == address && e.size == size ? &e.block : nullptr;
    }
    const ThumbBlock& store(std::uint32_t address, std::uint32_t size, ThumbBlock block) {
        Entry& e = entries_[slot(address)];
        e = {address, size, block};
        return e.block;
    }

  private:
    // An empty slot has size 0, which no block the engine runs has.
    struct Entry {
        std::uint32_t address;
        std::uint32_t size;
        ThumbBlock block;
    };
    static_assert(sizeof(Entry) == 16, "a slot per 16 bytes keeps the look-up a shift");
    static constexpr std::size_t kSlots = 4096;
    static std::size_t slot(std::uint32_t address) { return (address >> 1) % kSlots; }
    std::array<Entry, kSlots> entries_{};
};

} // namespace panelsim
