// Modbus RTU frames as pure functions: the CRC-16 that closes a frame, a frame made from a
// slave address and a protocol data unit, and a frame taken apart again. Nothing here knows
// time: where a frame begins and ends on the line is modbus_receiver's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace panelsim::modbus {

// A frame is the address, 1 to 253 bytes of PDU (function code and data), and the CRC.
inline constexpr std::size_t kMinFrameBytes = 4;
inline constexpr std::size_t kMaxFrameBytes = 256;
inline constexpr std::size_t kMaxPduBytes = kMaxFrameBytes - 3;

inline constexpr std::uint8_t kBroadcast = 0;
inline constexpr std::uint8_t kMaxSlaveAddress = 247;

// CRC-16 as the RTU line uses it (reflected polynomial 0xA001, starting at 0xFFFF); the
// frame carries it low byte first.
std::uint16_t crc16(std::string_view bytes);

// address, pdu, CRC. The caller keeps the PDU within kMaxPduBytes.
std::string encodeFrame(std::uint8_t address, std::string_view pdu);

struct Frame {
    std::uint8_t address = 0;
    std::string pdu; // function code first
};

enum class FrameError {
    TooShort, // fewer than kMinFrameBytes
    TooLong,  // more than kMaxFrameBytes
    BadCrc,
    Broken, // a silence of more than 1.5 characters inside it (modbus_receiver.h)
};
std::string_view frameErrorName(FrameError error);

// A whole frame as the silence around it delimits it.
std::variant<Frame, FrameError> decodeFrame(std::string_view bytes);

} // namespace panelsim::modbus
