#include "sim/simulation/recording.h"

#include <algorithm>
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

const std::set<std::string> kKinds = {"touch", "control", "module", "serial", "line", "end"};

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

SerialExchange RecordingExchanger::exchange(std::string_view request,
                                            std::uint64_t timeoutMicroseconds,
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
