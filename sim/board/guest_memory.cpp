#include "sim/board/guest_memory.h"

#include <unicorn/unicorn.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace panelsim {

namespace {

constexpr std::size_t kPage = 0x1000;

std::string describeAccess(const char* what, std::size_t length, GuestAddress address) {
    return std::string(what) + " of " + std::to_string(length) + " bytes at " + hex32(address);
}

} // namespace

namespace {

// The engine's regions that map [start, end): one, or parts of partBytes.
template <typename Each>
void forEachPart(GuestAddress start, GuestAddress end, std::uint32_t partBytes, Each each) {
    const std::uint64_t step = partBytes != 0 ? partBytes : std::uint64_t{end} - start;
    for (std::uint64_t at = start; at < end; at += step) {
        each(static_cast<GuestAddress>(at),
             static_cast<std::size_t>(std::min<std::uint64_t>(step, end - at)));
    }
}

} // namespace

GuestMemory::~GuestMemory() {
    for (const Region& r : regions_) {
        if (r.host != nullptr) {
            forEachPart(r.start, r.end, r.engineParts, [&](GuestAddress at, std::size_t size) {
                uc_mem_unmap(engine_, at, size);
            });
            munmap(r.host, r.end - r.start);
        }
    }
}

void GuestMemory::map(std::string name, GuestAddress start, GuestAddress end,
                      std::uint32_t protection, bool hostWritable, bool inHostMemory,
                      std::uint32_t engineParts) {
    const std::size_t size = end - start;
    std::uint8_t* host = nullptr;
    uc_err err = UC_ERR_OK;
    if (hostWritable || inHostMemory) {
        void* block =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            throw std::runtime_error("cannot map " + name + ": no host memory");
        }
        host = static_cast<std::uint8_t*>(block);
        forEachPart(start, end, engineParts, [&](GuestAddress at, std::size_t bytes) {
            if (err == UC_ERR_OK) {
                err = uc_mem_map_ptr(engine_, at, bytes, protection, host + (at - start));
            }
        });
        if (err != UC_ERR_OK) {
            forEachPart(start, end, engineParts, [&](GuestAddress at, std::size_t bytes) {
                uc_mem_unmap(engine_, at, bytes);
            });
            munmap(host, size);
        }
    } else {
        err = uc_mem_map(engine_, start, size, protection);
    }
    if (err != UC_ERR_OK) {
        throw std::runtime_error("cannot map " + name + ": " + uc_strerror(err));
    }
    regions_.push_back(
        {std::move(name), start, end, hostWritable, host, host != nullptr ? engineParts : 0});
    hostWritten_.emplace_back(hostWritable ? (size + kPage - 1) / kPage : 0, false);
}

void GuestMemory::patch(GuestAddress address, std::span<const std::uint8_t> bytes) {
    const Region* r = find(address, bytes.size());
    if (r == nullptr || r->host == nullptr) {
        throw std::logic_error(describeAccess("patch", bytes.size(), address) +
                               " outside the regions in host memory");
    }
    std::memcpy(r->host + (address - r->start), bytes.data(), bytes.size());
    if (uc_ctl_remove_cache(engine_, address, address + bytes.size()) != UC_ERR_OK) {
        throw std::runtime_error(describeAccess("patch", bytes.size(), address) + " failed");
    }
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
    const Region* r = find(address, out.size());
    if (r != nullptr && r->host != nullptr) {
        std::memcpy(out.data(), r->host + (address - r->start), out.size());
        return;
    }
    if (r == nullptr || uc_mem_read(engine_, address, out.data(), out.size()) != UC_ERR_OK) {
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
    std::memcpy(r->host + (address - r->start), bytes.data(), bytes.size());
    noteHostWritten(address, bytes.size());
}

void GuestMemory::noteHostWritten(GuestAddress address, std::size_t length) {
    const Region* r = find(address, length);
    if (r == nullptr || !r->hostWritable || length == 0) {
        return;
    }
    auto& written = hostWritten_[static_cast<std::size_t>(r - regions_.data())];
    const std::size_t last = (address - r->start + length - 1) / kPage;
    for (std::size_t i = (address - r->start) / kPage; i <= last; ++i) {
        written[i] = true;
    }
}

} // namespace panelsim
