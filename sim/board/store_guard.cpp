#include "sim/board/store_guard.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace panelsim {

namespace {

void check(uc_err err) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("store guard: ") + uc_strerror(err));
    }
}

} // namespace

StoreGuard::StoreGuard(uc_struct* engine, GuestAddress start, GuestAddress end,
                       std::uint32_t partBytes, std::uint32_t open)
    : engine_(engine), start_(start), end_(end), partBytes_(partBytes), open_(open),
      opened_((end - start + partBytes - 1) / partBytes, 1) {}

void StoreGuard::protect(std::size_t part, std::uint32_t protection) {
    const GuestAddress from = start_ + static_cast<GuestAddress>(part) * partBytes_;
    const GuestAddress to = std::min<GuestAddress>(from + partBytes_, end_);
    check(uc_mem_protect(engine_, from, to - from, protection));
}

void StoreGuard::close() {
    const std::uint32_t closed = open_ & ~static_cast<std::uint32_t>(UC_PROT_WRITE);
    for (std::size_t i = 0; i < opened_.size(); ++i) {
        if (opened_[i] != 0) {
            protect(i, closed);
            opened_[i] = 0;
        }
    }
    active_ = true;
}

bool StoreGuard::opened(GuestAddress address, std::size_t size) {
    if (!active_ || address < start_ || address >= end_) {
        return false;
    }
    const std::uint64_t last =
        std::min<std::uint64_t>(std::uint64_t{address} + (size > 0 ? size - 1 : 0), end_ - 1);
    for (std::uint64_t part = (address - start_) / partBytes_; part <= (last - start_) / partBytes_;
         ++part) {
        if (opened_[part] == 0) {
            protect(part, open_);
            opened_[part] = 1;
        }
    }
    return true;
}

} // namespace panelsim
