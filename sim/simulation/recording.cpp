#include "sim/simulation/recording.h"

#include "sim/resident/flash_store.h"

#include <set>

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

Recorder::Recorder(const std::string& path, json header)
    : path_(path), out_(path, std::ios::out | std::ios::trunc) {
    if (!out_) {
        throw RecordingError("cannot write the recording " + path);
    }
    header["kind"] = "recording";
    header["format"] = kRecordingFormat;
    out_ << header.dump() << '\n' << std::flush;
}

void Recorder::input(std::string kind, std::uint64_t microseconds, json fields) {
    if (!fields.is_object()) {
        fields = json::object();
    }
    fields["kind"] = std::move(kind);
    fields["t_us"] = microseconds;
    out_ << fields.dump() << '\n' << std::flush;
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

void need(bool ok, const char* what) {
    if (!ok) {
        throw RecordingError(what);
    }
}

// The fields a replay reads, so that an edit that breaks one is found before the run.
void checkFields(const std::string& kind, const json& r) {
    if (kind == "touch") {
        need(r.contains("touch") && r["touch"].is_string() &&
                 (r["touch"] == "down" || r["touch"] == "move" || r["touch"] == "up"),
             "a touch needs \"touch\": \"down\", \"move\" or \"up\"");
        need(r.contains("x") && r["x"].is_number_integer() && r.contains("y") &&
                 r["y"].is_number_integer(),
             "a touch needs integer x and y");
    } else if (kind == "control") {
        need(r.contains("control") && r["control"].is_string() &&
                 (r["control"] == "pause" || r["control"] == "resume" || r["control"] == "step"),
             "a control is \"pause\", \"resume\" or \"step\"");
    } else if (kind == "serial") {
        need(r.contains("request") && r["request"].is_string() && r.contains("reply") &&
                 r["reply"].is_string(),
             "a serial exchange needs request and reply strings");
        need(r.contains("timed_out") && r["timed_out"].is_boolean(),
             "a serial exchange needs timed_out true or false");
        need(r.contains("elapsed_us") && r["elapsed_us"].is_number_unsigned(),
             "a serial exchange needs elapsed_us");
        need(!r.contains("waited_us") || r["waited_us"].is_number_unsigned(),
             "waited_us is a number of microseconds");
        textToBytes(r["request"]);
        textToBytes(r["reply"]);
    }
}

std::uint64_t time(const json& r) {
    if (!r.contains("t_us") || !r["t_us"].is_number_unsigned()) {
        throw RecordingError("no t_us (virtual microseconds)");
    }
    return r["t_us"].get<std::uint64_t>();
}

} // namespace

Recording readRecording(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw RecordingError(path + ": cannot read the recording");
    }
    Recording recording;
    std::uint64_t last = 0;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        try {
            json r = json::parse(line);
            if (!r.is_object() || !r.contains("kind") || !r["kind"].is_string()) {
                throw RecordingError("not a record (an object with a kind)");
            }
            const std::string kind = r["kind"];
            if (number == 1) {
                if (kind != "recording" || r.value("format", 0) != kRecordingFormat) {
                    throw RecordingError("not a panelsim recording of format " +
                                         std::to_string(kRecordingFormat));
                }
                recording.header = std::move(r);
                recording.flash = flashFromJson(recording.header.value("flash", json::array()));
                continue;
            }
            if (kKinds.count(kind) == 0) {
                throw RecordingError("unknown kind '" + kind + "'");
            }
            const std::uint64_t t = time(r);
            if (t < last) {
                throw RecordingError("time goes backwards");
            }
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
            throw RecordingError(path + ":" + std::to_string(number) + ": " + e.what());
        } catch (const RecordingError& e) {
            throw RecordingError(path + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    if (recording.header.is_null()) {
        throw RecordingError(path + ": empty, not a panelsim recording");
    }
    return recording;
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
