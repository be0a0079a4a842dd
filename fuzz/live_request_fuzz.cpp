// Feeds arbitrary bytes to the live view's request checks: the head scan that runs before a
// worker is spent, the Host and Origin checks, the content type, and the parsers of the
// control request bodies. Besides the sanitizers'
// findings, every verdict is checked against what it promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/display/frame_buffer.h"
#include "sim/live/live_request.h"
#include "sim/live/request_head.h"
#include "sim/live/request_source.h"

namespace {

using namespace panelsim;
using namespace panelsim::live;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool oneLine(const std::string& text) {
    return !text.empty() && text.find('\n') == std::string::npos;
}

// The Host and Origin lines of a complete head, as the event streams read them.
void checkSourceOf(std::string_view head) {
    const SourceHeaders headers{headerValues(head, "Host"), headerValues(head, "Origin")};
    for (const bool loopback : {true, false}) {
        const SourceVerdict reading = checkSource(headers, loopback, false);
        const SourceVerdict changing = checkSource(headers, loopback, true);
        require(reading.status == 0 || reading.status == 400 || reading.status == 403);
        require((reading.status == 0) == reading.reason.empty());
        require(reading.status == 0 || oneLine(reading.reason));
        // A change is never let through where a read is not.
        require(changing.status != 0 || reading.status == 0);
        // Exactly one Host always.
        require(headers.host.size() == 1 || reading.status == 400);
    }
}

void checkHead(std::string_view data) {
    const HeadScan scan = scanRequestHead(data);
    switch (scan.verdict) {
    case HeadScan::Verdict::Complete: {
        require(scan.headBytes <= data.size() && scan.headBytes <= kMaxHeadBytes);
        require(data.substr(0, scan.headBytes).ends_with("\r\n\r\n"));
        require(scan.bodyBytes <= kMaxRequestBodyBytes);
        // What follows the head never changes the verdict on it.
        const HeadScan head = scanRequestHead(data.substr(0, scan.headBytes));
        require(head.verdict == HeadScan::Verdict::Complete && head.headBytes == scan.headBytes &&
                head.bodyBytes == scan.bodyBytes);
        checkSourceOf(data.substr(0, scan.headBytes));
        break;
    }
    case HeadScan::Verdict::Bad:
        require(oneLine(scan.error));
        break;
    case HeadScan::Verdict::Incomplete:
        // Nothing wrong so far means nothing wrong in any shorter prefix either.
        require(data.size() <= kMaxHeadBytes);
        require(scanRequestHead(data.substr(0, data.size() / 2)).verdict ==
                HeadScan::Verdict::Incomplete);
        break;
    }
}

// What an analog-input module on COM1 and COM2 offers, as a live view is told it; COM3 has a
// peer outside.
const std::vector<PortView>& ports() {
    using Form = ArgumentSpec::Form;
    static const std::vector<ControlSpec> controls{
        {"channel",
         {{"channel", Form::Integer, 0, 7, {}, false}, {"value", Form::Reading, 0, 0, {}, false}},
         ""},
        {"fault",
         {{"fault", Form::Choice, 0, 0, {"silence", "late"}, false},
          {"on", Form::Switch, 0, 0, {}, false},
          {"seconds", Form::Time, 0, 0, {}, true}},
         ""},
        {"clear-faults", {}, ""}};
    static const std::vector<PortView> views{{"COM1", "module", "ai", controls},
                                             {"COM2", "module", "ai", controls},
                                             {"COM3", "pty", "", {}}};
    return views;
}

void checkDevice(const ParsedRequest& parsed) {
    const auto* device = std::get_if<DeviceRequest>(&*parsed.request);
    require(device != nullptr && (device->port == "COM1" || device->port == "COM2"));
    if (device->control == "channel") {
        const auto channel = device->arguments.at("channel").get<std::int64_t>();
        require(channel >= 0 && channel <= 7);
        const auto& value = device->arguments.at("value");
        if (value.is_number()) {
            const double v = value.get<double>();
            require(std::isfinite(v) && (v == 0 || std::isnormal(v)));
        } else {
            require(value == "nan" || value == "inf" || value == "-inf");
        }
    }
}

void checkBodies(std::string_view data) {
    const ParsedRequest touch = parseTouch(data);
    require(touch.request.has_value() != oneLine(touch.error));
    if (touch.request) {
        const auto& t = std::get<TouchRequest>(*touch.request);
        require(t.x >= 0 && t.x < FrameBuffer::kWidth);
        require(t.y >= 0 && t.y < FrameBuffer::kHeight);
    }
    for (const char* control : {"channel", "fault", ""}) {
        const ParsedRequest parsed = parseDeviceControl(data, control, ports());
        require(parsed.request.has_value() != oneLine(parsed.error));
        require(!parsed.conflict || !parsed.request);
        if (parsed.request) {
            checkDevice(parsed);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    checkHead(data);
    checkBodies(data);
    (void)isJsonContentType(data);
    return 0;
}
