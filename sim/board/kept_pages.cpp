#include "sim/board/kept_pages.h"

#include <algorithm>
#include <cstring>

namespace panelsim {

namespace {

bool allZero(std::span<const std::uint8_t> bytes) {
    static const std::vector<std::uint8_t> zero(KeptPages::kPageBytes, 0);
    return bytes.size() <= zero.size() && std::memcmp(bytes.data(), zero.data(), bytes.size()) == 0;
}

} // namespace

const KeptPages::Page& KeptPages::keep(std::size_t index, std::span<const std::uint8_t> bytes) {
    if (index >= pages_.size()) {
        pages_.resize(index + 1);
    }
    Page& kept = pages_[index];
    if (kept && kept->size() == bytes.size() &&
        (kept == zeros() ? allZero(bytes)
                         : std::memcmp(kept->data(), bytes.data(), bytes.size()) == 0)) {
        return kept;
    }
    kept = allZero(bytes)
               ? zeros()
               : std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    return kept;
}

const KeptPages::Page& KeptPages::keepZeros(std::size_t index) {
    if (index >= pages_.size()) {
        pages_.resize(index + 1);
    }
    pages_[index] = zeros();
    return pages_[index];
}

const KeptPages::Page& KeptPages::zeros() {
    static const Page page = std::make_shared<const std::vector<std::uint8_t>>(kPageBytes, 0);
    return page;
}

} // namespace panelsim
