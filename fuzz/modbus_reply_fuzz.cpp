// The master's side of Modbus: a reply taken against the request it answers. Whatever comes,
// a reply that is taken holds exactly what was asked for (a read's count of values, bits as 0
// and 1) or an exception code that is not 0.
// Input: byte 0 the function, bytes 1-4 the address and count, the rest the reply's PDU.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/module/modbus_pdu.h"

namespace {

using namespace panelsim::modbus;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    constexpr std::uint8_t kFunctions[] = {1, 2, 3, 4, 5, 6, 8, 15, 16};
    Request asked;
    asked.function = kFunctions[data[0] % sizeof kFunctions];
    asked.address = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
    asked.count = static_cast<std::uint16_t>(data[3] << 8 | data[4]);
    if (asked.function == kDiagnostics) {
        asked.count = 1;
        asked.data = std::string(2, '\0');
    } else if (isWrite(asked.function)) {
        asked.values.assign(asked.count, 1);
    }
    if (checkRequest(asked)) {
        return 0;
    }
    const std::string pdu(reinterpret_cast<const char*>(data + 5), size - 5);
    const auto reply = parseReply(asked, pdu);
    if (!reply) {
        return 0;
    }
    if (reply->exception != 0) {
        check(pdu.size() == 2);
        return 0;
    }
    if (const auto table = tableOf(asked.function); table && !isWrite(asked.function)) {
        check(reply->values.size() == asked.count);
        for (const std::uint16_t v : reply->values) {
            check(!holdsBits(*table) || v <= 1);
        }
    }
    return 0;
}
