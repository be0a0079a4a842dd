#include "sim/board/guest_memory.h"

#include <unicorn/unicorn.h>

#include <cstring>
#include <stdexcept>

#include <sys/mman.h>

namespace panelsim {

namespace {

std::string describeAccess(const char* what, std::size_t length, GuestAddress address) {
    return std::string(what) + " of " + std::to_string(length) + " bytes at " + hex32(address);
}

} // namespace

void GuestMemory::Unmap::operator()(std::uint8_t* p) const {
    munmap(p, bytes);
}

void GuestMemory::map(std::string name, GuestAddress start, GuestAddress end,
                      std::uint32_t protection, bool hostWritable) {
    if (hostWritable && (protection & UC_PROT_EXEC) != 0) {
        throw std::logic_error("a region the host writes directly cannot hold code: " + name);
    }
    // Zeros, and only the pages touched take memory, as with the engine's own allocation.
    const std::size_t bytes = end - start;
    void* host = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (host == MAP_FAILED) {
        throw std::runtime_error("cannot map " + name + ": no host memory");
    }
    std::unique_ptr<std::uint8_t, Unmap> owned(static_cast<std::uint8_t*>(host), Unmap{bytes});
    const uc_err err = uc_mem_map_ptr(engine_, start, bytes, protection, host);
    if (err != UC_ERR_OK) {
        throw std::runtime_error("cannot map " + name + ": " + uc_strerror(err));
    }
    regions_.push_back({std::move(name), start, end, hostWritable, owned.get()});
    storage_.push_back(std::move(owned));
}

const GuestMemory::Region* GuestMemory::find(GuestAddress address, std::size_t length) const {
    for (const Region& r : regions_) {
        if (address >= r.start && address < r.end && length <= r.end - address) {
            return &r;
        }
    }
    return nullptr;
}

// The host's accesses go straight to the region's memory: an engine call costs far more than
// the few bytes most of them move.
void GuestMemory::read(GuestAddress address, std::span<std::uint8_t> out) const {
    if (out.empty()) {
        return;
    }
    const Region* r = find(address, out.size());
    if (r == nullptr) {
        throw GuestFault(describeAccess("read", out.size(), address) + " outside mapped memory");
    }
    std::memcpy(out.data(), r->host + (address - r->start), out.size());
}

// Only regions without code are written directly: the engine has translated nothing there, so
// it has nothing to drop.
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
    std::memcpy(r->host + (address - r->start), bytes.data(), bytes.size());
}

} // namespace panelsim
