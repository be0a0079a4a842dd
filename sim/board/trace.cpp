#include "sim/board/trace.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "sim/base/state_stream.h"

namespace panelsim {

void Trace::toFile(const std::string& path, bool append) {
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
    endTickRun();
}

void Trace::writeLine(const std::string& line) {
    endTickRun();
    put(line);
}

void Trace::put(const std::string& line) {
    if (mode_ == Mode::File) {
        file_->write(line);
        file_->write("\n");
    } else if (mode_ == Mode::Memory) {
        records_.push_back(nlohmann::json::parse(line));
    }
}

void Trace::tick(std::uint64_t n, std::uint64_t depth, std::uint64_t timeMicroseconds) {
    if (!writes(timeMicroseconds)) {
        return;
    }
    if (!compactTicks_ || mode_ != Mode::File) {
        TraceLine(*this, timeMicroseconds)
            .number("depth", depth)
            .text("kind", "tick")
            .number("n", n);
        return;
    }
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
    std::string line;
    JsonLine record(line, run.time);
    if (run.count == 1) {
        record.number("depth", run.depth).text("kind", "tick").number("n", run.first);
    } else {
        record.number("count", run.count)
            .number("depth", run.depth)
            .number("every_us", run.every)
            .text("kind", "ticks")
            .number("n", run.first);
    }
    record.finish();
    put(line);
}

namespace {

// As the JSON text of a string: quotes, backslashes and control characters escaped the way
// the JSON objects' own text does, bytes that are not UTF-8 as U+FFFD.
void appendJsonText(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    bool plain = true;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            plain = false; // left to the JSON library, which checks and replaces
            break;
        }
    }
    if (!plain) {
        out.pop_back();
        out += nlohmann::json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    std::size_t from = 0; // the start of the run of plain characters not appended yet
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b != '"' && b != '\\') {
            continue;
        }
        out.append(text.data() + from, i - from);
        from = i + 1;
        switch (b) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    out.append(text.data() + from, text.size() - from);
    out += '"';
}

void appendNumber(std::string& out, std::uint64_t value) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

} // namespace

JsonLine::JsonLine(std::string& out, std::uint64_t timeMicroseconds)
    : line_(out), time_(timeMicroseconds) {
    line_.clear();
    line_ += '{';
}

void JsonLine::finish() {
    if (!timeWritten_) {
        placeTime(); // after every key
    }
    line_.back() = '}';
}

TraceLine::TraceLine(Trace& trace, std::uint64_t timeMicroseconds)
    : JsonLine(trace.line_, timeMicroseconds), trace_(trace) {}

TraceLine::~TraceLine() {
    finish();
    trace_.writeLine(trace_.line_);
}

void JsonLine::placeTime() {
    timeWritten_ = true;
    line_ += "\"t_us\":";
    appendNumber(line_, time_);
    line_ += ',';
}

void JsonLine::key(std::string_view name) {
    if (!timeWritten_ && (name.front() > 't' || (name.front() == 't' && name > "t_us"))) {
        placeTime();
    }
    line_ += '"';
    line_ += name;
    line_ += "\":";
}

JsonLine& JsonLine::number(std::string_view name, std::uint64_t value) {
    key(name);
    appendNumber(line_, value);
    line_ += ',';
    return *this;
}

JsonLine& JsonLine::text(std::string_view name, std::string_view value) {
    key(name);
    appendJsonText(line_, value);
    line_ += ',';
    return *this;
}

JsonLine& JsonLine::numbers(std::string_view name, std::span<const std::uint32_t> values) {
    key(name);
    line_ += '[';
    for (const std::uint32_t v : values) {
        appendNumber(line_, v);
        line_ += ',';
    }
    if (values.empty()) {
        line_ += ']';
    } else {
        line_.back() = ']';
    }
    line_ += ',';
    return *this;
}

JsonLine& JsonLine::flag(std::string_view name, bool value) {
    key(name);
    line_ += value ? "true," : "false,";
    return *this;
}

JsonLine& JsonLine::namedNumbers(std::string_view name,
                                 std::vector<std::pair<std::string, std::int64_t>> values) {
    key(name);
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    line_ += '{';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i + 1 < values.size() && values[i + 1].first == values[i].first) {
            continue; // a later one of the same name replaces it
        }
        appendJsonText(line_, values[i].first);
        line_ += ':';
        const std::int64_t v = values[i].second;
        if (v < 0) {
            line_ += '-';
        }
        appendNumber(line_,
                     v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
        line_ += ',';
    }
    if (line_.back() == ',') {
        line_.back() = '}';
    } else {
        line_ += '}';
    }
    line_ += ',';
    return *this;
}

void Trace::rememberServiceCall(std::string_view name, const std::array<std::uint32_t, 4>& r,
                                std::uint64_t timeMicroseconds) {
    recentCalls_[recentCount_ % kKeptServiceCalls] = {name, r, timeMicroseconds};
    ++recentCount_;
}

std::vector<nlohmann::json> Trace::lastServiceCalls() const {
    std::vector<nlohmann::json> out;
    const std::size_t kept = std::min(recentCount_, kKeptServiceCalls);
    for (std::size_t i = recentCount_ - kept; i < recentCount_; ++i) {
        const RecentCall& c = recentCalls_[i % kKeptServiceCalls];
        out.push_back({{"name", c.name}, {"r", c.r}, {"t_us", c.timeMicroseconds}});
    }
    return out;
}

template <typename Stream, typename Self>
void Trace::transfer(Stream& s, Self& self) {
    s.tag("trace");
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
