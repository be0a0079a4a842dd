// The byte streams a simulation's state is saved to and restored from. Each class that owns
// state writes its own part; a part starts with a tag naming it, so that a stream read back
// in the wrong order fails at once instead of filling the wrong fields.
//
// A class describes its part once, in a template both streams run:
//
//     template <typename Stream, typename Self>
//     static void transfer(Stream& s, Self& self) {
//         s.tag("devices");
//         s.u64(self.beeps_);
//         s.u64(self.touchBeeps_, atMost(self.beeps_, "touch beep count"));
//         s.sequence(self.events_, {kHistoryLength, "device events"}, [&](auto& e) {
//             s.enumeration(e.kind, DeviceEvent::Kind::UnknownCode, "device event");
//             s.u64(e.microseconds);
//         });
//     }
//     void save(StateWriter& out) const { transfer(out, *this); }
//     void restore(StateReader& in) { transfer(in, *this); }
//
// The writer writes each field (Self is const there); the reader reads it back into the same
// field and refuses, with a StateError, a value its checks do not allow. So the two halves
// cannot drift apart, and each check stands beside the field it guards. The writer asserts
// the same checks: a state the reader would refuse is a fault of the writer's side.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sim/base/input_error.h"

namespace panelsim {

// A stream that cannot be read back: cut short, a part out of place, a value out of range.
// The message is one line, whatever bytes of the state it quotes.
class StateError : public std::runtime_error {
  public:
    explicit StateError(std::string_view message) : std::runtime_error(oneLineText(message)) {}
};

// A field's allowed values, both ends included; `what` names the field in the refusal.
template <typename T>
struct Bounds {
    T low;
    T high;
    const char* what;

    template <typename V>
    bool holds(const V& v) const {
        if constexpr (std::is_integral_v<T> && std::is_integral_v<V>) {
            return std::cmp_less_equal(low, v) && std::cmp_less_equal(v, high);
        } else {
            return low <= v && v <= high; // NaN holds nowhere
        }
    }
};

template <typename T>
constexpr Bounds<T> inRange(T low, T high, const char* what) {
    return {low, high, what};
}
template <typename T>
constexpr Bounds<T> atMost(T high, const char* what) {
    return {std::numeric_limits<T>::lowest(), high, what};
}
template <typename T>
constexpr Bounds<T> atLeast(T low, const char* what) {
    return {low, std::numeric_limits<T>::max(), what};
}
// A number of this world: not NaN, not infinite.
constexpr Bounds<double> finite(const char* what) {
    return {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(), what};
}

// How many elements a sequence may hold, and the fewest bytes each takes in the stream (so
// that a damaged count is refused before anything is allocated for it).
struct SizeLimit {
    std::size_t most;
    const char* what;
    std::size_t minBytes = 1;
};

// Bytes that several saved states hold in common: a page of memory no store has touched
// between them, a screen that has not changed.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A state kept in memory (a debugger's checkpoint, the moment --save-state waits for): the
// bytes of its own, and the blobs it shares with the states kept before it. flatten() gives
// the very bytes a plain StateWriter writes.
class SavedState {
  public:
    SavedState() = default;
    SavedState(const SavedState&) = default;
    SavedState& operator=(const SavedState&) = default;
    // What is moved from is left empty.
    SavedState(SavedState&& other) noexcept
        : own_(std::move(other.own_)), shared_(std::move(other.shared_)),
          size_(std::exchange(other.size_, 0)) {}
    SavedState& operator=(SavedState&& other) noexcept {
        own_ = std::move(other.own_);
        shared_ = std::move(other.shared_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    ~SavedState() = default;

    bool empty() const { return size_ == 0; }
    // Of the whole stream, shared blobs included.
    std::size_t size() const { return size_; }
    // Held by this state alone.
    std::size_t ownBytes() const { return own_.size(); }
    void flatten(std::vector<std::uint8_t>& out) const;
    std::vector<std::uint8_t> flat() const {
        std::vector<std::uint8_t> out;
        flatten(out);
        return out;
    }

  private:
    friend class StateWriter;
    struct Piece {
        std::size_t at; // goes before own_[at]
        SharedBytes bytes;
    };
    std::vector<std::uint8_t> own_;
    std::vector<Piece> shared_;
    std::size_t size_ = 0;
};

namespace state_detail {

template <typename T>
std::string valueText(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
        return std::to_string(v);
    } else {
        return "a value";
    }
}

template <typename W, typename T>
W toWire(const T& v) {
    if constexpr (std::is_enum_v<T>) {
        return static_cast<W>(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_same_v<T, char>) {
        return static_cast<W>(static_cast<unsigned char>(v));
    } else {
        assert((std::in_range<W>(v)) && "a field wider than its place in the stream");
        return static_cast<W>(v);
    }
}

} // namespace state_detail

// Little-endian, fixed widths.
class StateWriter {
  public:
    static constexpr bool kReading = false;

    StateWriter() = default;
    // Writes into this buffer's memory (its contents are dropped), to spare an allocation.
    explicit StateWriter(std::vector<std::uint8_t> reuse) : bytes_(std::move(reuse)) {}
    // Writes a SavedState (into this one's memory): blobs given as shared stay shared.
    explicit StateWriter(SavedState reuse)
        : bytes_(std::move(reuse.own_)), sharing_(true), shared_(std::move(reuse.shared_)) {
        shared_.clear();
    }
    bool sharing() const { return sharing_; }
    // Raw bytes (no count), kept by reference in a SavedState and copied otherwise; the
    // caller must never change them afterwards.
    void sharedBytes(const SharedBytes& data);
    // What a writer made with a SavedState wrote.
    SavedState takeSaved();
    void tag(std::string_view name) { text(name); }

    // A field in 1, 4 or 8 bytes (i64: two's complement), after the checks the reader makes.
    template <typename T, typename... Checks>
    void u8(const T& v, const Checks&... checks) {
        expect(v, checks...);
        *grow(1) = state_detail::toWire<std::uint8_t>(v);
    }
    template <typename T, typename... Checks>
    void u32(const T& v, const Checks&... checks) {
        expect(v, checks...);
        fixed(state_detail::toWire<std::uint32_t>(v), 4);
    }
    template <typename T, typename... Checks>
    void u64(const T& v, const Checks&... checks) {
        expect(v, checks...);
        fixed(state_detail::toWire<std::uint64_t>(v), 8);
    }
    template <typename T, typename... Checks>
    void i64(const T& v, const Checks&... checks) {
        expect(v, checks...);
        fixed(static_cast<std::uint64_t>(state_detail::toWire<std::int64_t>(v)), 8);
    }
    void boolean(bool v) { *grow(1) = v ? 1 : 0; }
    template <typename... Checks>
    void f64(double v, const Checks&... checks) {
        expect(v, checks...);
        writeF64(v);
    }
    void text(std::string_view s, std::size_t most = std::numeric_limits<std::size_t>::max());
    void blob(std::span<const std::uint8_t> data);
    // The bytes of a contiguous range of plain values, as they lie in memory, in a length
    // both sides know (the reader refuses any other length).
    template <typename Range>
    void bytes(const Range& range) {
        static_assert(
            std::is_trivially_copyable_v<std::remove_cvref_t<decltype(*std::data(range))>>);
        blob({reinterpret_cast<const std::uint8_t*>(std::data(range)),
              std::size(range) * sizeof(*std::data(range))});
    }
    // An enumerator, as its number in 4 bytes; the reader refuses one past `last`.
    template <typename E>
    void enumeration(E e, E last, const char* what) {
        expectHolds(e <= last, what);
        u32(e);
    }
    // A count of elements to come.
    void count(std::size_t n) { u64(n); }

    // A sequence: its count, then each element as `each(element)` describes it (on this
    // stream: the caller's lambda captures it).
    template <typename Container, typename Each>
    void sequence(const Container& items, const SizeLimit& limit, Each&& each) {
        expectHolds(items.size() <= limit.most, limit.what);
        count(items.size());
        for (const auto& item : items) {
            each(item);
        }
    }
    // A map: its count, then each entry as `each(key, value)` describes it.
    template <typename Map, typename Each>
    void entries(const Map& map, const SizeLimit& limit, Each&& each) {
        expectHolds(map.size() <= limit.most, limit.what);
        count(map.size());
        for (const auto& [key, value] : map) {
            each(key, value);
        }
    }
    // A flag, then the value (0 when there is none).
    template <typename... Checks>
    void optionalU64(const std::optional<std::uint64_t>& v, const Checks&... checks) {
        boolean(v.has_value());
        if (v) {
            u64(*v, checks...);
        } else {
            u64(0);
        }
    }
    // The alternative's index in 4 bytes, then the alternative as `each(alternative)` has it.
    template <typename... Ts, typename Each>
    void variant(const std::variant<Ts...>& v, const char* what, Each&& each) {
        (void)what;
        u32(v.index());
        std::visit([&](const auto& alternative) { each(alternative); }, v);
    }
    // What the reader checks once the fields it relates are read.
    void check(bool holds, const char* what) { expectHolds(holds, what); }
    // A part another class describes (its save and restore).
    template <typename Part>
    void part(const Part& p) {
        p.save(*this);
    }

    void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), used_}; }
    std::vector<std::uint8_t> take() {
        bytes_.resize(used_);
        used_ = 0;
        return std::move(bytes_);
    }
    void clear() { used_ = 0; }

  private:
    template <typename T, typename... Checks>
    static void expect([[maybe_unused]] const T& v, [[maybe_unused]] const Checks&... checks) {
        [[maybe_unused]] const bool holds = (true && ... && checks.holds(v));
        assert(holds && "a state field its reader refuses");
    }
    static void expectHolds([[maybe_unused]] bool holds, [[maybe_unused]] const char* what) {
        assert(holds && "a state its reader refuses");
    }
    void writeF64(double v);
    // Room for n more bytes, at the end of what is written. The buffer only grows (each byte
    // it gains is cleared once), and what lies past the end is left as it was: a writer
    // appends thousands of small fields, so each must cost a store, not a vector insert.
    std::uint8_t* grow(std::size_t n) {
        if (n > bytes_.size() - used_) {
            bytes_.resize(
                std::max(used_ + n, std::min(bytes_.capacity(), 2 * bytes_.size() + 4096)));
        }
        std::uint8_t* at = bytes_.data() + used_;
        used_ += n;
        return at;
    }
    void append(const std::uint8_t* data, std::size_t n) {
        if (n != 0) {
            std::memcpy(grow(n), data, n);
        }
    }
    void fixed(std::uint64_t v, int width) {
        std::uint8_t* at = grow(static_cast<std::size_t>(width));
        for (int i = 0; i < width; ++i) {
            at[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
    std::vector<std::uint8_t> bytes_; // written up to used_
    std::size_t used_ = 0;
    bool sharing_ = false;
    std::vector<SavedState::Piece> shared_;
    std::size_t sharedSize_ = 0;
};

// Reads what a StateWriter wrote; throws StateError on anything else.
class StateReader {
  public:
    static constexpr bool kReading = true;

    explicit StateReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Throws unless the next part is this one.
    void tag(std::string_view name);

    // Values as written.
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
    // A blob of exactly n bytes where it lies in the stream (valid while the stream's bytes
    // are).
    std::span<const std::uint8_t> blobView(std::size_t n);
    // The next n bytes as they lie (no count before them).
    std::span<const std::uint8_t> raw(std::size_t n) { return take(n); }
    // A count of elements, each taking at least minBytes of what is left (so a damaged count
    // cannot make a reader allocate without bound).
    std::size_t count(std::size_t minBytes = 1);
    // A value below limit, else StateError naming what.
    std::uint64_t below(std::uint64_t limit, const char* what);

    // The same into a field, refusing a value that does not fit it or fails a check.
    template <typename T, typename... Checks>
    void u8(T& v, const Checks&... checks) {
        v = fit<T>(fixed(1));
        require(v, checks...);
    }
    template <typename T, typename... Checks>
    void u32(T& v, const Checks&... checks) {
        v = fit<T>(fixed(4));
        require(v, checks...);
    }
    template <typename T, typename... Checks>
    void u64(T& v, const Checks&... checks) {
        v = fit<T>(fixed(8));
        require(v, checks...);
    }
    template <typename T, typename... Checks>
    void i64(T& v, const Checks&... checks) {
        v = fit<T>(i64());
        require(v, checks...);
    }
    void boolean(bool& v) { v = boolean(); }
    template <typename... Checks>
    void f64(double& v, const Checks&... checks) {
        v = f64();
        require(v, checks...);
    }
    void text(std::string& s, std::size_t most = std::numeric_limits<std::size_t>::max());
    template <typename Range>
    void bytes(Range& range) {
        blobInto({reinterpret_cast<std::uint8_t*>(std::data(range)),
                  std::size(range) * sizeof(*std::data(range))});
    }
    template <typename E>
    void enumeration(E& e, E last, const char* what) {
        const std::uint32_t v = u32();
        if (v > static_cast<std::uint32_t>(last)) {
            throw StateError(std::string("state holds an unknown ") + what);
        }
        e = static_cast<E>(v);
    }

    template <typename Container, typename Each>
    void sequence(Container& items, const SizeLimit& limit, Each&& each) {
        const std::size_t n = sized(limit);
        items.clear();
        for (std::size_t i = 0; i < n; ++i) {
            typename Container::value_type item{};
            each(item);
            items.push_back(std::move(item));
        }
    }
    template <typename Map, typename Each>
    void entries(Map& map, const SizeLimit& limit, Each&& each) {
        const std::size_t n = sized(limit);
        map.clear();
        for (std::size_t i = 0; i < n; ++i) {
            typename Map::key_type key{};
            typename Map::mapped_type value{};
            each(key, value);
            if (!map.emplace(std::move(key), std::move(value)).second) {
                throw StateError(std::string("state holds an entry of its ") + limit.what +
                                 " twice");
            }
        }
    }
    template <typename... Checks>
    void optionalU64(std::optional<std::uint64_t>& v, const Checks&... checks) {
        const bool present = boolean();
        const std::uint64_t value = u64();
        if (present) {
            v = value;
            require(*v, checks...);
        } else if (value != 0) {
            throw StateError("state holds a value where none belongs");
        } else {
            v.reset();
        }
    }
    template <typename... Ts, typename Each>
    void variant(std::variant<Ts...>& v, const char* what, Each&& each) {
        using Variant = std::variant<Ts...>;
        static constexpr auto kMake = []<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<void (*)(Variant&), sizeof...(Ts)>{
                [](Variant& x) { x.template emplace<I>(); }...};
        }
        (std::index_sequence_for<Ts...>{});
        const std::uint32_t index = u32();
        if (index >= sizeof...(Ts)) {
            throw StateError(std::string("state holds an unknown ") + what);
        }
        kMake[index](v);
        std::visit([&](auto& alternative) { each(alternative); }, v);
    }
    void check(bool holds, const char* what) {
        if (!holds) {
            throw StateError(std::string("state holds ") + what);
        }
    }
    template <typename Part>
    void part(Part& p) {
        p.restore(*this);
    }

    bool atEnd() const { return offset_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - offset_; }

  private:
    template <typename T, typename W>
    static T fit(W wire) {
        if constexpr (std::is_same_v<T, bool>) {
            static_assert(!std::is_same_v<T, bool>, "flags are read with boolean()");
        } else if constexpr (std::is_same_v<T, char>) {
            if (wire > 0xFF) {
                throw StateError("state holds " + std::to_string(wire) + " for a character");
            }
            return static_cast<char>(static_cast<unsigned char>(wire));
        } else if (!std::in_range<T>(wire)) {
            throw StateError("state holds " + std::to_string(wire) +
                             ", which does not fit its field");
        }
        return static_cast<T>(wire);
    }
    template <typename T, typename... Checks>
    static void require(const T& v, const Checks&... checks) {
        (requireOne(v, checks), ...);
    }
    template <typename T, typename B>
    static void requireOne(const T& v, const Bounds<B>& b) {
        if (!b.holds(v)) {
            throw StateError(std::string("state holds an impossible ") + b.what + " (" +
                             state_detail::valueText(v) + ")");
        }
    }
    std::size_t sized(const SizeLimit& limit) {
        const std::size_t n = count(limit.minBytes);
        if (n > limit.most) {
            throw StateError("state holds " + std::to_string(n) + " " + limit.what +
                             ", more than " + std::to_string(limit.most));
        }
        return n;
    }
    std::uint64_t fixed(int width);
    std::span<const std::uint8_t> take(std::size_t n);
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

} // namespace panelsim
