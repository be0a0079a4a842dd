#include "sim/simulation/recording.h"

#include <algorithm>
#include <set>

#include "sim/base/input_error.h"
#include "sim/base/input_file.h"
#include "sim/board/trace.h"
#include "sim/module/module_fault.h"
#include "sim/resident/flash_store.h"
#include "sim/serial/port_names.h"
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
    line_ = header.dump();
    line_ += '\n';
    writeLine(line_);
}

void Recorder::input(std::string kind, std::uint64_t microseconds, json fields) {
    if (!fields.is_object()) {
        fields = json::object();
    }
    fields["kind"] = std::move(kind);
    fields["t_us"] = microseconds;
    line_ = fields.dump();
    line_ += '\n';
    writeLine(line_);
}

void Recorder::serial(std::string_view port, std::string_view request, const SerialExchange& e,
                      std::uint64_t microseconds) {
    JsonLine line(microseconds);
    // when the reply's last byte was in, on virtual time
    line.number("arrival_us", microseconds + e.waitedMicroseconds + e.elapsedMicroseconds)
        .number("elapsed_us", e.elapsedMicroseconds)
        .text("kind", "serial")
        .text("port", port)
        .text("reply", bytesToText(e.reply))
        .text("request", bytesToText(request))
        .flag("timed_out", e.timedOut)
        .number("waited_us", e.waitedMicroseconds);
    writeLine(line.finish(true));
}

// Each line handed to the system at once: what it has been handed survives the process. A
// recording that can no longer be written (a full disk) goes on without it rather than ending
// the run.
void Recorder::writeLine(std::string_view line) {
    out_->write(line);
    out_->flush();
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

const std::set<std::string> kKinds = {"touch", "control", "module", "serial", "line", "end"};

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
    if (r.contains("ports")) {
        const json& ports = r["ports"];
        need(ports.is_object() && std::all_of(ports.items().begin(), ports.items().end(),
                                              [](const auto& p) {
                                                  return portIndex(p.key()).has_value() &&
                                                         p.value().is_string();
                                              }),
             "ports are {\"COM2\": what it was wired to}, COM2 to COM4");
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
        need(isString(r, "control") && (r["control"] == "pause" || r["control"] == "resume" ||
                                        r["control"] == "step" || r["control"] == "power_cut"),
             "a control is \"pause\", \"resume\", \"step\" or \"power_cut\"");
        if (r["control"] == "power_cut") {
            need(isDuration(r, "at_us") &&
                     r["at_us"].get<std::uint64_t>() >= r["t_us"].get<std::uint64_t>(),
                 "a power cut needs at_us, a time no earlier than its own");
        }
    } else if (kind == "module") {
        // A front end's change of a device (the replay takes the ports' answers from the serial
        // lines). A control names its port and itself, its arguments by name.
        if (r.contains("control")) {
            need(isString(r, "port") && portIndex(r["port"].get<std::string>()).has_value(),
                 "a device control names its port, COM1 to COM4");
            need(isString(r, "control"), "a device control names the control");
            return;
        }
        // The first panelsim's: COM1's module, by a channel or a fault.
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
    } else if (kind == "line") {
        const auto unsignedField = [&r](const char* name) {
            return r.contains(name) && r[name].is_number_unsigned();
        };
        need(r.contains("port") && r["port"].is_string(), "a line record needs its port");
        need(r.contains("call") && r["call"].is_string() &&
                 (r["call"] == "send" || r["call"] == "receive" || r["call"] == "waiting"),
             "a line record's call is \"send\", \"receive\" or \"waiting\"");
        if (r["call"] == "waiting") {
            need(unsignedField("count"), "a waiting record needs its count");
            return;
        }
        need(r.contains("bytes") && r["bytes"].is_string(), "a line record needs its bytes");
        textToBytes(r["bytes"]);
        need(unsignedField("timeout_us"), "a line record needs timeout_us");
        if (r["call"] == "send") {
            need(unsignedField("done_us") && r.contains("closed") && r["closed"].is_boolean() &&
                     r.contains("timed_out") && r["timed_out"].is_boolean(),
                 "a send record needs done_us, closed and timed_out");
            return;
        }
        need(unsignedField("max") && unsignedField("end_us") && r.contains("complete") &&
                 r["complete"].is_boolean() && r.contains("closed") && r["closed"].is_boolean() &&
                 r.contains("first") && r["first"].is_boolean(),
             "a receive record needs max, end_us, complete, closed and first");
        need(r.contains("terminator") &&
                 (r["terminator"].is_null() ||
                  (r["terminator"].is_string() && textToBytes(r["terminator"]).size() == 1)),
             "a receive record's terminator is one byte or null");
        need(r.contains("arrivals_us") && r["arrivals_us"].is_array() &&
                 r["arrivals_us"].size() == textToBytes(r["bytes"]).size() &&
                 std::all_of(r["arrivals_us"].begin(), r["arrivals_us"].end(),
                             [](const json& t) { return t.is_number_unsigned(); }),
             "a receive record needs an arrival time for each byte");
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

SerialExchange RecordingExchanger::exchange(std::string_view request,
                                            std::uint64_t timeoutMicroseconds,
                                            std::uint64_t nowMicroseconds) {
    SerialExchange e = inner_.exchange(request, timeoutMicroseconds, nowMicroseconds);
    recorder_.serial(port_, request, e, nowMicroseconds);
    return e;
}

ReplayExchanger::ReplayExchanger(const Recording& recording, std::string port) {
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

SerialExchange ReplayExchanger::exchange(std::string_view request,
                                         std::uint64_t timeoutMicroseconds,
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

SendResult RecordingLine::send(std::string_view bytes, std::uint64_t nowMicroseconds,
                               std::uint64_t timeoutMicroseconds) {
    const SendResult r = inner_.send(bytes, nowMicroseconds, timeoutMicroseconds);
    recorder_.input("line", nowMicroseconds,
                    {{"port", port_},
                     {"call", "send"},
                     {"bytes", bytesToText(bytes)},
                     {"timeout_us", timeoutMicroseconds},
                     {"done_us", r.doneMicroseconds},
                     {"closed", r.closed},
                     {"timed_out", r.timedOut}});
    return r;
}

ReceiveResult RecordingLine::receive(const ReceiveRequest& request) {
    ReceiveResult r = inner_.receive(request);
    recorder_.input(
        "line", request.nowMicroseconds,
        {{"port", port_},
         {"call", "receive"},
         {"timeout_us", request.timeoutMicroseconds},
         {"max", request.maxBytes},
         {"terminator",
          request.terminator ? json(bytesToText(std::string(1, *request.terminator))) : json()},
         {"first", request.firstBytes},
         {"bytes", bytesToText(r.bytes)},
         {"arrivals_us", r.arrivals},
         {"end_us", r.endMicroseconds},
         {"complete", r.complete},
         {"closed", r.closed}});
    return r;
}

std::size_t RecordingLine::waiting(std::uint64_t nowMicroseconds) {
    const std::size_t n = inner_.waiting(nowMicroseconds);
    recorder_.input("line", nowMicroseconds, {{"port", port_}, {"call", "waiting"}, {"count", n}});
    return n;
}

ReplayLine::ReplayLine(const Recording& recording, std::string port) : port_(std::move(port)) {
    for (const json& r : recording.inputs) {
        if (r["kind"] == "line" && r["port"] == port_) {
            left_.push_back(r);
        }
    }
}

json ReplayLine::next(const char* call, std::uint64_t nowMicroseconds) {
    if (left_.empty()) {
        return nullptr;
    }
    json r = std::move(left_.front());
    left_.pop_front();
    if (r["call"] != call || r["t_us"].get<std::uint64_t>() != nowMicroseconds) {
        throw RecordingError("the run has left the recording at " +
                             std::to_string(nowMicroseconds) + " us: the panel's " + call + " on " +
                             port_ + ", the recording has its " + r["call"].get<std::string>() +
                             " at " + std::to_string(r["t_us"].get<std::uint64_t>()) + " us");
    }
    return r;
}

SendResult ReplayLine::send(std::string_view bytes, std::uint64_t nowMicroseconds,
                            std::uint64_t timeoutMicroseconds) {
    const json r = next("send", nowMicroseconds);
    if (r.is_null()) {
        return {nowMicroseconds, false, false};
    }
    if (textToBytes(r["bytes"]) != bytes || r["timeout_us"] != timeoutMicroseconds) {
        throw RecordingError("the run has left the recording at " +
                             std::to_string(nowMicroseconds) + " us: the panel sent " +
                             json(bytesToText(bytes)).dump() + " on " + port_ +
                             ", the recording has " + r["bytes"].dump());
    }
    return {r["done_us"].get<std::uint64_t>(), r["closed"].get<bool>(), r["timed_out"].get<bool>()};
}

ReceiveResult ReplayLine::receive(const ReceiveRequest& request) {
    const json r = next("receive", request.nowMicroseconds);
    ReceiveResult out;
    if (r.is_null()) {
        out.complete = request.maxBytes == 0;
        out.endMicroseconds =
            request.nowMicroseconds + (out.complete ? 0 : request.timeoutMicroseconds);
        return out;
    }
    const json terminator =
        request.terminator ? json(bytesToText(std::string(1, *request.terminator))) : json();
    if (r["timeout_us"] != request.timeoutMicroseconds || r["max"] != request.maxBytes ||
        r["terminator"] != terminator || r["first"] != request.firstBytes) {
        throw RecordingError(
            "the run has left the recording at " + std::to_string(request.nowMicroseconds) +
            " us: the panel waits otherwise on " + port_ + " than the recorded run did");
    }
    out.bytes = textToBytes(r["bytes"]);
    out.arrivals = r["arrivals_us"].get<std::vector<std::uint64_t>>();
    out.endMicroseconds = r["end_us"];
    out.complete = r["complete"];
    out.closed = r["closed"];
    return out;
}

std::size_t ReplayLine::waiting(std::uint64_t nowMicroseconds) {
    const json r = next("waiting", nowMicroseconds);
    return r.is_null() ? 0 : r["count"].get<std::size_t>();
}

} // namespace panelsim
