#include "sim/base/state_stream.h"

#include <bit>
#include <cstring>

namespace panelsim {

void SavedState::flatten(std::vector<std::uint8_t>& out) const {
    out.clear();
    out.reserve(size_);
    std::size_t from = 0;
    for (const Piece& p : shared_) {
        out.insert(out.end(), own_.begin() + static_cast<std::ptrdiff_t>(from),
                   own_.begin() + static_cast<std::ptrdiff_t>(p.at));
        out.insert(out.end(), p.bytes->begin(), p.bytes->end());
        from = p.at;
    }
    out.insert(out.end(), own_.begin() + static_cast<std::ptrdiff_t>(from), own_.end());
}

void StateWriter::sharedBytes(const SharedBytes& data) {
    if (!sharing_) {
        append(data->data(), data->size());
        return;
    }
    shared_.push_back({used_, data});
    sharedSize_ += data->size();
}

SavedState StateWriter::takeSaved() {
    SavedState saved;
    saved.size_ = used_ + sharedSize_;
    bytes_.resize(used_);
    saved.own_ = std::move(bytes_);
    saved.shared_ = std::move(shared_);
    bytes_.clear();
    used_ = 0;
    shared_.clear();
    sharedSize_ = 0;
    return saved;
}

void StateWriter::writeF64(double v) {
    u64(std::bit_cast<std::uint64_t>(v));
}

void StateWriter::text(std::string_view s, std::size_t most) {
    expectHolds(s.size() <= most, "a text longer than its field allows");
    count(s.size());
    append(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

void StateWriter::blob(std::span<const std::uint8_t> data) {
    count(data.size());
    append(data.data(), data.size());
}

void StateReader::tag(std::string_view name) {
    const std::string got = text();
    if (got != name) {
        constexpr std::size_t kQuoted = 40; // of a name that may be any bytes
        throw StateError("state part '" + std::string(name) + "' expected, '" +
                         got.substr(0, kQuoted) + (got.size() > kQuoted ? "..." : "") + "' found");
    }
}

bool StateReader::boolean() {
    const std::uint8_t v = u8();
    if (v > 1) {
        throw StateError("state holds a flag that is neither 0 nor 1");
    }
    return v == 1;
}

double StateReader::f64() {
    return std::bit_cast<double>(u64());
}

std::string StateReader::text() {
    const std::size_t n = count();
    const auto bytes = take(n);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void StateReader::text(std::string& s, std::size_t most) {
    const std::size_t n = count();
    if (n > most) {
        throw StateError("state holds a text of " + std::to_string(n) + " bytes where at most " +
                         std::to_string(most) + " belong");
    }
    const auto bytes = take(n);
    s.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<std::uint8_t> StateReader::blob() {
    const std::size_t n = count();
    const auto bytes = take(n);
    return {bytes.begin(), bytes.end()};
}

void StateReader::blobInto(std::span<std::uint8_t> out) {
    const auto bytes = blobView(out.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
}

std::span<const std::uint8_t> StateReader::blobView(std::size_t n) {
    const std::size_t got = count();
    if (got != n) {
        throw StateError("state holds " + std::to_string(got) + " bytes where " +
                         std::to_string(n) + " belong");
    }
    return take(n);
}

std::size_t StateReader::count(std::size_t minBytes) {
    const std::uint64_t n = u64();
    if (minBytes != 0 && n > left() / minBytes) {
        throw StateError("state is cut short (a count of " + std::to_string(n) + ")");
    }
    return static_cast<std::size_t>(n);
}

std::uint64_t StateReader::below(std::uint64_t limit, const char* what) {
    const std::uint64_t v = u64();
    if (v >= limit) {
        throw StateError(std::string("state holds an impossible ") + what);
    }
    return v;
}

std::uint64_t StateReader::fixed(int width) {
    const auto bytes = take(static_cast<std::size_t>(width));
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v |= std::uint64_t{bytes[static_cast<std::size_t>(i)]} << (8 * i);
    }
    return v;
}

std::span<const std::uint8_t> StateReader::take(std::size_t n) {
    if (n > left()) {
        throw StateError("state is cut short");
    }
    const auto out = bytes_.subspan(offset_, n);
    offset_ += n;
    return out;
}

} // namespace panelsim
