#include "sim/module/modbus_slave.h"

#include <variant>

namespace panelsim::modbus {

void SlaveCounters::countDropped(FrameError error) {
    switch (error) {
    case FrameError::BadCrc:
        ++crcErrors;
        break;
    case FrameError::TooShort:
        ++tooShort;
        break;
    case FrameError::TooLong:
        ++tooLong;
        break;
    case FrameError::Broken:
        ++broken;
        break;
    }
}

SlaveAnswer SlaveResponder::onFrame(std::string_view bytes, SlaveTables& tables) {
    SlaveAnswer answer;
    auto decoded = decodeFrame(bytes);
    if (const auto* error = std::get_if<FrameError>(&decoded)) {
        counters_.countDropped(*error);
        return answer;
    }
    const Frame& frame = std::get<Frame>(decoded);
    ++counters_.busMessages;
    const bool broadcast = frame.address == kBroadcast;
    if (!broadcast && frame.address != address_) {
        return answer;
    }
    ++counters_.slaveMessages;
    answer.forUs = true;
    answer.function = frame.pdu.empty() ? 0 : static_cast<std::uint8_t>(frame.pdu[0]);
    const auto pdu = answerPdu(frame.pdu, tables, broadcast, &answer.wrote);
    if (!pdu) {
        ++counters_.noResponses;
        return answer;
    }
    if (!pdu->empty() && (static_cast<std::uint8_t>((*pdu)[0]) & 0x80U) != 0) {
        ++counters_.exceptions;
    }
    answer.reply = encodeFrame(address_, *pdu);
    return answer;
}

std::optional<std::string> SlaveResponder::answerPdu(std::string_view pdu, SlaveTables& tables,
                                                     bool broadcast, bool* wrote) {
    const auto parsed = parseRequest(pdu);
    const auto function = pdu.empty() ? std::uint8_t{0} : static_cast<std::uint8_t>(pdu[0]);
    if (const auto* code = std::get_if<std::uint8_t>(&parsed)) {
        return broadcast ? std::nullopt : std::optional(encodeException(function, *code));
    }
    const Request& request = std::get<Request>(parsed);
    if (broadcast && !isWrite(request.function)) {
        return std::nullopt; // a broadcast only writes
    }
    if (request.function == kDiagnostics) {
        return diagnostics(request);
    }
    const Table table = *tableOf(request.function);
    if (std::uint32_t{request.address} + request.count > tables.size(table)) {
        return broadcast ? std::nullopt
                         : std::optional(encodeException(function, kIllegalDataAddress));
    }
    Reply reply;
    if (isWrite(request.function)) {
        for (std::uint16_t i = 0; i < request.count; ++i) {
            tables.write(table, static_cast<std::uint16_t>(request.address + i), request.values[i]);
        }
        if (wrote != nullptr) {
            *wrote = true;
        }
    } else {
        reply.values.reserve(request.count);
        for (std::uint16_t i = 0; i < request.count; ++i) {
            reply.values.push_back(
                tables.read(table, static_cast<std::uint16_t>(request.address + i)));
        }
    }
    if (broadcast) {
        return std::nullopt;
    }
    return encodeReply(request, reply);
}

std::string SlaveResponder::diagnostics(const Request& request) {
    Reply reply;
    const auto count = [&](std::uint64_t n) {
        const auto low = static_cast<std::uint16_t>(n & 0xFFFF);
        reply.data = {static_cast<char>(low >> 8), static_cast<char>(low & 0xFF)};
    };
    switch (request.address) {
    case kReturnQueryData:
        reply.data = request.data;
        break;
    case kClearCounters:
        counters_ = {};
        reply.data = request.data;
        break;
    case kBusMessageCount:
        count(counters_.busMessages);
        break;
    case kBusCommunicationErrorCount:
        count(counters_.crcErrors);
        break;
    case kBusExceptionErrorCount:
        count(counters_.exceptions);
        break;
    case kSlaveMessageCount:
        count(counters_.slaveMessages);
        break;
    case kSlaveNoResponseCount:
        count(counters_.noResponses);
        break;
    default:
        return encodeException(kDiagnostics, kIllegalFunction);
    }
    return encodeReply(request, reply);
}

} // namespace panelsim::modbus
