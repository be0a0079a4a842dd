// The emulated board's address map. Page 0 stays unmapped so that null-pointer accesses fault.
#pragma once

#include <cstdint>

#include "sim/board/guest.h"

namespace panelsim::memory_map {

inline constexpr std::uint32_t kPageSize = 0x1000;

// Platform memory: the service-table pointer word, tables, driver records, buffers.
inline constexpr GuestAddress kPlatformBase = 0x00001000;
inline constexpr GuestAddress kPlatformEnd = 0x000FF000;
inline constexpr GuestAddress kServiceTablePointer = 0x0000182C;
// ServiceHost::allocate hands out memory from here on (above the pointer word).
inline constexpr GuestAddress kPlatformHeapBase = 0x00002000;

// One unmapped page lies between platform memory and the return trampoline: with a mapped
// region right below the exit address, the engine translates the block there anew on every
// start (memory grows with each start until its translation cache fills).
// Served code: the return trampoline first, then one 2-byte Thumb entry per served service.
inline constexpr GuestAddress kServedBase = 0x00100000;
inline constexpr GuestAddress kServedEnd = 0x00110000;
inline constexpr GuestAddress kReturnTrampoline = kServedBase;
inline constexpr GuestAddress kFirstServedEntry = kServedBase + 2;
// Where every run ends, in a page of its own above an unmapped one (for the reason above):
// the trampoline's code hook sends a returning call there, or on to the next idle tick, so
// the trampoline itself is never the engine's exit.
inline constexpr GuestAddress kRunExit = 0x00120000;
inline constexpr GuestAddress kRunExitEnd = kRunExit + kPageSize;

// The platform's own stack: guest calls made from the host start at its top.
inline constexpr GuestAddress kPlatformStackBase = 0x00200000;
inline constexpr GuestAddress kPlatformStackEnd = 0x00210000;

// Windows the image's regions must fit; each region is mapped only as large as the ELF needs.
inline constexpr GuestAddress kCodeBase = 0x60000000;
inline constexpr GuestAddress kCodeLimit = 0x60800000;
inline constexpr GuestAddress kDataBase = 0x60800000;
inline constexpr GuestAddress kDataLimit = 0x61000000;

constexpr std::uint64_t roundUpToPage(std::uint64_t value) {
    return (value + kPageSize - 1) / kPageSize * kPageSize;
}

} // namespace panelsim::memory_map
