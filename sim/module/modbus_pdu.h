// The Modbus requests and replies this system speaks, as pure functions on protocol data
// units (function code and data, without address and CRC): a master makes requests and takes
// replies apart, checking each against what it asked; a slave takes requests apart and answers
// them from its tables (modbus_slave.h).
//
// Function codes: 01 and 02 (read coils, discrete inputs), 03 and 04 (read holding, input
// registers), 05 and 06 (write one coil, one register), 15 and 16 (write several), and 08
// (diagnostics: echo and the serial line's counters, which is how a master reads what a slave
// dropped). A slave answers any other code with exception 01, as the protocol has it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace panelsim::modbus {

enum FunctionCode : std::uint8_t {
    kReadCoils = 1,
    kReadDiscreteInputs = 2,
    kReadHoldingRegisters = 3,
    kReadInputRegisters = 4,
    kWriteSingleCoil = 5,
    kWriteSingleRegister = 6,
    kDiagnostics = 8,
    kWriteMultipleCoils = 15,
    kWriteMultipleRegisters = 16,
};

enum ExceptionCode : std::uint8_t {
    kIllegalFunction = 1,
    kIllegalDataAddress = 2,
    kIllegalDataValue = 3,
    kSlaveDeviceFailure = 4,
    kAcknowledge = 5,
    kSlaveDeviceBusy = 6,
    kMemoryParityError = 8,
    kGatewayPathUnavailable = 10,
    kGatewayTargetFailed = 11,
};
// "illegal data address", or "exception N" for a code without a name.
std::string exceptionName(std::uint8_t code);

// How much one request may carry: what fits the longest frame.
inline constexpr std::uint16_t kMaxReadBits = 2000;
inline constexpr std::uint16_t kMaxReadRegisters = 125;
inline constexpr std::uint16_t kMaxWriteBits = 1968;
inline constexpr std::uint16_t kMaxWriteRegisters = 123;

// The diagnostics sub-functions served.
enum DiagnosticCode : std::uint16_t {
    kReturnQueryData = 0x00,
    kClearCounters = 0x0A,
    kBusMessageCount = 0x0B,
    kBusCommunicationErrorCount = 0x0C,
    kBusExceptionErrorCount = 0x0D,
    kSlaveMessageCount = 0x0E,
    kSlaveNoResponseCount = 0x0F,
};

enum class Table { Coils, DiscreteInputs, HoldingRegisters, InputRegisters };
std::string_view tableName(Table table);
bool holdsBits(Table table);

struct Request {
    std::uint8_t function = 0;
    // The first coil or register; for diagnostics the sub-function.
    std::uint16_t address = 0;
    // Coils or registers read or written (1 for the single writes and diagnostics).
    std::uint16_t count = 0;
    // What a write writes: registers, or bits as 0 and 1.
    std::vector<std::uint16_t> values;
    // Diagnostics: the data after the sub-function (two bytes, or any for return query data).
    std::string data;

    bool operator==(const Request&) const = default;
};

// The table a read or write function works on; none for diagnostics and unknown codes.
std::optional<Table> tableOf(std::uint8_t function);
bool isWrite(std::uint8_t function);

// --- The master's side ---------------------------------------------------------------------

// Why the request cannot go out (a count of 0 or beyond the function's limit, a range past
// address 65535, values that do not match the count, a function not listed above); nullopt
// when it can.
std::optional<std::string> checkRequest(const Request& request);
// The request's PDU; the request must have passed checkRequest.
std::string encodeRequest(const Request& request);

struct Reply {
    std::uint8_t exception = 0; // non-zero: the slave's exception code
    // What a read read: registers, or bits as 0 and 1 (count of them).
    std::vector<std::uint16_t> values;
    std::string data; // diagnostics: the data after the sub-function
};
// The reply's PDU taken against the request it answers; nullopt, with why, when it is no
// answer to it: another function, a wrong length or byte count, a write's echo that differs.
std::optional<Reply> parseReply(const Request& asked, std::string_view pdu,
                                std::string* why = nullptr);

// --- The slave's side ----------------------------------------------------------------------

// The request a PDU carries, or the exception code that answers it: 01 for a function not
// served, 03 for a count out of range, a byte count that does not match, a coil value that is
// neither 0x0000 nor 0xFF00, or a PDU of the wrong length.
std::variant<Request, std::uint8_t> parseRequest(std::string_view pdu);
// The normal reply to a request: what a read read (reply.values), a write's echo, or the
// sub-function and reply.data of diagnostics.
std::string encodeReply(const Request& request, const Reply& reply);
std::string encodeException(std::uint8_t function, std::uint8_t code);

} // namespace panelsim::modbus
