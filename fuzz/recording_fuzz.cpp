// Recordings: any text is a recording or one RecordingError line naming the file and line; a
// recording that is accepted keeps every promise a replay relies on, and plays back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/simulation/recording.h"
#include "sim/simulation/run_limits.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace panelsim;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Recording recording;
    try {
        recording = parseRecording(text, "fuzz.jsonl");
    } catch (const RecordingError& e) {
        const std::string_view message = e.what();
        check(message.starts_with("fuzz.jsonl:") &&
              message.find_first_of("\n\r") == std::string_view::npos);
        return 0;
    }
    check(recording.tickMicroseconds >= kMinTickMicroseconds &&
          recording.tickMicroseconds <= kMaxTickMicroseconds);
    std::uint64_t last = 0;
    for (const auto& input : recording.inputs) {
        const auto t = input["t_us"].get<std::uint64_t>();
        check(t >= last && t <= kLongestRunMicroseconds);
        last = t;
        if (input["kind"] == "touch") {
            const auto x = input["x"].get<int>();
            const auto y = input["y"].get<int>();
            check(x >= 0 && x < 320 && y >= 0 && y < 240);
        }
        if (input["kind"] == "control" && input["control"] == "power_cut") {
            const auto at = input["at_us"].get<std::uint64_t>();
            check(at >= t && at <= kLongestRunMicroseconds);
        }
    }
    check(recording.flash.size() == 0x10000);
    check(!recording.end || *recording.end >= last);
    // Every exchange plays back as recorded, in order and at its time.
    for (const char* port : {"COM1", "COM2"}) {
        ReplayExchanger line(recording, port);
        for (const auto& input : recording.inputs) {
            if (input["kind"] != "serial" || input.value("port", "COM1") != port) {
                continue;
            }
            const auto request = textToBytes(input["request"].get<std::string>());
            const SerialExchange e =
                line.exchange(request, 1000, input["t_us"].get<std::uint64_t>());
            check(e.reply == textToBytes(input["reply"].get<std::string>()));
        }
        // Past the recording's end: silence, as from an unplugged line.
        check(line.exchange("01:RD\r", 1000, 0).timedOut);
    }
    // And every call on a line, as the panel made it.
    for (const char* port : {"COM1", "COM2"}) {
        ReplayLine line(recording, port);
        for (const auto& input : recording.inputs) {
            if (input["kind"] != "line" || input["port"] != port) {
                continue;
            }
            const auto now = input["t_us"].get<std::uint64_t>();
            if (input["call"] == "waiting") {
                check(line.waiting(now) == input["count"].get<std::size_t>());
            } else if (input["call"] == "send") {
                const auto bytes = textToBytes(input["bytes"].get<std::string>());
                check(line.send(bytes, now, input["timeout_us"].get<std::uint64_t>())
                          .doneMicroseconds == input["done_us"].get<std::uint64_t>());
            } else {
                ReceiveRequest r;
                r.nowMicroseconds = now;
                r.timeoutMicroseconds = input["timeout_us"].get<std::uint64_t>();
                r.maxBytes = input["max"].get<std::size_t>();
                if (input["terminator"].is_string()) {
                    r.terminator = textToBytes(input["terminator"].get<std::string>())[0];
                }
                r.firstBytes = input["first"].get<bool>();
                const ReceiveResult got = line.receive(r);
                check(got.bytes == textToBytes(input["bytes"].get<std::string>()) &&
                      got.arrivals.size() == got.bytes.size());
            }
        }
    }
    return 0;
}
