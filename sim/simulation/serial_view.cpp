#include "sim/simulation/serial_view.h"

#include <cmath>
#include <cstdio>

#include "sim/module/protocol.h"
#include "sim/resident/resident_firmware.h"

namespace panelsim {
namespace {

using nlohmann::json;

// What a request on the module line means, in words.
std::string describeRequest(const std::string& request) {
    const auto parsed = protocol::parseRequest(request);
    if (!parsed) {
        return "not a module request";
    }
    char address[3];
    std::snprintf(address, sizeof address, "%02X", parsed->address);
    if (parsed->command == protocol::Command::ReadAll) {
        return std::string("read all inputs of module ") + address;
    }
    return std::string("unknown command to module ") + address;
}

// JSON has no NaN or infinity; they are sent as the command line writes them.
json reading(float v) {
    if (std::isnan(v)) {
        return "nan";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    return v;
}

} // namespace

json serialRecordJson(const SerialRecord& r) {
    // The trace's serial record, field for field, so that scripts read both alike.
    json record{{"t_us", r.startMicroseconds + r.exchange.elapsedMicroseconds},
                {"start_us", r.startMicroseconds},
                {"port", r.port},
                {"request", r.request},
                {"reply", r.exchange.reply},
                {"timed_out", r.exchange.timedOut},
                {"elapsed_us", r.exchange.elapsedMicroseconds},
                {"accepted", r.accepted},
                {"command", describeRequest(r.request)}};
    const auto request = protocol::parseRequest(r.request);
    if (r.exchange.timedOut) {
        record["result"] = "time-out";
    } else if (request && r.accepted) {
        const auto readings =
            protocol::parseReadAllReply(r.exchange.reply, request->address, false);
        json values = json::array();
        if (readings) {
            for (const float v : *readings) {
                values.push_back(reading(v));
            }
        }
        record["readings"] = values;
        record["result"] = "readings";
    } else {
        record["result"] = "not a good reply";
    }
    return record;
}

} // namespace panelsim
