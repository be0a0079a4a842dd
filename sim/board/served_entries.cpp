#include "sim/board/served_entries.h"

#include <cstdint>
#include <stdexcept>

namespace panelsim {

namespace mm = memory_map;

GuestAddress ServedEntries::add(std::string name, ServiceHandler handler, bool leaf) {
    if (next_ + 2 > mm::kServedEnd) {
        throw std::length_error("no room for another served entry (" + name + ")");
    }
    const GuestAddress address = next_;
    next_ += 2;
    entries_.push_back({std::move(name), std::move(handler), leaf});
    return address;
}

ServedEntries::Entry* ServedEntries::find(GuestAddress address) {
    const std::size_t index = (address - mm::kFirstServedEntry) / 2;
    if (address < mm::kFirstServedEntry || address % 2 != 0 || index >= entries_.size()) {
        return nullptr;
    }
    return &entries_[index];
}

std::string ServedEntries::describe(GuestAddress address) const {
    if (address == mm::kReturnTrampoline) {
        return "return trampoline";
    }
    const std::size_t index = (address - mm::kFirstServedEntry) / 2;
    if (address >= mm::kFirstServedEntry && index < entries_.size()) {
        return "service " + entries_[index].name;
    }
    return "served range " + hex32(address);
}

GuestAddress ServedEntries::allocate(std::size_t bytes, std::size_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        throw std::invalid_argument("allocation alignment must be a power of two");
    }
    const std::uint64_t start = (std::uint64_t{nextAllocation_} + alignment - 1) & ~(alignment - 1);
    if (start + bytes > mm::kPlatformEnd) {
        throw std::length_error("platform memory exhausted: " + std::to_string(bytes) +
                                " bytes wanted");
    }
    nextAllocation_ = static_cast<GuestAddress>(start + bytes);
    return static_cast<GuestAddress>(start);
}

} // namespace panelsim
