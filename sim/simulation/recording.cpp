#include "sim/simulation/recording.h"

#include "sim/resident/flash_store.h"

#include <set>

#include "sim/base/input_error.h"
#include "sim/base/input_file.h"
#include "sim/module/module_fault.h"
#include "sim/simulation/run_limits.h"

namespace panelsim {

using nlohmann::json;

std::string bytesToText(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string textToBytes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += text[i];
            continue;
        }
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((b != 0xC2 && b != 0xC3) || (next & 0xC0) != 0x80) {
            throw RecordingError("a byte string holds a character above U+00FF");
        }
        out += static_cast<char>(((b & 0x03) << 6) | (next & 0x3F));
        ++i;
    }
    return out;
}

Recorder::Recorder(const std::string& path, json header) : path_(path) {
    try {
        out_ = std::make_unique<OutputStream>(path);
    } catch (const OutputError& e) {
        throw RecordingError("cannot write the recording " + path + ": " + e.reason());
    }
    header["kind"] = "recording";
    header["format"] = kRecordingFormat;
    out_->write(header.dump() + '\n');
    out_->flush();
}

void Recorder::input(std::string kind, std::uint64_t microseconds, json fields) {
    if (!fields.is_object()) {
        fields = json::object();
    }
    fields["kind"] = std::move(kind);
    fields["t_us"] = microseconds;
    out_->write(fields.dump() + '\n');
    out_->flush(); // a run killed now keeps this input
}

namespace {

// Runs of erased bytes shorter than this are kept inside a run: fewer, longer runs.
constexpr std::size_t kErasedGap = 16;
constexpr std::uint8_t kErased = 0xFF;

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

json flashToJson(std::span<const std::uint8_t> flash) {
    constexpr char kHex[] = "0123456789abcdef";
    json runs = json::array();
    std::size_t i = 0;
    while (i < flash.size()) {
        if (flash[i] == kErased) {
            ++i;
            continue;
        }
        // A run ends at the first gap of kErasedGap erased bytes, or at the end.
        std::size_t end = i;
        std::size_t erased = 0;
        for (std::size_t j = i; j < flash.size() && erased < kErasedGap; ++j) {
            erased = flash[j] == kErased ? erased + 1 : 0;
            if (erased == 0) {
                end = j + 1;
            }
        }
        std::string hex;
        for (std::size_t j = i; j < end; ++j) {
            hex.push_back(kHex[flash[j] >> 4]);
            hex.push_back(kHex[flash[j] & 0xF]);
        }
        runs.push_back(json::array({i, hex}));
        i = end;
    }
    return runs;
}

std::vector<std::uint8_t> flashFromJson(const json& runs) {
    constexpr std::size_t size = FlashGeometry::kBytes;
    std::vector<std::uint8_t> flash(size, kErased);
    if (!runs.is_array()) {
        throw RecordingError("the flash is a list of [offset, \"hex\"] runs");
    }
    for (const json& run : runs) {
        if (!run.is_array() || run.size() != 2 || !run[0].is_number_unsigned() ||
            !run[1].is_string()) {
            throw RecordingError("a flash run is [offset, \"hex\"]");
        }
        const auto offset = run[0].get<std::uint64_t>();
        const std::string& hex = run[1].get_ref<const std::string&>();
        if (hex.size() % 2 != 0 || offset > size || hex.size() / 2 > size - offset) {
            throw RecordingError("a flash run lies outside the flash");
        }
        for (std::size_t k = 0; k < hex.size(); k += 2) {
            const int high = hexValue(hex[k]);
            const int low = hexValue(hex[k + 1]);
            if (high < 0 || low < 0) {
                throw RecordingError("a flash run is not hex");
            }
            flash[offset + k / 2] = static_cast<std::uint8_t>(high * 16 + low);
        }
    }
    return flash;
}

namespace {

const std::set<std::string> kKinds = {"touch", "control", "module", "serial", "end"};

void need(bool ok, const std::string& what) {
    if (!ok) {
        throw RecordingError(what);
    }
}

bool isString(const json& r, const char* field) {
    return r.contains(field) && r[field].is_string();
}

// An unsigned whole number of microseconds no larger than the longest run.
bool isDuration(const json& r, const char* field) {
    return r.contains(field) && r[field].is_number_unsigned() &&
           r[field].get<std::uint64_t>() <= kLongestRunMicroseconds;
}

bool isInteger(const json& r, const char* field, std::int64_t low, std::int64_t high) {
    if (!r.contains(field) || !r[field].is_number_integer()) {
        return false;
    }
    const auto v = r[field].get<std::int64_t>();
    return v >= low && v <= high;
}

const std::string kDurationRange = "a whole number of microseconds from 0 to 1e15 (1e9 s)";

void checkHeader(const json& r, Recording& recording) {
    need(r.contains("format") && r["format"].is_number_integer() &&
             r["format"].get<std::int64_t>() == kRecordingFormat,
         "not a panelsim recording of format " + std::to_string(kRecordingFormat));
    for (const char* text : {"elf", "elf_sha256", "com1"}) {
        need(!r.contains(text) || r[text].is_string(), std::string(text) + " is a string");
    }
    recording.elfSha256 = r.value("elf_sha256", std::string());
    if (r.contains("tick_us")) {
        need(isInteger(r, "tick_us", kMinTickMicroseconds, kMaxTickMicroseconds),
             "tick_us " + r["tick_us"].dump() + " is not a whole number of microseconds from " +
                 std::to_string(kMinTickMicroseconds) + " to " +
                 std::to_string(kMaxTickMicroseconds));
        recording.tickMicroseconds = r["tick_us"].get<std::uint32_t>();
    }
    if (r.contains("widget_calls")) {
        need(r["widget_calls"] == "platform" || r["widget_calls"] == "image",
             "widget_calls " + r["widget_calls"].dump() + " is neither \"platform\" nor \"image\"");
        recording.imageWidgetCalls = r["widget_calls"] == "image";
    }
    if (r.contains("power_cut_seed")) {
        need(isInteger(r, "power_cut_seed", 0, 0xFFFFFFFF),
             "power_cut_seed " + r["power_cut_seed"].dump() + " is not a 32-bit number");
        recording.powerCutSeed = r["power_cut_seed"].get<std::uint32_t>();
    }
    recording.flash = flashFromJson(r.value("flash", json::array()));
}

// The fields a replay reads, so that an edit that breaks one is found before the run.
void checkFields(const std::string& kind, const json& r) {
    if (kind == "touch") {
        need(isString(r, "touch") &&
                 (r["touch"] == "down" || r["touch"] == "move" || r["touch"] == "up"),
             "a touch needs \"touch\": \"down\", \"move\" or \"up\"");
        need(isInteger(r, "x", 0, 319) && isInteger(r, "y", 0, 239),
             "a touch needs integer x and y on the screen (0 <= x < 320, 0 <= y < 240)");
    } else if (kind == "control") {
        need(isString(r, "control") &&
                 (r["control"] == "pause" || r["control"] == "resume" || r["control"] == "step"),
             "a control is \"pause\", \"resume\" or \"step\"");
    } else if (kind == "module") {
        // The live view's changes (the replay takes COM1's answers from the serial lines).
        if (r.contains("channel")) {
            need(isInteger(r, "channel", 0, 7), "a module channel is 0 to 7");
            // NaN and the infinities are written as null.
            need(r.contains("value") && (r["value"].is_number() || r["value"].is_null()),
                 "a module channel needs a number value");
        } else {
            need(isString(r, "fault") && faultFromName(r["fault"].get<std::string>()),
                 "a module record needs a channel or a fault (" + faultNameList() + ")");
            need(r.contains("on") && r["on"].is_boolean(), "a module fault needs on true or false");
        }
    } else if (kind == "serial") {
        need(!r.contains("port") || r["port"].is_string(), "port is a string (\"COM1\")");
        need(isString(r, "request") && isString(r, "reply"),
             "a serial exchange needs request and reply strings");
        need(r.contains("timed_out") && r["timed_out"].is_boolean(),
             "a serial exchange needs timed_out true or false");
        for (const char* field : {"elapsed_us", "waited_us", "arrival_us"}) {
            need((!r.contains(field) && std::string_view(field) != "elapsed_us") ||
                     isDuration(r, field),
                 std::string(field) + " is " + kDurationRange);
        }
        textToBytes(r["request"]);
        textToBytes(r["reply"]);
    }
}

std::uint64_t time(const json& r) {
    need(isDuration(r, "t_us"), "t_us is the virtual time, " + kDurationRange);
    return r["t_us"].get<std::uint64_t>();
}

} // namespace

Recording parseRecording(std::string_view text, const std::string& name) {
    Recording recording;
    std::uint64_t last = 0;
    int number = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
            continue;
        }
        try {
            json r = json::parse(line);
            need(r.is_object() && isString(r, "kind"), "not a record (an object with a kind)");
            const std::string kind = r["kind"];
            if (recording.header.is_null()) {
                need(number == 1 && kind == "recording",
                     "not a panelsim recording of format " + std::to_string(kRecordingFormat));
                checkHeader(r, recording);
                recording.header = std::move(r);
                continue;
            }
            need(kKinds.count(kind) != 0, "unknown kind '" + kind + "'");
            need(!recording.end, "a record after the end");
            const std::uint64_t t = time(r);
            need(t >= last, "time goes backwards");
            last = t;
            checkFields(kind, r);
            if (kind == "end") {
                recording.end = t;
                if (r.contains("power_cut_us")) {
                    need(r["power_cut_us"].is_number_unsigned() &&
                             r["power_cut_us"].get<std::uint64_t>() <= t,
                         "power_cut_us is a time no later than the end");
                    recording.powerCut = r["power_cut_us"].get<std::uint64_t>();
                }
            } else {
                recording.inputs.push_back(std::move(r));
            }
        } catch (const json::exception& e) {
            throw RecordingError(name + ":" + std::to_string(number) + ": " + e.what());
        } catch (const RecordingError& e) {
            throw RecordingError(name + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    if (recording.header.is_null()) {
        throw RecordingError(name + ": empty, not a panelsim recording");
    }
    return recording;
}

Recording readRecording(const std::string& path) {
    std::string text;
    try {
        text = readInputFile(path, kMaxRecordingBytes);
    } catch (const InputError& e) {
        throw RecordingError(e.what());
    }
    return parseRecording(text, path);
}

SerialExchange RecordingLine::exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                                       std::uint64_t nowMicroseconds) {
    SerialExchange e = inner_.exchange(request, timeoutMicroseconds, nowMicroseconds);
    recorder_.input(
        "serial", nowMicroseconds,
        {{"port", port_},
         {"request", bytesToText(request)},
         {"reply", bytesToText(e.reply)},
         {"timed_out", e.timedOut},
         {"waited_us", e.waitedMicroseconds},
         {"elapsed_us", e.elapsedMicroseconds},
         // when the reply's last byte was in, on virtual time
         {"arrival_us", nowMicroseconds + e.waitedMicroseconds + e.elapsedMicroseconds}});
    return e;
}

ReplayLine::ReplayLine(const Recording& recording, std::string port) {
    for (const json& r : recording.inputs) {
        if (r["kind"] != "serial" || r.value("port", "COM1") != port) {
            continue;
        }
        Recorded x;
        x.at = r["t_us"].get<std::uint64_t>();
        x.request = textToBytes(r.at("request").get<std::string>());
        x.exchange.reply = textToBytes(r.at("reply").get<std::string>());
        x.exchange.timedOut = r.at("timed_out").get<bool>();
        x.exchange.waitedMicroseconds = r.value("waited_us", std::uint64_t{0});
        x.exchange.elapsedMicroseconds = r.at("elapsed_us").get<std::uint64_t>();
        left_.push_back(std::move(x));
    }
}

SerialExchange ReplayLine::exchange(std::string_view request, std::uint64_t timeoutMicroseconds,
                                    std::uint64_t nowMicroseconds) {
    if (left_.empty()) {
        // The recording ends before the run does: silence, as from an unplugged line.
        SerialExchange e;
        e.timedOut = true;
        e.elapsedMicroseconds = timeoutMicroseconds;
        return e;
    }
    Recorded next = std::move(left_.front());
    left_.pop_front();
    if (next.request != request || next.at != nowMicroseconds) {
        throw RecordingError(
            "the run has left the recording at " + std::to_string(nowMicroseconds) +
            " us: the panel sent " + json(bytesToText(request)).dump() + ", the recording has " +
            json(bytesToText(next.request)).dump() + " at " + std::to_string(next.at) + " us");
    }
    return next.exchange;
}

} // namespace panelsim
