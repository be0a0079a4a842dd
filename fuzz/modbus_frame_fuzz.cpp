// Modbus RTU frames by their silences: bytes with the gaps before them cut into frames, each
// decoded. Whatever arrives, a kept frame stays within one byte past the longest, a decoded
// frame makes the same bytes again, and nothing waits beyond the receiver's bound.
// Input: byte 0 picks the baud rate; then pairs of (gap before the byte in tenths of a
// character, the byte).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "sim/module/modbus_receiver.h"

namespace {

using namespace panelsim::modbus;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void take(RtuReceiver& receiver, std::uint64_t now) {
    while (const auto frame = receiver.takeFrame(now)) {
        check(frame->bytes.size() <= kMaxFrameBytes + 1);
        check(frame->endNs <= now);
        const auto decoded = frame->decode();
        if (const auto* f = std::get_if<Frame>(&decoded)) {
            check(!frame->broken);
            check(encodeFrame(f->address, f->pdu) == frame->bytes);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    constexpr std::array<std::uint32_t, 4> kBauds{1200, 9600, 19200, 115200};
    RtuReceiver receiver(RtuTiming::forLine(kBauds[data[0] % kBauds.size()], 11,
                                            data[0] >= 128 ? data[0] * 10U : 0U));
    const RtuTiming& t = receiver.timing();
    std::uint64_t at = 0;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        at += t.characterNs + t.characterNs * data[i] / 10;
        if (data[i] % 7 == 0) {
            take(receiver, at - t.characterNs);
        }
        receiver.byteIn(static_cast<char>(data[i + 1]), at);
    }
    take(receiver, at + t.silenceNs);
    check(receiver.idle());
    return 0;
}
