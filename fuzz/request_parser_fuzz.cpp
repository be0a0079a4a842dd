// The module's side of the line: the byte stream cut into frames, each frame parsed as a
// request and answered by the module model. Whatever arrives, frames stay within the longest
// frame, and every answer the module gives to a read of its own address is a reply the
// panel's parser takes, with the channel values the module holds.
// Input: byte 0 the module's address, byte 1 bit 0 its checksum mode, bytes 2-33 its eight
// channel values (floats); the rest is the byte stream.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/module/module_model.h"

namespace {

using namespace panelsim;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool sameReading(float a, float b) {
    return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 2 + 4 * protocol::kChannels;
    if (size < kHeader) {
        return 0;
    }
    ModuleConfig config;
    config.address = data[0];
    config.checksum = (data[1] & 1) != 0;
    protocol::Readings held{};
    for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
        float value = 0;
        std::memcpy(&value, data + 2 + 4 * ch, sizeof value);
        config.channels[ch] = ConstantSource{value};
        held[ch] = value;
    }
    ModuleModel model(config);

    protocol::FrameAssembler assembler;
    for (std::size_t i = kHeader; i < size; ++i) {
        const auto frame = assembler.push(static_cast<char>(data[i]));
        if (!frame) {
            continue;
        }
        check(frame->size() < protocol::kMaxFrame);
        check(frame->find_first_of("\r\n") == std::string::npos);
        const auto request = protocol::parseRequest(*frame);
        const ModuleResponse response = model.respond(*frame, 0);
        if (response.bytes.empty()) {
            continue;
        }
        // Only a request for this module gets an answer.
        check(request && request->address == config.address);
        check(response.bytes.size() <= protocol::kMaxFrame && response.bytes.back() == '\r');
        if (request->command == protocol::Command::ReadAll) {
            const auto readings =
                protocol::parseReadAllReply(response.bytes, config.address, config.checksum);
            check(readings.has_value());
            for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
                check(sameReading((*readings)[ch], held[ch]));
            }
        }
    }
    return 0;
}
