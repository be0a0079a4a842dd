// The documents a debugger reads to know the panel: its registers (the M-profile core and
// system registers, numbered as the session's register file) and its memory map.
#pragma once

#include <string>
#include <vector>

#include "sim/board/guest_memory.h"

namespace panelsim::gdb {

std::string targetDescriptionXml();
// Regions the guest may not write to (code, served entries) are shown as read-only.
std::string memoryMapXml(const std::vector<GuestMemory::Region>& regions);

} // namespace panelsim::gdb
