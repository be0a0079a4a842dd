#include "sim/base/state_stream.h"

#include <bit>
#include <cstring>

namespace panelsim {

void StateWriter::writeF64(double v) {
    u64(std::bit_cast<std::uint64_t>(v));
}

void StateWriter::text(std::string_view s, std::size_t most) {
    expectHolds(s.size() <= most, "a text longer than its field allows");
    count(s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
}

void StateWriter::blob(std::span<const std::uint8_t> data) {
    count(data.size());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
}

void StateReader::tag(std::string_view name) {
    const std::string got = text();
    if (got != name) {
        throw StateError("state part '" + std::string(name) + "' expected, '" + got + "' found");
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
    const std::size_t n = count();
    if (n != out.size()) {
        throw StateError("state holds " + std::to_string(n) + " bytes where " +
                         std::to_string(out.size()) + " belong");
    }
    const auto bytes = take(n);
    std::memcpy(out.data(), bytes.data(), n);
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
