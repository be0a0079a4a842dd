// The slave's side of Modbus: frames answered from small tables. Whatever comes, an answer
// goes only to a frame for this slave (never to a broadcast), carries a good CRC and this
// slave's address, fits the longest frame, and is a reply the master's parser takes for the
// request it answers; a request answered normally is one a master could send, and reads back
// as the same PDU.
// Input: frames, each a length byte, a flag byte (bit 0: append a good CRC) and its bytes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "sim/module/modbus_slave.h"

namespace {

using namespace panelsim::modbus;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class SmallTables : public SlaveTables {
  public:
    std::uint32_t size(Table t) const override { return holdsBits(t) ? 64 : 32; }
    std::uint16_t read(Table t, std::uint16_t a) override { return at(t, a); }
    void write(Table t, std::uint16_t a, std::uint16_t v) override {
        check(!holdsBits(t) || v <= 1);
        at(t, a) = v;
    }

  private:
    std::uint16_t& at(Table t, std::uint16_t a) {
        check(a < size(t));
        return values_[static_cast<std::size_t>(t)][a];
    }
    std::array<std::array<std::uint16_t, 64>, 4> values_{};
};

constexpr std::uint8_t kAddress = 17;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SmallTables tables;
    SlaveResponder slave(kAddress);
    for (std::size_t i = 0; i + 2 <= size;) {
        const std::size_t length = data[i];
        const bool withCrc = (data[i + 1] & 1) != 0;
        i += 2;
        const std::size_t n = std::min(length, size - i);
        std::string bytes(reinterpret_cast<const char*>(data + i), n);
        i += n;
        if (withCrc && !bytes.empty()) {
            bytes = encodeFrame(static_cast<std::uint8_t>(bytes[0]), bytes.substr(1));
        }
        const SlaveAnswer answer = slave.onFrame(bytes, tables);
        if (!answer.reply) {
            continue;
        }
        check(answer.forUs && static_cast<std::uint8_t>(bytes[0]) == kAddress);
        check(answer.reply->size() <= kMaxFrameBytes);
        const auto reply = decodeFrame(*answer.reply);
        check(std::holds_alternative<Frame>(reply));
        check(std::get<Frame>(reply).address == kAddress);
        const std::string pdu = bytes.substr(1, bytes.size() - 3);
        const auto parsed = parseRequest(pdu);
        const auto* request = std::get_if<Request>(&parsed);
        check(request != nullptr || (std::get<Frame>(reply).pdu[0] & 0x80) != 0);
        if (request != nullptr) {
            const auto taken = parseReply(*request, std::get<Frame>(reply).pdu);
            check(taken.has_value());
            if (taken->exception == 0) { // a normal answer: the request was a sound one
                check(!checkRequest(*request));
                if (request->function != kWriteMultipleCoils) { // unused bits may be set
                    check(encodeRequest(*request) == pdu);
                }
            }
        }
    }
    return 0;
}
