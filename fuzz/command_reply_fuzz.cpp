// The panel's reading of the command set's replies (sim/module/command_set.h): a reply is
// taken only in its one canonical form. Whatever frame the strict reader takes is exactly the
// frame the module's encoder writes for that address and body, and whatever body a reply form
// takes is exactly the text the encoder writes for that value.
// Input: byte 0 the expected address, byte 1 bit 0 "checksum required", bit 1 "put the right
// checksum into the two digits after the ';'"; the rest is the reply.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/module/command_set.h"

namespace {

using namespace panelsim::protocol;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string joined(const std::array<std::int16_t, kChannels>& codes) {
    std::string out;
    for (const auto c : codes) {
        out += (out.empty() ? "" : ",") + codeText(c);
    }
    return out;
}

void bodies(std::string_view body) {
    if (const auto m = parseMask(body)) {
        check(maskText(*m) == body);
    }
    if (const auto m = parseMaskPair(body)) {
        check(maskText(m->first) + "," + maskText(m->second) == body);
    }
    if (const auto n = parseCount(body)) {
        check(countText(*n) == body);
    }
    if (const auto f = parseFlag(body)) {
        check(std::string(*f ? "1" : "0") == body);
    }
    if (const auto e = parseErrorCode(body)) {
        check(hexText(*e) == body);
    }
    if (const auto c = parseCodes(body)) {
        check(joined(*c) == body);
    }
    // A reading's text has more than one form (+1.5, +1.50): it reads back to the value the
    // module's own text for it gives.
    if (const auto r = parseReading(body)) {
        const auto again = parseReading(formatReading(*r));
        check(again && (std::isnan(*again) ? std::isnan(*r) : *again == *r));
    }
    parseReadings(body);
    if (isAcknowledgement(body)) {
        check(body.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint8_t address = data[0];
    const bool required = (data[1] & 1) != 0;
    std::string reply(reinterpret_cast<const char*>(data + 2), size - 2);
    if ((data[1] & 2) != 0) {
        const std::size_t semicolon = reply.find(';');
        if (semicolon != std::string::npos && semicolon + 2 < reply.size()) {
            reply.replace(semicolon + 1, 2,
                          hexText(checksum(std::string_view(reply).substr(0, semicolon))));
        }
    }
    const auto body = parseReplyBody(reply, address, required);
    if (body) {
        const bool summed = reply.find(';') != std::string::npos;
        check(!required || summed);
        check(encodeReplyBody(address, *body, summed) == reply);
        bodies(*body);
    }
    // Any text as a body, whatever the frame around it.
    bodies(std::string_view(reply));
    return 0;
}
