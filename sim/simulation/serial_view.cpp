#include "sim/simulation/serial_view.h"

#include <cmath>
#include <cstdio>

#include "sim/module/command_set.h"
#include "sim/module/protocol.h"
#include "sim/resident/resident_firmware.h"

namespace panelsim {
namespace {

using nlohmann::json;

// What each command of the set does, in words ("%s": the module's address).
std::string commandWords(protocol::Op op, std::size_t arguments) {
    using protocol::Op;
    switch (op) {
    case Op::ReadAnalog:
        return arguments == 0 ? "read all inputs of module %s" : "read an input of module %s";
    case Op::ReadAnalogCode:
        return arguments == 0 ? "read all converter codes of module %s"
                              : "read a converter code of module %s";
    case Op::WriteOutputs:
        return "set the outputs of module %s";
    case Op::WriteOutputBit:
        return "set an output of module %s";
    case Op::ReadOutputs:
        return "read the outputs of module %s";
    case Op::ReadInputs:
        return "read the digital inputs of module %s";
    case Op::ReadBoth:
        return "read the outputs and inputs of module %s";
    case Op::ReadOnLatch:
        return "read the went-on latches of module %s";
    case Op::ReadLatches:
        return "read the latches of module %s";
    case Op::ClearOnLatch:
        return "clear the went-on latches of module %s";
    case Op::ClearLatches:
        return "clear the latches of module %s";
    case Op::ReadCounter:
        return "read a counter of module %s";
    case Op::ClearCount:
        return "clear a count of module %s";
    case Op::ClearCounter:
        return "clear a counter of module %s";
    case Op::ReadOverflow:
        return "read a counter's overflow of module %s";
    case Op::WriteAnalogOut:
        return "set an analog output of module %s";
    case Op::ReadAnalogOut:
        return "read an analog output of module %s";
    case Op::ReadLastError:
        return "read the last error of module %s";
    case Op::SetLastError:
        return "set the last error of module %s";
    case Op::ClearLastError:
        return "clear the last error of module %s";
    }
    return "unknown command to module %s";
}

// What a request on the module line means, in words.
std::string describeRequest(const std::string& request) {
    const auto parsed = protocol::parseModuleRequest(request);
    if (!parsed) {
        return "not a module request";
    }
    const std::string address = protocol::hexText(parsed->address);
    std::string words = parsed->op ? commandWords(*parsed->op, parsed->arguments.size())
                                   : "unknown command to module %s";
    words.replace(words.find("%s"), 2, address);
    return words;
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
    } else if (request && r.accepted && request->command != protocol::Command::ReadAll) {
        // Another command of the set: what its reply carries, as it came.
        const auto body = protocol::parseReplyBody(r.exchange.reply, request->address, false);
        record["result"] = body && !body->empty() ? std::string(*body) : std::string("done");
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
