#include "sim/board/store_guard.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "sim/board/memory_map.h"

namespace panelsim {

namespace {

constexpr std::uint32_t kPage = memory_map::kPageSize;

void check(uc_err err) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("store guard: ") + uc_strerror(err));
    }
}

} // namespace

StoreGuard::StoreGuard(uc_struct* engine, GuestAddress start, GuestAddress end, std::uint32_t open)
    : engine_(engine), start_(start), end_(end), open_(open), opened_((end - start) / kPage) {}

void StoreGuard::close() {
    const std::uint32_t closed = open_ & ~static_cast<std::uint32_t>(UC_PROT_WRITE);
    if (!active_) {
        check(uc_mem_protect(engine_, start_, end_ - start_, closed));
        active_ = true;
    } else {
        for (std::size_t i = 0; i < opened_.size(); ++i) {
            if (opened_[i]) {
                check(uc_mem_protect(engine_, start_ + static_cast<GuestAddress>(i) * kPage, kPage,
                                     closed));
            }
        }
    }
    opened_.assign(opened_.size(), false);
}

void StoreGuard::openPage(std::size_t index) {
    if (!opened_[index]) {
        check(uc_mem_protect(engine_, start_ + static_cast<GuestAddress>(index) * kPage, kPage,
                             open_));
        opened_[index] = true;
    }
}

bool StoreGuard::opened(GuestAddress address, std::size_t size) {
    if (!active_ || address < start_ || address >= end_) {
        return false;
    }
    const std::uint64_t last =
        std::min<std::uint64_t>(std::uint64_t{address} + (size > 0 ? size - 1 : 0), end_ - 1);
    for (std::uint64_t a = address; a <= last; a = (a / kPage + 1) * kPage) {
        openPage(static_cast<std::size_t>((a - start_) / kPage));
    }
    return true;
}

bool StoreGuard::mayHaveChanged(GuestAddress page) const {
    return !active_ || opened_[(page - start_) / kPage];
}

} // namespace panelsim
