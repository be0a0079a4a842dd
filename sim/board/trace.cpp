/*
 * Turns simulation events into JSON text, one object per line, and sends them to a file or keeps
 * them as parsed objects in memory. Whole events come in through write(); frequent records are
 * built field by field in a TraceLine, whose destructor passes the text to writeLine(). Compact
 * ticks are held back as a run in tickRun_, and endTickRun() must write that run before another
 * record, a flush or a change of destination, or the order of records is lost. Apart from this, a
 * ring holds the latest service calls, which save() and restore() carry across runs.
 */
#include "sim/board/trace.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "sim/base/state_stream.h"

namespace panelsim {

void Trace::toFile(const std::string& path, bool append) {
    // The held run belongs to the old destination, so it is written before file_ goes away. With
    // the mode off before the open is tried, a failed open leaves tracing off with no file.
    endTickRun();
    file_.reset();
    mode_ = Mode::Off;
    try {
        file_ = std::make_unique<OutputStream>(path, append ? OutputStream::Mode::Append
                                                            : OutputStream::Mode::Truncate);
    } catch (const OutputError& e) {
        throw std::runtime_error("cannot open trace file " + path + ": " + e.reason());
    }
    mode_ = Mode::File;
}

void Trace::toMemory() {
    endTickRun();
    file_.reset();
    records_.clear();
    mode_ = Mode::Memory;
}

void Trace::off() {
    endTickRun();
    file_.reset(); // flushed as it goes
    mode_ = Mode::Off;
}

void Trace::write(nlohmann::json event, std::uint64_t timeMicroseconds) {
    if (mode_ == Mode::Off || timeMicroseconds < muteBefore_ || (muted_ && muted_())) {
        return;
    }
    // Reached only by a record that is really written: a muted one returns above and does not
    // break a run of ticks.
    endTickRun();
    event["t_us"] = timeMicroseconds;
    if (mode_ == Mode::File) {
        // Serial replies and guest strings may hold any bytes (a peer at the wrong baud, say);
        // JSON text must be UTF-8, so such bytes become U+FFFD instead of ending the run.
        std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        line += '\n';
        file_->write(line);
    } else {
        records_.push_back(std::move(event));
    }
}

Trace::~Trace() {
    // A run still held exists only in tickRun_, so it has to be written while file_ is alive.
    endTickRun();
}

void Trace::writeLine(std::string_view line) {
    endTickRun();
    put(line);
}

void Trace::put(std::string_view line) {
    if (mode_ == Mode::File) {
        file_->write(line);
    } else if (mode_ == Mode::Memory) {
        // The newline at the end of the line is whitespace to the parser.
        records_.push_back(nlohmann::json::parse(line));
    }
}

void Trace::tick(std::uint64_t n, std::uint64_t depth, std::uint64_t timeMicroseconds) {
    if (!writes(timeMicroseconds)) {
        return;
    }
    if (!compactTicks_ || mode_ != Mode::File) {
        // The temporary TraceLine dies at the end of this statement, and that is what writes the
        // record.
        TraceLine(*this, timeMicroseconds)
            .number("depth", depth)
            .text("kind", "tick")
            .number("n", n);
        return;
    }
    // The second tick sets the spacing and later ones must keep it. With ticks 5 at 1000 and 6 at
    // 2000, every is 1000 and count 2; tick 7 joins at 3000, since 3000 - 1000 = 2 * 1000, but at
    // 3500 it starts a new run. The time test comes first because the subtraction is unsigned.
    if (tickRun_ && n == tickRun_->first + tickRun_->count && depth == tickRun_->depth &&
        timeMicroseconds >= tickRun_->time &&
        (tickRun_->count == 1 ||
         timeMicroseconds - tickRun_->time == tickRun_->count * tickRun_->every)) {
        if (tickRun_->count == 1) {
            tickRun_->every = timeMicroseconds - tickRun_->time;
        }
        ++tickRun_->count;
        return;
    }
    endTickRun();
    tickRun_ = TickRun{n, 1, depth, timeMicroseconds, 0};
}

void Trace::endTickRun() {
    if (!tickRun_) {
        return;
    }
    const TickRun run = *tickRun_;
    tickRun_.reset();
    JsonLine record(run.time);
    if (run.count == 1) {
        record.number("depth", run.depth).text("kind", "tick").number("n", run.first);
    } else {
        record.number("count", run.count)
            .number("depth", run.depth)
            .number("every_us", run.every)
            .text("kind", "ticks")
            .number("n", run.first);
    }
    // Uses put(), as writeLine() would call back here. Muting is not asked again: these ticks
    // passed writes() when they came.
    put(record.finish(true));
}

namespace {

// A byte a JSON string holds as it is.
constexpr bool plainByte(unsigned char b) {
    return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
}

// Whether any of eight bytes is not a plain one: below 0x20, from 0x80, a quote or a backslash.
constexpr bool anyNotPlain(std::uint64_t x) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const std::uint64_t quote = x ^ (kOnes * '"');
    const std::uint64_t backslash = x ^ (kOnes * '\\');
    // A byte under 0x20 borrows and sets its high bit: 0x1F - 0x20 gives 0xFF, while 0x41 gives
    // 0x21. A borrow can spill into the next byte, but only from one that already makes the answer
    // true, so the result for the eight together is exact.
    const std::uint64_t below = (x - kOnes * 0x20) & ~x;
    // The XOR made a matching byte zero, and only a zero byte, or one above it that takes its
    // borrow, gets its high bit set here.
    const std::uint64_t zeroQuote = (quote - kOnes) & ~quote;
    const std::uint64_t zeroBackslash = (backslash - kOnes) & ~backslash;
    return ((below | zeroQuote | zeroBackslash | x) & kHighs) != 0;
}

// How many bytes from the start are plain: eight at a time while they are.
std::size_t plainPrefix(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t x = 0;
        std::memcpy(&x, text.data() + i, 8);
        if (anyNotPlain(x)) {
            break;
        }
    }
    // Finds the exact place in the group that failed, and covers a tail shorter than eight. For 11
    // bytes with a quote at index 9, the loop above stops at 8 and this one at 9.
    while (i < text.size() && plainByte(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    return i;
}

} // namespace

JsonLine::JsonLine(std::uint64_t timeMicroseconds) : time_(timeMicroseconds) {
    begin_ = inline_.data();
    at_ = begin_;
    end_ = begin_ + inline_.size();
    put('{');
}

void JsonLine::grow(std::size_t bytes) {
    const auto used = static_cast<std::size_t>(at_ - begin_);
    const std::size_t capacity =
        std::max(2 * static_cast<std::size_t>(end_ - begin_), used + bytes + kInlineBytes);
    auto bigger = std::make_unique<char[]>(capacity);
    // Copied before heap_ is replaced, because begin_ may point into the old heap buffer, which
    // the move frees.
    std::memcpy(bigger.get(), begin_, used);
    heap_ = std::move(bigger);
    begin_ = heap_.get();
    at_ = begin_ + used;
    end_ = begin_ + capacity;
}

void JsonLine::putSigned(std::int64_t value) {
    if (value < 0) {
        put('-');
    }
    // Negated as unsigned, so the lowest value works too: its magnitude, 2^63, does not fit in an
    // int64_t.
    putNumber(value < 0 ? 0 - static_cast<std::uint64_t>(value)
                        : static_cast<std::uint64_t>(value));
}

// As the JSON text of a string: quotes, backslashes and control characters escaped the way
// the JSON objects' own text does, bytes that are not UTF-8 as U+FFFD.
void JsonLine::putText(std::string_view text) {
    const std::size_t plain = plainPrefix(text);
    if (plain == text.size()) {
        char* out = room(text.size() + 2);
        out[0] = '"';
        std::memcpy(out + 1, text.data(), text.size());
        out[text.size() + 1] = '"';
        at_ = out + text.size() + 2;
        return;
    }
    // The bytes before plain are known to be ASCII, so only the rest is searched.
    if (std::any_of(text.begin() + static_cast<std::ptrdiff_t>(plain), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        // Left to the JSON library, which checks and replaces.
        put(nlohmann::json(std::string(text))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    put('"');
    put(text.substr(0, plain));
    for (std::size_t i = plain; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (plainByte(b)) {
            put(static_cast<char>(b));
            continue;
        }
        switch (b) {
        case '"':
            put("\\\"");
            break;
        case '\\':
            put("\\\\");
            break;
        case '\b':
            put("\\b");
            break;
        case '\f':
            put("\\f");
            break;
        case '\n':
            put("\\n");
            break;
        case '\r':
            put("\\r");
            break;
        case '\t':
            put("\\t");
            break;
        default:
            put("\\u00");
            put(kHex[b >> 4]);
            put(kHex[b & 0xF]);
        }
    }
    put('"');
}

std::string_view JsonLine::finish(bool newline) {
    if (!timeWritten_) {
        placeTime(); // after every key
    }
    // Every field ends in a comma and "t_us" is in by now, so this overwrites a comma and not the
    // opening brace. No field may be added afterwards.
    at_[-1] = '}';
    if (newline) {
        put('\n');
    }
    return {begin_, static_cast<std::size_t>(at_ - begin_)};
}

TraceLine::TraceLine(Trace& trace, std::uint64_t timeMicroseconds)
    : JsonLine(timeMicroseconds), trace_(trace) {}

TraceLine::~TraceLine() {
    // The text lies in the base class, which outlives this body; the trace must still exist at
    // this point.
    trace_.writeLine(finish(true));
}

JsonLine& JsonLine::numbers(std::string_view name, std::span<const std::uint32_t> values) {
    key(name);
    put('[');
    for (const std::uint32_t v : values) {
        putNumber(v);
        put(',');
    }
    // With no values there is no trailing comma to overwrite, and at_[-1] would be the opening
    // bracket.
    if (values.empty()) {
        put(']');
    } else {
        at_[-1] = ']';
    }
    put(',');
    return *this;
}

JsonLine& JsonLine::sortedNamedNumbers(std::string_view name, std::span<const NamedNumber> values) {
    key(name);
    put('{');
    for (const NamedNumber& v : values) {
        putText(v.name);
        put(':');
        putSigned(v.value);
        put(',');
    }
    if (values.empty()) {
        put('}');
    } else {
        at_[-1] = '}';
    }
    put(',');
    return *this;
}

std::string JsonLine::keyText(std::string_view name) {
    JsonLine text(0);
    text.putText(name);
    text.put(':');
    return {text.begin_ + 1, text.at_}; // after the line's own '{'
}

JsonLine& JsonLine::keyedNumbers(std::string_view name, std::span<const KeyedNumber> values) {
    key(name);
    put('{');
    for (const KeyedNumber& v : values) {
        // Copied as it is, since keyText() has already added the quotes, the escapes and the
        // colon.
        put(v.keyText);
        putSigned(v.value);
        put(',');
    }
    if (values.empty()) {
        put('}');
    } else {
        at_[-1] = '}';
    }
    put(',');
    return *this;
}

JsonLine& JsonLine::namedNumbers(std::string_view name,
                                 std::vector<std::pair<std::string, std::int64_t>> values) {
    // Stable, so equal names stay in the order given and the last one wins: b=1, a=2, b=3 sorts to
    // a=2, b=1, b=3, and the loop drops b=1.
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NamedNumber> sorted;
    sorted.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i + 1 < values.size() && values[i + 1].first == values[i].first) {
            continue; // a later one of the same name replaces it
        }
        // These names are views into values, which lives until the call below returns.
        sorted.push_back({values[i].first, values[i].second});
    }
    return sortedNamedNumbers(name, sorted);
}

void Trace::rememberServiceCall(std::string_view name, const std::array<std::uint32_t, 4>& r,
                                std::uint64_t timeMicroseconds) {
    recentCalls_[recentCount_ % kKeptServiceCalls] = {name, r, timeMicroseconds};
    ++recentCount_;
}

std::vector<nlohmann::json> Trace::lastServiceCalls() const {
    std::vector<nlohmann::json> out;
    const std::size_t kept = std::min(recentCount_, kKeptServiceCalls);
    // Oldest first: after 40 calls i runs from 8 to 39, reading slots 8 to 31 and then 0 to 7.
    for (std::size_t i = recentCount_ - kept; i < recentCount_; ++i) {
        const RecentCall& c = recentCalls_[i % kKeptServiceCalls];
        out.push_back({{"name", c.name}, {"r", c.r}, {"t_us", c.timeMicroseconds}});
    }
    return out;
}

// One body serves both directions, so the order of fields cannot differ between saving and
// restoring. Self is const when saving.
template <typename Stream, typename Self>
void Trace::transfer(Stream& s, Self& self) {
    s.tag("trace");
    // The full count is stored, not just the number kept, because it decides which slot each call
    // goes back to.
    s.u64(self.recentCount_);
    if constexpr (Stream::kReading) {
        self.recentCalls_ = {};
        self.restoredNames_.clear();
    }
    const std::size_t kept = std::min(self.recentCount_, kKeptServiceCalls);
    for (std::size_t i = self.recentCount_ - kept; i < self.recentCount_; ++i) {
        auto& c = self.recentCalls_[i % kKeptServiceCalls];
        if constexpr (Stream::kReading) {
            std::string name;
            s.text(name, kMaxServiceName);
            // The ring holds views, so the string needs an owner here. A deque does not move its
            // elements when it grows at the end, so earlier names stay valid.
            c.name = self.restoredNames_.emplace_back(std::move(name));
        } else {
            s.text(c.name, kMaxServiceName);
        }
        for (auto& r : c.r) {
            s.u32(r);
        }
        s.u64(c.timeMicroseconds);
    }
}

void Trace::save(StateWriter& out) const {
    transfer(out, *this);
}

void Trace::restore(StateReader& in) {
    transfer(in, *this);
}

void Trace::flush() {
    endTickRun();
    if (file_) {
        file_->flush();
    }
}

} // namespace panelsim
