// The frames of the serial-port calls (sim/resident/port_frames.h): a received text or binary
// frame is taken only when it is exactly what the sender's encoder writes for the text it
// yields, and every text the encoder writes is read back unchanged.
// Input: byte 0 the terminator, byte 1 bit 0 checksums on, byte 2 the binary frame's length;
// the rest is the frame.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/resident/port_frames.h"

namespace {

using namespace panelsim::port_frames;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const char terminator = static_cast<char>(data[0]);
    const bool checksum = (data[1] & 1) != 0;
    const std::size_t length = data[2];
    const std::string frame(reinterpret_cast<const char*>(data + 3), size - 3);

    if (const auto text = decodeText(frame, checksum, terminator)) {
        check(text->find(terminator) == std::string::npos);
        // Either case of hex digits is taken; the encoder writes upper case.
        const std::string again = encodeText(*text, checksum, terminator);
        check(again.size() == frame.size());
        check(decodeText(again, checksum, terminator) == text);
    }
    // A terminator that is a hex digit or ';' may turn up in the checksum: such a frame is
    // never sent (the serial calls refuse it), every other is read back.
    const std::string encoded = encodeText(frame, checksum, terminator);
    if (encoded.find(terminator) == encoded.size() - 1) {
        check(decodeText(encoded, checksum, terminator) == frame);
    }
    if (const auto bytes = decodeBinary(frame, length, checksum)) {
        check(encodeBinary(*bytes, checksum) == frame);
    }
    check(decodeBinary(encodeBinary(frame, checksum), frame.size(), checksum) == frame);
    return 0;
}
