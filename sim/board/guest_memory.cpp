#include "sim/board/guest_memory.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <stdexcept>

namespace panelsim {

namespace {

std::string describeAccess(const char* what, std::size_t length, GuestAddress address) {
    return std::string(what) + " of " + std::to_string(length) + " bytes at " + hex32(address);
}

} // namespace

void GuestMemory::map(std::string name, GuestAddress start, GuestAddress end,
                      std::uint32_t protection, bool hostWritable) {
    const uc_err err = uc_mem_map(engine_, start, end - start, protection);
    if (err != UC_ERR_OK) {
        throw std::runtime_error("cannot map " + name + ": " + uc_strerror(err));
    }
    regions_.push_back({std::move(name), start, end, hostWritable});
}

const GuestMemory::Region* GuestMemory::find(GuestAddress address, std::size_t length) const {
    for (const Region& r : regions_) {
        if (address >= r.start && address < r.end && length <= r.end - address) {
            return &r;
        }
    }
    return nullptr;
}

void GuestMemory::read(GuestAddress address, std::span<std::uint8_t> out) const {
    if (out.empty()) {
        return;
    }
    if (find(address, out.size()) == nullptr ||
        uc_mem_read(engine_, address, out.data(), out.size()) != UC_ERR_OK) {
        throw GuestFault(describeAccess("read", out.size(), address) + " outside mapped memory");
    }
}

void GuestMemory::write(GuestAddress address, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    const Region* r = find(address, bytes.size());
    if (r == nullptr) {
        throw GuestFault(describeAccess("write", bytes.size(), address) + " outside mapped memory");
    }
    if (!r->hostWritable) {
        throw GuestFault(describeAccess("write", bytes.size(), address) + " into read-only " +
                         r->name);
    }
    if (uc_mem_write(engine_, address, bytes.data(), bytes.size()) != UC_ERR_OK) {
        throw GuestFault(describeAccess("write", bytes.size(), address) + " refused");
    }
}

} // namespace panelsim
