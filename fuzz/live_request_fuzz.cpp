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

void checkBodies(std::string_view data) {
    for (auto parse : {parseTouch, parseChannel, parseFault}) {
        const ParsedRequest parsed = parse(data);
        require(parsed.request.has_value() != oneLine(parsed.error));
        if (!parsed.request) {
            continue;
        }
        if (const auto* touch = std::get_if<TouchRequest>(&*parsed.request)) {
            require(touch->x >= 0 && touch->x < FrameBuffer::kWidth);
            require(touch->y >= 0 && touch->y < FrameBuffer::kHeight);
        } else if (const auto* channel = std::get_if<ChannelRequest>(&*parsed.request)) {
            require(channel->channel < protocol::kChannels);
            require(!std::isfinite(channel->value) || channel->value == 0 ||
                    std::isnormal(channel->value));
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
