#include "sim/module/modbus_pdu.h"

#include "sim/module/modbus_frame.h"

namespace panelsim::modbus {
namespace {

constexpr std::uint16_t kCoilOn = 0xFF00;

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

std::uint16_t get16(std::string_view pdu, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(pdu[at]) << 8) |
                                      static_cast<std::uint8_t>(pdu[at + 1]));
}

std::uint8_t byteAt(std::string_view pdu, std::size_t at) {
    return static_cast<std::uint8_t>(pdu[at]);
}

std::size_t bitBytes(std::size_t bits) {
    return (bits + 7) / 8;
}

void putBits(std::string& out, const std::vector<std::uint16_t>& bits) {
    std::string packed(bitBytes(bits.size()), '\0');
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] != 0) {
            packed[i / 8] =
                static_cast<char>(static_cast<std::uint8_t>(packed[i / 8]) | (1U << (i % 8)));
        }
    }
    out += packed;
}

std::vector<std::uint16_t> getBits(std::string_view bytes, std::size_t count) {
    std::vector<std::uint16_t> bits(count);
    for (std::size_t i = 0; i < count; ++i) {
        bits[i] = static_cast<std::uint16_t>((byteAt(bytes, i / 8) >> (i % 8)) & 1U);
    }
    return bits;
}

std::vector<std::uint16_t> getRegisters(std::string_view bytes, std::size_t count) {
    std::vector<std::uint16_t> registers(count);
    for (std::size_t i = 0; i < count; ++i) {
        registers[i] = get16(bytes, 2 * i);
    }
    return registers;
}

std::optional<std::uint16_t> limitOf(std::uint8_t function) {
    switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs:
        return kMaxReadBits;
    case kReadHoldingRegisters:
    case kReadInputRegisters:
        return kMaxReadRegisters;
    case kWriteSingleCoil:
    case kWriteSingleRegister:
        return 1;
    case kWriteMultipleCoils:
        return kMaxWriteBits;
    case kWriteMultipleRegisters:
        return kMaxWriteRegisters;
    default:
        return std::nullopt;
    }
}

bool refuse(std::string* why, std::string text) {
    if (why != nullptr) {
        *why = std::move(text);
    }
    return false;
}

} // namespace

std::string exceptionName(std::uint8_t code) {
    switch (code) {
    case kIllegalFunction:
        return "illegal function";
    case kIllegalDataAddress:
        return "illegal data address";
    case kIllegalDataValue:
        return "illegal data value";
    case kSlaveDeviceFailure:
        return "slave device failure";
    case kAcknowledge:
        return "acknowledge";
    case kSlaveDeviceBusy:
        return "slave device busy";
    case kMemoryParityError:
        return "memory parity error";
    case kGatewayPathUnavailable:
        return "gateway path unavailable";
    case kGatewayTargetFailed:
        return "gateway target failed to respond";
    default:
        return "exception " + std::to_string(code);
    }
}

std::string_view tableName(Table table) {
    switch (table) {
    case Table::Coils:
        return "coils";
    case Table::DiscreteInputs:
        return "discrete inputs";
    case Table::HoldingRegisters:
        return "holding registers";
    case Table::InputRegisters:
        return "input registers";
    }
    return "?";
}

bool holdsBits(Table table) {
    return table == Table::Coils || table == Table::DiscreteInputs;
}

std::optional<Table> tableOf(std::uint8_t function) {
    switch (function) {
    case kReadCoils:
    case kWriteSingleCoil:
    case kWriteMultipleCoils:
        return Table::Coils;
    case kReadDiscreteInputs:
        return Table::DiscreteInputs;
    case kReadHoldingRegisters:
    case kWriteSingleRegister:
    case kWriteMultipleRegisters:
        return Table::HoldingRegisters;
    case kReadInputRegisters:
        return Table::InputRegisters;
    default:
        return std::nullopt;
    }
}

bool isWrite(std::uint8_t function) {
    return function == kWriteSingleCoil || function == kWriteSingleRegister ||
           function == kWriteMultipleCoils || function == kWriteMultipleRegisters;
}

std::optional<std::string> checkRequest(const Request& r) {
    if (r.function == kDiagnostics) {
        if (r.address == kReturnQueryData ? r.data.size() > kMaxPduBytes - 3 : r.data.size() != 2) {
            return "diagnostics data of " + std::to_string(r.data.size()) + " bytes";
        }
        return std::nullopt;
    }
    const auto limit = limitOf(r.function);
    if (!limit) {
        return "function " + std::to_string(r.function) + " is not one the master sends";
    }
    if (r.count < 1 || r.count > *limit) {
        return "count " + std::to_string(r.count) + " is not 1 to " + std::to_string(*limit);
    }
    if (std::uint32_t{r.address} + r.count > 0x10000) {
        return "addresses " + std::to_string(r.address) + " + " + std::to_string(r.count) +
               " run past 65535";
    }
    if (isWrite(r.function) && r.values.size() != r.count) {
        return std::to_string(r.values.size()) + " values for a count of " +
               std::to_string(r.count);
    }
    return std::nullopt;
}

std::string encodeRequest(const Request& r) {
    std::string pdu(1, static_cast<char>(r.function));
    put16(pdu, r.address);
    switch (r.function) {
    case kWriteSingleCoil:
        put16(pdu, r.values.at(0) != 0 ? kCoilOn : 0);
        break;
    case kWriteSingleRegister:
        put16(pdu, r.values.at(0));
        break;
    case kWriteMultipleCoils:
        put16(pdu, r.count);
        pdu.push_back(static_cast<char>(bitBytes(r.count)));
        putBits(pdu, r.values);
        break;
    case kWriteMultipleRegisters:
        put16(pdu, r.count);
        pdu.push_back(static_cast<char>(2 * r.count));
        for (const std::uint16_t v : r.values) {
            put16(pdu, v);
        }
        break;
    case kDiagnostics:
        pdu += r.data;
        break;
    default: // the reads
        put16(pdu, r.count);
        break;
    }
    return pdu;
}

std::optional<Reply> parseReply(const Request& asked, std::string_view pdu, std::string* why) {
    Reply reply;
    if (pdu.empty()) {
        refuse(why, "empty reply");
        return std::nullopt;
    }
    const std::uint8_t function = byteAt(pdu, 0);
    if (function == (asked.function | 0x80U)) {
        if (pdu.size() != 2) {
            refuse(why, "exception reply of " + std::to_string(pdu.size()) + " bytes");
            return std::nullopt;
        }
        reply.exception = byteAt(pdu, 1);
        if (reply.exception == 0) {
            refuse(why, "exception reply with code 0");
            return std::nullopt;
        }
        return reply;
    }
    if (function != asked.function) {
        refuse(why, "reply for function " + std::to_string(function) + " to function " +
                        std::to_string(asked.function));
        return std::nullopt;
    }
    const auto table = tableOf(function);
    if (function == kDiagnostics) {
        if (pdu.size() < 3 || get16(pdu, 1) != asked.address) {
            refuse(why, "diagnostics reply for another sub-function");
            return std::nullopt;
        }
        reply.data = std::string(pdu.substr(3));
        if (asked.address == kReturnQueryData && reply.data != asked.data) {
            refuse(why, "echo that differs from the query");
            return std::nullopt;
        }
        return reply;
    }
    if (table && !isWrite(function)) {
        const std::size_t bytes = holdsBits(*table) ? bitBytes(asked.count) : 2U * asked.count;
        if (pdu.size() < 2 || byteAt(pdu, 1) != bytes || pdu.size() != 2 + bytes) {
            refuse(why, "read reply of " + std::to_string(pdu.size()) + " bytes for " +
                            std::to_string(asked.count) + " " + std::string(tableName(*table)));
            return std::nullopt;
        }
        const std::string_view data = pdu.substr(2);
        reply.values =
            holdsBits(*table) ? getBits(data, asked.count) : getRegisters(data, asked.count);
        return reply;
    }
    // A write's reply echoes the request (05, 06) or its address and count (15, 16).
    const std::string expected = encodeRequest(asked);
    const std::size_t echoed =
        function == kWriteSingleCoil || function == kWriteSingleRegister ? expected.size() : 5;
    if (pdu != std::string_view(expected).substr(0, echoed)) {
        refuse(why, "write reply that does not echo the request");
        return std::nullopt;
    }
    return reply;
}

std::variant<Request, std::uint8_t> parseRequest(std::string_view pdu) {
    if (pdu.empty()) {
        return kIllegalFunction;
    }
    Request r;
    r.function = byteAt(pdu, 0);
    const auto limit = limitOf(r.function);
    if (!limit && r.function != kDiagnostics) {
        return kIllegalFunction;
    }
    if (pdu.size() < 5) {
        return kIllegalDataValue;
    }
    r.address = get16(pdu, 1);
    switch (r.function) {
    case kDiagnostics:
        r.count = 1;
        r.data = std::string(pdu.substr(3));
        if (r.address != kReturnQueryData && r.data.size() != 2) {
            return kIllegalDataValue;
        }
        return r;
    case kWriteSingleCoil: {
        const std::uint16_t value = get16(pdu, 3);
        if (pdu.size() != 5 || (value != 0 && value != kCoilOn)) {
            return kIllegalDataValue;
        }
        r.count = 1;
        r.values = {static_cast<std::uint16_t>(value == kCoilOn ? 1 : 0)};
        return r;
    }
    case kWriteSingleRegister:
        if (pdu.size() != 5) {
            return kIllegalDataValue;
        }
        r.count = 1;
        r.values = {get16(pdu, 3)};
        return r;
    default:
        break;
    }
    r.count = get16(pdu, 3);
    if (r.count < 1 || r.count > *limit) {
        return kIllegalDataValue;
    }
    if (r.function == kWriteMultipleCoils || r.function == kWriteMultipleRegisters) {
        const bool bits = r.function == kWriteMultipleCoils;
        const std::size_t bytes = bits ? bitBytes(r.count) : 2U * r.count;
        if (pdu.size() < 6 || byteAt(pdu, 5) != bytes || pdu.size() != 6 + bytes) {
            return kIllegalDataValue;
        }
        const std::string_view data = pdu.substr(6);
        r.values = bits ? getBits(data, r.count) : getRegisters(data, r.count);
        return r;
    }
    if (pdu.size() != 5) {
        return kIllegalDataValue;
    }
    return r;
}

std::string encodeReply(const Request& request, const Reply& reply) {
    std::string pdu(1, static_cast<char>(request.function));
    const auto table = tableOf(request.function);
    if (request.function == kDiagnostics) {
        put16(pdu, request.address);
        pdu += reply.data;
    } else if (table && !isWrite(request.function)) {
        if (holdsBits(*table)) {
            pdu.push_back(static_cast<char>(bitBytes(reply.values.size())));
            putBits(pdu, reply.values);
        } else {
            pdu.push_back(static_cast<char>(2 * reply.values.size()));
            for (const std::uint16_t v : reply.values) {
                put16(pdu, v);
            }
        }
    } else if (request.function == kWriteSingleCoil || request.function == kWriteSingleRegister) {
        return encodeRequest(request);
    } else {
        put16(pdu, request.address);
        put16(pdu, request.count);
    }
    return pdu;
}

std::string encodeException(std::uint8_t function, std::uint8_t code) {
    return {static_cast<char>(function | 0x80U), static_cast<char>(code)};
}

} // namespace panelsim::modbus
