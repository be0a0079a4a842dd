// The trace writer: one JSON object per line, with the virtual time added, to a file or to
// memory. It also keeps the last service calls for fault reports, traced or not.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/base/output_file.h"

namespace panelsim {

class StateReader;
class StateWriter;
class Trace;

// The text of one JSON object, built in place for records written often, the same bytes the
// JSON objects' own text gives (dump() with the keys in sorted order, as the objects keep
// them): fields must be added in sorted key order, and "t_us" goes in its place among them.
// A line of a few hundred bytes is built without taking memory.
class JsonLine {
  public:
    explicit JsonLine(std::uint64_t timeMicroseconds);
    JsonLine(const JsonLine&) = delete;
    JsonLine& operator=(const JsonLine&) = delete;

    // Inlined wherever they are called, so that a key or text given as a literal is worked
    // out as the program is compiled: the record's own work is then the numbers.
    [[gnu::always_inline]] JsonLine& number(std::string_view key, std::uint64_t value);
    [[gnu::always_inline]] JsonLine& text(std::string_view key, std::string_view value);
    // A literal text (a record's kind, say): checked for escapes as the program is compiled.
    template <std::size_t N>
    [[gnu::always_inline]] JsonLine& text(std::string_view key, const char (&value)[N]);
    JsonLine& numbers(std::string_view key, std::span<const std::uint32_t> values);
    [[gnu::always_inline]] JsonLine& flag(std::string_view key, bool value);
    struct NamedNumber {
        std::string_view name;
        std::int64_t value;
    };
    // An object of signed numbers by name, given sorted by name with no name twice.
    JsonLine& sortedNamedNumbers(std::string_view key, std::span<const NamedNumber> values);
    // A name as an object's key, "name": with the name escaped as text() would: made once for
    // a name written again and again.
    static std::string keyText(std::string_view name);
    struct KeyedNumber {
        std::string_view keyText; // from keyText()
        std::int64_t value;
    };
    // The same as sortedNamedNumbers, the names given as keyText() made them.
    JsonLine& keyedNumbers(std::string_view key, std::span<const KeyedNumber> values);
    // The same in any order, as a JSON object holds them: sorted by name, the last of equal
    // names kept.
    JsonLine& namedNumbers(std::string_view key,
                           std::vector<std::pair<std::string, std::int64_t>> values);
    // Closes the object (with a newline after it when asked) and gives its text, which lasts
    // as long as this object.
    std::string_view finish(bool newline = false);

  private:
    [[gnu::always_inline]] void key(std::string_view name);
    void placeTime();
    [[gnu::always_inline]] char* room(std::size_t bytes) {
        if (bytes > static_cast<std::size_t>(end_ - at_)) {
            grow(bytes);
        }
        return at_;
    }
    [[gnu::always_inline]] void put(std::string_view bytes);
    [[gnu::always_inline]] void put(char c) {
        *room(1) = c;
        ++at_;
    }
    void putNumber(std::uint64_t value);
    void putSigned(std::int64_t value);
    void putText(std::string_view text);
    void grow(std::size_t bytes);

    static constexpr std::size_t kInlineBytes = 480;
    std::uint64_t time_;
    bool timeWritten_ = false;
    char* begin_ = nullptr;
    char* at_ = nullptr;
    char* end_ = nullptr;
    std::unique_ptr<char[]> heap_; // once the line outgrows inline_
    std::array<char, kInlineBytes> inline_;
};

// The hot parts inline, so that a key given as a literal is copied as a constant.
inline void JsonLine::put(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    at_ += bytes.size();
}

inline void JsonLine::putNumber(std::uint64_t value) {
    static constexpr std::array<std::uint64_t, 20> kPowers = [] {
        std::array<std::uint64_t, 20> p{};
        std::uint64_t v = 1;
        for (auto& x : p) {
            x = v;
            v *= 10;
        }
        return p;
    }();
    static constexpr std::array<char, 200> kPairs = [] {
        std::array<char, 200> d{};
        for (std::size_t i = 0; i < 100; ++i) {
            d[2 * i] = static_cast<char>('0' + i / 10);
            d[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return d;
    }();
    // Digits: from the bit length, one too many at most.
    const int bits = 64 - std::countl_zero(value | 1);
    std::size_t digits = static_cast<std::size_t>(bits * 1233 >> 12) + 1;
    if (digits > 1 && value < kPowers[digits - 1]) {
        --digits;
    }
    char* out = room(digits) + digits;
    at_ = out;
    while (value >= 100) {
        const std::size_t pair = 2 * (value % 100);
        value /= 100;
        out -= 2;
        out[0] = kPairs[pair];
        out[1] = kPairs[pair + 1];
    }
    if (value >= 10) {
        out[-2] = kPairs[2 * value];
        out[-1] = kPairs[2 * value + 1];
    } else {
        out[-1] = static_cast<char>('0' + value);
    }
}

inline void JsonLine::placeTime() {
    timeWritten_ = true;
    put("\"t_us\":");
    putNumber(time_);
    put(',');
}

inline void JsonLine::key(std::string_view name) {
    if (!timeWritten_ && (name.front() > 't' || (name.front() == 't' && name > "t_us"))) {
        placeTime();
    }
    char* out = room(name.size() + 3);
    out[0] = '"';
    std::memcpy(out + 1, name.data(), name.size());
    out[name.size() + 1] = '"';
    out[name.size() + 2] = ':';
    at_ = out + name.size() + 3;
}

inline JsonLine& JsonLine::number(std::string_view name, std::uint64_t value) {
    key(name);
    putNumber(value);
    put(',');
    return *this;
}

inline JsonLine& JsonLine::text(std::string_view name, std::string_view value) {
    key(name);
    putText(value);
    put(',');
    return *this;
}

inline JsonLine& JsonLine::flag(std::string_view name, bool value) {
    key(name);
    put(value ? std::string_view("true,") : std::string_view("false,"));
    return *this;
}

template <std::size_t N>
inline JsonLine& JsonLine::text(std::string_view name, const char (&value)[N]) {
    const std::string_view t(value); // up to the first NUL, as for any other text
    bool plain = true;
    for (const char c : t) {
        const auto b = static_cast<unsigned char>(c);
        plain = plain && b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
    }
    if (!plain) {
        return text(name, t);
    }
    key(name);
    char* out = room(t.size() + 3);
    out[0] = '"';
    std::memcpy(out + 1, t.data(), t.size());
    out[t.size() + 1] = '"';
    out[t.size() + 2] = ',';
    at_ = out + t.size() + 3;
    return *this;
}

// One trace record built as a JsonLine, written when it goes out of scope (Trace::writes
// says first whether it would be).
class TraceLine : public JsonLine {
  public:
    TraceLine(Trace& trace, std::uint64_t timeMicroseconds);
    ~TraceLine();
    TraceLine(const TraceLine&) = delete;
    TraceLine& operator=(const TraceLine&) = delete;

  private:
    Trace& trace_;
};

class Trace {
  public:
    static constexpr std::size_t kKeptServiceCalls = 32;

    // Off until one of these is chosen. The file is written as it goes, in place
    // (OutputStream); throws std::runtime_error when it cannot be opened.
    void toFile(const std::string& path, bool append = false);
    void toMemory();
    void off();
    bool enabled() const { return mode_ != Mode::Off; }

    // Adds "t_us" (virtual microseconds) to the event and writes it.
    void write(nlohmann::json event, std::uint64_t timeMicroseconds);
    // A tick record {"kind":"tick","n":...,"depth":...}. With compact ticks, a file gets each
    // run of ticks that follow one another (n one up, the same depth, the same time apart, no
    // other record between) as one record {"kind":"ticks","n":first,"count":...,"depth":...,
    // "every_us":...} at the first one's time; tools/trace_expand writes them out again.
    void tick(std::uint64_t n, std::uint64_t depth, std::uint64_t timeMicroseconds);
    void setCompactTicks(bool on) { compactTicks_ = on; }
    // Whether a record of that moment would be written (on, and not muted).
    bool writes(std::uint64_t timeMicroseconds) const {
        return mode_ != Mode::Off && timeMicroseconds >= muteBefore_ && !(muted_ && muted_());
    }
    // Remembers a service call for fault reports (not written). Cheap: nothing is built
    // unless a report asks. The name must outlive the trace (served names do).
    void rememberServiceCall(std::string_view name, const std::array<std::uint32_t, 4>& r,
                             std::uint64_t timeMicroseconds);

    // Records written to memory (toMemory), oldest first.
    const std::vector<nlohmann::json>& records() const { return records_; }
    std::vector<nlohmann::json> lastServiceCalls() const;
    void flush();
    // Why the trace file lost records (a full disk, a reader that went away); "" while none
    // was lost. Records after a loss are dropped.
    std::string fileError() const { return file_ ? file_->error() : std::string(); }

    // A restored run goes over the time between its saved state and the moment it was saved
    // for again: records from before that moment were written by the first run already.
    void muteBefore(std::uint64_t timeMicroseconds) { muteBefore_ = timeMicroseconds; }
    // Records are dropped while this says so (a debugger's re-run over what is written).
    void muteWhile(std::function<bool()> muted) { muted_ = std::move(muted); }
    // The remembered service calls (the records written are the file's business).
    void save(StateWriter& out) const;
    void restore(StateReader& in);

  public:
    ~Trace();
    Trace() = default;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

  private:
    // Longer than any served entry's name (a name in a state is one of them).
    static constexpr std::size_t kMaxServiceName = 256;
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    friend class TraceLine;
    // A line built by TraceLine, with its newline; the run of ticks held goes first.
    void writeLine(std::string_view line);
    void put(std::string_view line);
    void endTickRun();

    struct TickRun {
        std::uint64_t first;
        std::uint64_t count;
        std::uint64_t depth;
        std::uint64_t time;
        std::uint64_t every;
    };
    bool compactTicks_ = false;
    std::optional<TickRun> tickRun_;

    enum class Mode { Off, File, Memory };
    Mode mode_ = Mode::Off;
    std::unique_ptr<OutputStream> file_;
    std::vector<nlohmann::json> records_;
    struct RecentCall {
        std::string_view name;
        std::array<std::uint32_t, 4> r;
        std::uint64_t timeMicroseconds;
    };
    std::array<RecentCall, kKeptServiceCalls> recentCalls_{};
    std::size_t recentCount_ = 0;           // calls remembered in all; the ring holds the last ones
    std::deque<std::string> restoredNames_; // what the restored ring's names point at
    std::uint64_t muteBefore_ = 0;
    std::function<bool()> muted_;
};

} // namespace panelsim
