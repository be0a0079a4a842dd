// How a block of Thumb-2 code ends, from its last instruction: with a call that sets LR, with
// a conditional branch (and where each outcome goes), or otherwise.
#pragma once

#include <cstdint>
#include <span>

#include "sim/board/guest.h"
#include "sim/board/thumb_blocks.h"

namespace panelsim {

struct BlockExit {
    enum class Kind { Other, Call, ConditionalBranch };
    Kind kind = Kind::Other;
    GuestAddress last = 0;        // the last instruction
    GuestAddress taken = 0;       // a conditional branch's target
    GuestAddress fallthrough = 0; // the address after the block
};

namespace block_exit_detail {

constexpr std::int32_t signExtend(std::uint32_t value, int bits) {
    const std::uint32_t sign = 1u << (bits - 1);
    return static_cast<std::int32_t>((value ^ sign) - sign);
}

} // namespace block_exit_detail

// code holds the block's bytes, which start at address.
constexpr BlockExit classifyBlockExit(GuestAddress address, std::span<const std::uint8_t> code) {
    using block_exit_detail::signExtend;
    BlockExit exit;
    exit.fallthrough = address + static_cast<GuestAddress>(code.size());
    std::size_t at = 0;
    std::size_t last = code.size();
    while (at + 1 < code.size()) {
        last = at;
        const auto hw = static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
        at += isWideThumbHalfword(hw) ? 4 : 2;
    }
    if (last + 1 >= code.size()) {
        return exit;
    }
    exit.last = address + static_cast<GuestAddress>(last);
    const GuestAddress pc = exit.last + 4; // what the branch offsets count from
    const auto first = static_cast<std::uint16_t>(code[last] | code[last + 1] << 8);
    if (!isWideThumbHalfword(first)) {
        if ((first & 0xFF87u) == 0x4780u) { // blx rM
            exit.kind = BlockExit::Kind::Call;
        } else if ((first & 0xF000u) == 0xD000u && ((first >> 8) & 0xFu) < 0xEu) { // b<c>
            exit.kind = BlockExit::Kind::ConditionalBranch;
            exit.taken = pc + static_cast<GuestAddress>(signExtend((first & 0xFFu) << 1, 9));
        } else if ((first & 0xF500u) == 0xB100u) { // cbz, cbnz
            exit.kind = BlockExit::Kind::ConditionalBranch;
            exit.taken = pc + (((first >> 9) & 1u) << 6 | ((first >> 3) & 0x1Fu) << 1);
        }
        return exit;
    }
    if (last + 3 >= code.size()) {
        return exit;
    }
    const auto second = static_cast<std::uint16_t>(code[last + 2] | code[last + 3] << 8);
    if ((first & 0xF800u) != 0xF000u) {
        return exit;
    }
    if ((second & 0xD000u) == 0xD000u) { // bl
        exit.kind = BlockExit::Kind::Call;
    } else if ((second & 0xD000u) == 0x8000u && ((first >> 6) & 0xFu) < 0xEu) { // b<c>.w
        const std::uint32_t s = (first >> 10) & 1u;
        const std::uint32_t j1 = (second >> 13) & 1u;
        const std::uint32_t j2 = (second >> 11) & 1u;
        const std::uint32_t offset =
            s << 20 | j2 << 19 | j1 << 18 | (first & 0x3Fu) << 12 | (second & 0x7FFu) << 1;
        exit.kind = BlockExit::Kind::ConditionalBranch;
        exit.taken = pc + static_cast<GuestAddress>(signExtend(offset, 21));
    }
    return exit;
}

} // namespace panelsim
