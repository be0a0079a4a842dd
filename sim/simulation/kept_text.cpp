#include "sim/simulation/kept_text.h"

namespace panelsim {

void KeptText::append(std::string_view bytes) {
    text_ += bytes;
    if (text_.size() > 2 * kept_) {
        const std::size_t drop = text_.size() - kept_;
        text_.erase(0, drop);
        keptFrom_ += drop;
    }
}

std::string_view KeptText::since(std::uint64_t offset) const {
    const std::uint64_t from = std::max(offset, keptFrom_) - keptFrom_;
    if (from >= text_.size()) {
        return {};
    }
    return std::string_view(text_).substr(static_cast<std::size_t>(from));
}

} // namespace panelsim
