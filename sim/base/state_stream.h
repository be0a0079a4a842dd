// The byte streams a simulation's state is saved to and restored from. Each class that owns
// state writes its own part; a part starts with a tag naming it, so that a stream read back
// in the wrong order fails at once instead of filling the wrong fields.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace panelsim {

// A stream that cannot be read back: cut short, a part out of place, a value out of range.
class StateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Little-endian, fixed widths.
class StateWriter {
  public:
    StateWriter() = default;
    // Writes into this buffer's memory (its contents are dropped), to spare an allocation.
    explicit StateWriter(std::vector<std::uint8_t> reuse) : bytes_(std::move(reuse)) {
        bytes_.clear();
    }
    void tag(std::string_view name) { text(name); }
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u32(std::uint32_t v) { fixed(v, 4); }
    void u64(std::uint64_t v) { fixed(v, 8); }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void f64(double v);
    void text(std::string_view s);
    void blob(std::span<const std::uint8_t> data);
    // A count of elements to come.
    void count(std::size_t n) { u64(n); }

    void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }
    void clear() { bytes_.clear(); }

  private:
    void fixed(std::uint64_t v, int width) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + static_cast<std::size_t>(width));
        for (int i = 0; i < width; ++i) {
            bytes_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
    std::vector<std::uint8_t> bytes_;
};

// Reads what a StateWriter wrote; throws StateError on anything else.
class StateReader {
  public:
    explicit StateReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Throws unless the next part is this one.
    void tag(std::string_view name);
    std::uint8_t u8() { return static_cast<std::uint8_t>(fixed(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(fixed(4)); }
    std::uint64_t u64() { return fixed(8); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    bool boolean();
    double f64();
    std::string text();
    std::vector<std::uint8_t> blob();
    // Fills exactly out.size() bytes from a blob of that length.
    void blobInto(std::span<std::uint8_t> out);
    // A count of elements, each taking at least minBytes of what is left (so a damaged count
    // cannot make a reader allocate without bound).
    std::size_t count(std::size_t minBytes = 1);
    // A value below limit, else StateError naming what.
    std::uint64_t below(std::uint64_t limit, const char* what);

    bool atEnd() const { return offset_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - offset_; }

  private:
    std::uint64_t fixed(int width);
    std::span<const std::uint8_t> take(std::size_t n);
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

} // namespace panelsim
