#include "sim/module/module_model.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace panelsim {
namespace {

constexpr std::array<std::string_view, 6> kFaultNames = {
    "silence", "late", "garbage", "truncated", "wrong-address", "bad-checksum"};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// A decimal number, or nan / inf / -inf (any case). Nothing else, not even trailing blanks.
std::optional<double> parseNumber(std::string_view text) {
    const std::string word = lower(text);
    if (word == "nan") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (word == "inf" || word == "+inf") {
        return std::numeric_limits<double>::infinity();
    }
    if (word == "-inf") {
        return -std::numeric_limits<double>::infinity();
    }
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::uint64_t secondsToMicroseconds(double seconds, std::string_view what,
                                    std::string_view context) {
    // A bound well below 2^64 microseconds, and far beyond any run.
    constexpr double kMaxSeconds = 1e12;
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxSeconds) {
        throw ModuleError(std::string(context) + ": " + std::string(what) +
                          " must be a time in seconds from 0 to 1e12");
    }
    return static_cast<std::uint64_t>(std::llround(seconds * 1e6));
}

std::uint64_t splitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

void checkChannel(std::size_t channel) {
    if (channel >= protocol::kChannels) {
        throw ModuleError("channel " + std::to_string(channel) + " does not exist (0 to 7)");
    }
}

void checkPeriod(double period, std::string_view what) {
    if (!std::isfinite(period) || period <= 0) {
        throw ModuleError(std::string(what) + ": period_s must be a positive number");
    }
}

void validateSource(const ChannelSource& source) {
    if (const auto* sine = std::get_if<SineSource>(&source)) {
        checkPeriod(sine->periodSeconds, "sine");
    } else if (const auto* ramp = std::get_if<RampSource>(&source)) {
        checkPeriod(ramp->periodSeconds, "ramp");
    } else if (const auto* line = std::get_if<TimelineSource>(&source)) {
        if (!line->timeline || line->timeline->rows.empty()) {
            throw ModuleError("timeline: no rows");
        }
        if (line->column >= protocol::kChannels) {
            throw ModuleError("timeline: column " + std::to_string(line->column) +
                              " does not exist (0 to 7)");
        }
    }
}

} // namespace

// ---- Sources ------------------------------------------------------------------------------

double Timeline::valueAt(std::size_t channel, double timeSeconds) const {
    if (rows.empty() || channel >= protocol::kChannels) {
        return 0.0;
    }
    // First row later than the time; the one before it is in force.
    const auto next =
        std::upper_bound(rows.begin(), rows.end(), timeSeconds,
                         [](double t, const Row& row) { return t < row.timeSeconds; });
    if (next == rows.begin()) {
        return rows.front().values[channel];
    }
    const Row& row = *(next - 1);
    if (next == rows.end() || interpolation == Interpolation::Step) {
        return row.values[channel];
    }
    const double a = row.values[channel];
    const double b = next->values[channel];
    if (!std::isfinite(a) || !std::isfinite(b)) {
        // No straight line to or from a special value: hold it until the next row.
        return a;
    }
    const double f = (timeSeconds - row.timeSeconds) / (next->timeSeconds - row.timeSeconds);
    return a + (b - a) * f;
}

double sampleSource(const ChannelSource& source, std::uint64_t nowMicroseconds) {
    const double t = static_cast<double>(nowMicroseconds) / 1e6;
    struct Sampler {
        double t;
        std::uint64_t us;
        double operator()(const ConstantSource& s) const { return s.value; }
        double operator()(const SineSource& s) const {
            const double phase = std::fmod(t, s.periodSeconds) / s.periodSeconds;
            return s.offset + s.amplitude * std::sin(2 * std::numbers::pi * phase +
                                                     s.phaseDegrees * std::numbers::pi / 180);
        }
        double operator()(const RampSource& s) const {
            const double phase = std::fmod(t, s.periodSeconds) / s.periodSeconds;
            return s.from + (s.to - s.from) * phase;
        }
        double operator()(const NoiseSource& s) const {
            const std::uint64_t h = splitMix(s.seed ^ splitMix(us));
            const double unit = static_cast<double>(h >> 11) * 0x1.0p-53; // [0, 1)
            return s.offset + s.amplitude * (2 * unit - 1);
        }
        double operator()(const TimelineSource& s) const {
            return s.timeline ? s.timeline->valueAt(s.column, t) : 0.0;
        }
    };
    return std::visit(Sampler{t, nowMicroseconds}, source);
}

// ---- CSV timeline -------------------------------------------------------------------------

Timeline parseTimelineCsv(std::string_view text, std::string_view fileName,
                          Interpolation interpolation) {
    Timeline timeline;
    timeline.interpolation = interpolation;
    std::size_t lineNumber = 0;
    bool firstContentLine = true;
    // Spreadsheets often save UTF-8 with a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view raw = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        ++lineNumber;
        const std::string_view line = trim(raw);
        const std::string where = std::string(fileName) + ":" + std::to_string(lineNumber);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (firstContentLine && lower(line.substr(0, 4)) == "time") {
            firstContentLine = false;
            continue;
        }
        firstContentLine = false;
        std::vector<std::string_view> fields;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = line.find(',', start);
            fields.push_back(trim(line.substr(
                start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
            if (comma == std::string_view::npos) {
                break;
            }
            start = comma + 1;
        }
        if (fields.size() != 1 + protocol::kChannels) {
            throw ModuleError(where + ": expected 9 fields (time_s,ch0..ch7), got " +
                              std::to_string(fields.size()));
        }
        Timeline::Row row;
        const auto time = parseNumber(fields[0]);
        if (!time || !std::isfinite(*time) || *time < 0) {
            throw ModuleError(where + ": time_s '" + std::string(fields[0]) +
                              "' is not a time in seconds (0 or more)");
        }
        row.timeSeconds = *time;
        if (!timeline.rows.empty() && row.timeSeconds <= timeline.rows.back().timeSeconds) {
            throw ModuleError(where + ": time_s " + std::string(fields[0]) +
                              " is not after the previous row's");
        }
        for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
            const auto value = parseNumber(fields[ch + 1]);
            if (!value) {
                throw ModuleError(where + ": ch" + std::to_string(ch) + " '" +
                                  std::string(fields[ch + 1]) +
                                  "' is not a number (or nan, inf, -inf)");
            }
            row.values[ch] = *value;
        }
        timeline.rows.push_back(row);
    }
    if (timeline.rows.empty()) {
        throw ModuleError(std::string(fileName) + ": no data rows");
    }
    return timeline;
}

Timeline loadTimelineCsv(const std::filesystem::path& file, Interpolation interpolation) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw ModuleError(file.string() + ": cannot be read");
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseTimelineCsv(text.str(), file.string(), interpolation);
}

// ---- Faults and command-line forms --------------------------------------------------------

std::string_view faultName(ModuleFault kind) {
    return kFaultNames.at(static_cast<std::size_t>(kind));
}

std::optional<ModuleFault> faultFromName(std::string_view name) {
    const std::string wanted = lower(name);
    for (std::size_t i = 0; i < kFaultNames.size(); ++i) {
        if (kFaultNames[i] == wanted) {
            return static_cast<ModuleFault>(i);
        }
    }
    return std::nullopt;
}

bool FaultSpec::activeAt(std::uint64_t nowMicroseconds) const {
    return nowMicroseconds >= fromMicroseconds &&
           (!untilMicroseconds || nowMicroseconds < *untilMicroseconds);
}

ChannelAssignment parseChannelAssignment(std::string_view text) {
    const std::string context = "--ai '" + std::string(text) + "'";
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        throw ModuleError(context + ": expected K=VALUE (channel 0 to 7, a number, nan, inf "
                                    "or -inf)");
    }
    const std::string_view key = text.substr(0, eq);
    if (key.size() != 1 || key[0] < '0' || key[0] > '7') {
        throw ModuleError(context + ": channel '" + std::string(key) + "' is not 0 to 7");
    }
    const auto value = parseNumber(text.substr(eq + 1));
    if (!value) {
        throw ModuleError(context + ": value '" + std::string(text.substr(eq + 1)) +
                          "' is not a number, nan, inf or -inf");
    }
    return {static_cast<std::size_t>(key[0] - '0'), *value};
}

std::uint8_t parseModuleAddress(std::string_view text) {
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const std::string_view digits = hex ? text.substr(2) : text;
    unsigned value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
        value > 255) {
        throw ModuleError("--address '" + std::string(text) +
                          "': expected 0 to 255, or 0x00 to 0xFF");
    }
    return static_cast<std::uint8_t>(value);
}

FaultSpec parseFaultSpec(std::string_view text) {
    const std::string context = "--fault '" + std::string(text) + "'";
    const std::size_t at = text.find('@');
    const std::string_view name = text.substr(0, at);
    const auto kind = faultFromName(name);
    if (!kind) {
        throw ModuleError(context + ": unknown fault '" + std::string(name) +
                          "' (silence, late, garbage, truncated, wrong-address, bad-checksum)");
    }
    FaultSpec spec{*kind, 0, std::nullopt};
    if (at == std::string_view::npos) {
        return spec;
    }
    const std::string_view span = text.substr(at + 1);
    // T1 and T2 are non-negative, so the first '-' after T1's first character separates them
    // (an exponent's sign follows an 'e').
    std::size_t dash = std::string_view::npos;
    for (std::size_t i = 1; i < span.size(); ++i) {
        if (span[i] == '-' && span[i - 1] != 'e' && span[i - 1] != 'E') {
            dash = i;
            break;
        }
    }
    const auto readTime = [&](std::string_view field, std::string_view what) {
        const auto value = parseNumber(field);
        if (!value) {
            throw ModuleError(context + ": " + std::string(what) + " '" + std::string(field) +
                              "' is not a number of seconds");
        }
        return secondsToMicroseconds(*value, what, context);
    };
    spec.fromMicroseconds = readTime(span.substr(0, dash), "start");
    if (dash != std::string_view::npos) {
        spec.untilMicroseconds = readTime(span.substr(dash + 1), "end");
        if (*spec.untilMicroseconds <= spec.fromMicroseconds) {
            throw ModuleError(context + ": the end must be after the start");
        }
    }
    return spec;
}

// ---- Scenario files -----------------------------------------------------------------------

namespace {

using nlohmann::json;

class ScenarioReader {
  public:
    ScenarioReader(const std::filesystem::path& file, ModuleConfig& config)
        : file_(file), config_(config) {}

    void read(const json& root) {
        if (!root.is_object()) {
            fail("", "the top level must be an object");
        }
        for (const auto& [key, value] : root.items()) {
            if (key != "address" && key != "checksum" && key != "late_delay_ms" &&
                key != "timeline" && key != "channels" && key != "faults") {
                fail(key, "unknown key (address, checksum, late_delay_ms, timeline, channels, "
                          "faults)");
            }
        }
        if (root.contains("address")) {
            readAddress(root["address"]);
        }
        if (root.contains("checksum")) {
            if (!root["checksum"].is_boolean()) {
                fail("checksum", "must be true or false");
            }
            config_.checksum = root["checksum"].get<bool>();
        }
        if (root.contains("late_delay_ms")) {
            const json& v = root["late_delay_ms"];
            if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 3'600'000) {
                fail("late_delay_ms", "must be a number of milliseconds from 0 to 3600000");
            }
            config_.lateDelayMicroseconds =
                static_cast<std::uint64_t>(std::llround(v.get<double>() * 1000));
        }
        if (root.contains("timeline")) {
            readTimeline(root["timeline"]);
        }
        if (root.contains("channels")) {
            readChannels(root["channels"]);
        }
        if (root.contains("faults")) {
            readFaults(root["faults"]);
        }
    }

  private:
    [[noreturn]] void fail(std::string_view key, std::string_view message) const {
        throw ModuleError(file_.string() + (key.empty() ? "" : ": " + std::string(key)) + ": " +
                          std::string(message));
    }

    void readAddress(const json& v) {
        if (v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= 255) {
            config_.address = static_cast<std::uint8_t>(v.get<long long>());
            return;
        }
        if (v.is_string()) {
            try {
                config_.address = parseModuleAddress(v.get<std::string>());
                return;
            } catch (const ModuleError&) {
            }
        }
        fail("address", "must be an integer from 0 to 255 (or a string \"0x00\" to \"0xFF\")");
    }

    double number(const json& v, std::string_view key) const {
        if (v.is_number()) {
            return v.get<double>();
        }
        if (v.is_string()) {
            if (const auto n = parseNumber(v.get<std::string>())) {
                return *n;
            }
        }
        fail(key, "must be a number (or \"nan\", \"inf\", \"-inf\")");
    }

    double finite(const json& object, std::string_view field, double fallback,
                  const std::string& key) const {
        if (!object.contains(field)) {
            return fallback;
        }
        const double value = number(object[std::string(field)], key + "." + std::string(field));
        if (!std::isfinite(value)) {
            fail(key + "." + std::string(field), "must be a finite number");
        }
        return value;
    }

    ChannelSource source(const json& v, const std::string& key) const {
        if (!v.is_object()) {
            return ConstantSource{number(v, key)};
        }
        if (!v.contains("type") || !v["type"].is_string()) {
            fail(key, "an object needs \"type\": constant, sine, ramp or noise");
        }
        const std::string type = v["type"].get<std::string>();
        const auto allow = [&](std::initializer_list<std::string_view> fields) {
            for (const auto& [field, ignored] : v.items()) {
                if (field != "type" &&
                    std::find(fields.begin(), fields.end(), field) == fields.end()) {
                    fail(key + "." + field, "unknown key for a " + type + " channel");
                }
            }
        };
        ChannelSource result;
        if (type == "constant") {
            allow({"value"});
            result = ConstantSource{v.contains("value") ? number(v["value"], key + ".value") : 0};
        } else if (type == "sine") {
            allow({"amplitude", "period_s", "offset", "phase_deg"});
            result = SineSource{finite(v, "amplitude", 1, key), finite(v, "period_s", 1, key),
                                finite(v, "offset", 0, key), finite(v, "phase_deg", 0, key)};
        } else if (type == "ramp") {
            allow({"from", "to", "period_s"});
            result = RampSource{finite(v, "from", 0, key), finite(v, "to", 1, key),
                                finite(v, "period_s", 1, key)};
        } else if (type == "noise") {
            allow({"offset", "amplitude", "seed"});
            std::uint64_t seed = 1;
            if (v.contains("seed")) {
                if (!v["seed"].is_number_unsigned()) {
                    fail(key + ".seed", "must be a non-negative integer");
                }
                seed = v["seed"].get<std::uint64_t>();
            }
            result = NoiseSource{finite(v, "offset", 0, key), finite(v, "amplitude", 1, key), seed};
        } else {
            fail(key + ".type", "unknown type '" + type + "' (constant, sine, ramp, noise)");
        }
        try {
            validateSource(result);
        } catch (const ModuleError& e) {
            fail(key, e.what());
        }
        return result;
    }

    void readChannels(const json& v) {
        if (v.is_array()) {
            if (v.size() > protocol::kChannels) {
                fail("channels", "has more than 8 entries");
            }
            for (std::size_t ch = 0; ch < v.size(); ++ch) {
                if (!v[ch].is_null()) {
                    config_.channels[ch] = source(v[ch], "channels[" + std::to_string(ch) + "]");
                }
            }
            return;
        }
        if (!v.is_object()) {
            fail("channels", "must be an array or an object keyed \"0\" to \"7\"");
        }
        for (const auto& [key, value] : v.items()) {
            if (key.size() != 1 || key[0] < '0' || key[0] > '7') {
                fail("channels." + key, "is not a channel (\"0\" to \"7\")");
            }
            config_.channels[static_cast<std::size_t>(key[0] - '0')] =
                source(value, "channels." + key);
        }
    }

    void readTimeline(const json& v) {
        if (!v.is_object() || !v.contains("csv") || !v["csv"].is_string()) {
            fail("timeline", "must be an object with \"csv\": a file name");
        }
        for (const auto& [key, ignored] : v.items()) {
            if (key != "csv" && key != "interpolation") {
                fail("timeline." + key, "unknown key (csv, interpolation)");
            }
        }
        Interpolation interpolation = Interpolation::Step;
        if (v.contains("interpolation")) {
            const json& mode = v["interpolation"];
            if (mode == "linear") {
                interpolation = Interpolation::Linear;
            } else if (mode != "step") {
                fail("timeline.interpolation", "must be \"step\" or \"linear\"");
            }
        }
        std::filesystem::path csv = v["csv"].get<std::string>();
        if (csv.is_relative()) {
            csv = file_.parent_path() / csv;
        }
        auto timeline = std::make_shared<const Timeline>(loadTimelineCsv(csv, interpolation));
        for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
            config_.channels[ch] = TimelineSource{timeline, ch};
        }
    }

    void readFaults(const json& v) {
        if (!v.is_array()) {
            fail("faults", "must be an array");
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
            const std::string key = "faults[" + std::to_string(i) + "]";
            const json& entry = v[i];
            if (entry.is_string()) {
                try {
                    config_.faults.push_back(parseFaultSpec(entry.get<std::string>()));
                } catch (const ModuleError& e) {
                    fail(key, e.what());
                }
                continue;
            }
            if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string()) {
                fail(key, "must be \"KIND[@T1[-T2]]\" or an object with \"kind\"");
            }
            for (const auto& [field, ignored] : entry.items()) {
                if (field != "kind" && field != "from_s" && field != "until_s") {
                    fail(key + "." + field, "unknown key (kind, from_s, until_s)");
                }
            }
            const auto kind = faultFromName(entry["kind"].get<std::string>());
            if (!kind) {
                fail(key + ".kind", "unknown fault (silence, late, garbage, truncated, "
                                    "wrong-address, bad-checksum)");
            }
            FaultSpec spec{*kind, 0, std::nullopt};
            if (entry.contains("from_s")) {
                spec.fromMicroseconds =
                    secondsToMicroseconds(number(entry["from_s"], key + ".from_s"), "from_s",
                                          file_.string() + ": " + key);
            }
            if (entry.contains("until_s")) {
                spec.untilMicroseconds =
                    secondsToMicroseconds(number(entry["until_s"], key + ".until_s"), "until_s",
                                          file_.string() + ": " + key);
                if (*spec.untilMicroseconds <= spec.fromMicroseconds) {
                    fail(key, "until_s must be after from_s");
                }
            }
            config_.faults.push_back(spec);
        }
    }

    const std::filesystem::path& file_;
    ModuleConfig& config_;
};

} // namespace

ModuleConfig parseScenario(std::string_view text, const std::filesystem::path& file,
                           ModuleConfig base) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        throw ModuleError(file.string() + ": not valid JSON: " + e.what());
    }
    ScenarioReader(file, base).read(root);
    return base;
}

ModuleConfig loadScenario(const std::filesystem::path& file, ModuleConfig base) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw ModuleError(file.string() + ": cannot be read");
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseScenario(text.str(), file, std::move(base));
}

// ---- The module ---------------------------------------------------------------------------

ModuleModel::ModuleModel(ModuleConfig config) : config_(std::move(config)) {
    for (const auto& channel : config_.channels) {
        validateSource(channel);
    }
}

std::uint8_t ModuleModel::address() const {
    std::lock_guard lock(mutex_);
    return config_.address;
}

bool ModuleModel::checksum() const {
    std::lock_guard lock(mutex_);
    return config_.checksum;
}

std::uint64_t ModuleModel::lateDelayMicroseconds() const {
    std::lock_guard lock(mutex_);
    return config_.lateDelayMicroseconds;
}

void ModuleModel::setAddress(std::uint8_t address) {
    std::lock_guard lock(mutex_);
    config_.address = address;
}

void ModuleModel::setChecksum(bool on) {
    std::lock_guard lock(mutex_);
    config_.checksum = on;
}

void ModuleModel::setChannel(std::size_t channel, ChannelSource source) {
    checkChannel(channel);
    validateSource(source);
    std::lock_guard lock(mutex_);
    config_.channels[channel] = std::move(source);
}

void ModuleModel::setChannelValue(std::size_t channel, double value) {
    setChannel(channel, ConstantSource{value});
}

void ModuleModel::setChannelFromText(std::string_view text) {
    const auto assignment = parseChannelAssignment(text);
    setChannelValue(assignment.channel, assignment.value);
}

void ModuleModel::addFault(const FaultSpec& fault) {
    std::lock_guard lock(mutex_);
    config_.faults.push_back(fault);
}

void ModuleModel::setFault(const FaultSpec& fault) {
    std::lock_guard lock(mutex_);
    std::erase_if(config_.faults, [&](const FaultSpec& f) { return f.kind == fault.kind; });
    config_.faults.push_back(fault);
}

void ModuleModel::setFaultFromText(std::string_view text) {
    setFault(parseFaultSpec(text));
}

void ModuleModel::clearFault(std::string_view name) {
    const auto kind = faultFromName(name);
    if (!kind) {
        throw ModuleError("unknown fault '" + std::string(name) +
                          "' (silence, late, garbage, truncated, wrong-address, bad-checksum)");
    }
    std::lock_guard lock(mutex_);
    std::erase_if(config_.faults, [&](const FaultSpec& f) { return f.kind == *kind; });
}

void ModuleModel::clearFaults() {
    std::lock_guard lock(mutex_);
    config_.faults.clear();
}

std::vector<FaultSpec> ModuleModel::faults() const {
    std::lock_guard lock(mutex_);
    return config_.faults;
}

protocol::Readings ModuleModel::sample(std::uint64_t nowMicroseconds) const {
    std::lock_guard lock(mutex_);
    protocol::Readings readings{};
    for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
        readings[ch] = protocol::narrowToFloat(sampleSource(config_.channels[ch], nowMicroseconds));
    }
    return readings;
}

std::optional<ModuleFault> ModuleModel::activeFault(std::uint64_t nowMicroseconds) const {
    std::lock_guard lock(mutex_);
    std::optional<ModuleFault> first;
    for (const auto& fault : config_.faults) {
        if (fault.activeAt(nowMicroseconds) && (!first || fault.kind < *first)) {
            first = fault.kind;
        }
    }
    return first;
}

ModuleResponse ModuleModel::respond(std::string_view frame, std::uint64_t nowMicroseconds) {
    const auto request = protocol::parseRequest(frame);
    const std::uint8_t own = address();
    const bool withChecksum = checksum();
    // Frames for other modules, and frames damaged on the way, get no answer at all.
    if (!request || request->address != own || (request->hasChecksum && !request->checksumValid) ||
        (withChecksum && !request->hasChecksum)) {
        return {};
    }
    if (request->command != protocol::Command::ReadAll) {
        return {protocol::encodeNak(own, withChecksum), false, std::nullopt};
    }
    const auto fault = activeFault(nowMicroseconds);
    const auto readings = sample(nowMicroseconds);
    ModuleResponse response{protocol::encodeReply(own, readings, withChecksum), false, fault};
    if (!fault) {
        return response;
    }
    switch (*fault) {
    case ModuleFault::Silence:
        response.bytes.clear();
        break;
    case ModuleFault::Late:
        response.late = true;
        break;
    case ModuleFault::Garbage: {
        // Never starts with two hex digits, so it can never pass for a reply.
        constexpr std::string_view kJunk = "!#$%&()*/<>?@[]^_{|}~";
        std::uint64_t h = splitMix(nowMicroseconds);
        const std::size_t length = 12 + h % 29;
        response.bytes.clear();
        for (std::size_t i = 0; i < length; ++i) {
            h = splitMix(h);
            response.bytes.push_back(kJunk[h % kJunk.size()]);
        }
        response.bytes.push_back(protocol::kTerminator);
        break;
    }
    case ModuleFault::Truncated:
        response.bytes.resize(response.bytes.size() / 2);
        break;
    case ModuleFault::WrongAddress:
        response.bytes =
            protocol::encodeReply(static_cast<std::uint8_t>(own + 1), readings, withChecksum);
        break;
    case ModuleFault::BadChecksum: {
        std::string body = protocol::encodeReply(own, readings, false);
        body.pop_back();
        const auto wrong = static_cast<std::uint8_t>(protocol::checksum(body) + 1);
        constexpr char kHex[] = "0123456789ABCDEF";
        body.push_back(';');
        body.push_back(kHex[wrong >> 4]);
        body.push_back(kHex[wrong & 0xF]);
        body.push_back(protocol::kTerminator);
        response.bytes = std::move(body);
        break;
    }
    }
    return response;
}

} // namespace panelsim
