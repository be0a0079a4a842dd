// What every front end accepts of a run: its SysTick period and its length.
#pragma once

#include <cstdint>

namespace panelsim {

// The SysTick periods a run may have, in microseconds.
inline constexpr std::uint32_t kMinTickMicroseconds = 100;
inline constexpr std::uint32_t kMaxTickMicroseconds = 10'000'000;
// The longest run, 1e9 s: far beyond any use, and safely inside 64-bit microseconds.
inline constexpr std::uint64_t kLongestRunMicroseconds = 1'000'000'000ULL * 1'000'000ULL;

} // namespace panelsim
