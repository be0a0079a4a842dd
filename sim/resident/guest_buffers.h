// The image's buffers as the served calls take them: every byte of a text or buffer the guest
// names must lie in its memory (and, for what a call writes, in writable memory), checked
// before the call does anything; otherwise GuestFault, which ends the run with a fault
// report. Checked a piece at a time, so that a wild length costs no more host memory than the
// guest has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/board/guest.h"

namespace panelsim {

// The bytes at [address, address + length).
std::string readGuestBytes(Guest& guest, GuestAddress address, std::uint32_t length);
// GuestFault unless [address, address + length) can be written; writes nothing new.
void checkGuestWritable(Guest& guest, GuestAddress address, std::uint32_t length);
// A NUL-ended text of at most `most` bytes; none when no NUL comes within them (the bytes
// read up to there must lie in memory all the same).
std::optional<std::string> readGuestText(Guest& guest, GuestAddress address, std::size_t most);
// Writes bytes, then a NUL when `nul`.
void writeGuest(Guest& guest, GuestAddress address, std::string_view bytes, bool nul = false);

} // namespace panelsim
