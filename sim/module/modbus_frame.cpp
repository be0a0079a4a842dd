#include "sim/module/modbus_frame.h"

#include <array>

namespace panelsim::modbus {
namespace {

constexpr std::array<std::uint16_t, 256> crcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        auto crc = static_cast<std::uint16_t>(n);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001U)
                                  : static_cast<std::uint16_t>(crc >> 1);
        }
        table[n] = crc;
    }
    return table;
}

constexpr auto kCrcTable = crcTable();

} // namespace

std::uint16_t crc16(std::string_view bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const char c : bytes) {
        const auto index = static_cast<std::uint8_t>(crc ^ static_cast<std::uint8_t>(c));
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[index]);
    }
    return crc;
}

std::string encodeFrame(std::uint8_t address, std::string_view pdu) {
    std::string out;
    out.reserve(pdu.size() + 3);
    out.push_back(static_cast<char>(address));
    out.append(pdu);
    const std::uint16_t crc = crc16(out);
    out.push_back(static_cast<char>(crc & 0xFF));
    out.push_back(static_cast<char>(crc >> 8));
    return out;
}

std::string_view frameErrorName(FrameError error) {
    switch (error) {
    case FrameError::TooShort:
        return "too short";
    case FrameError::TooLong:
        return "too long";
    case FrameError::BadCrc:
        return "bad CRC";
    case FrameError::Broken:
        return "broken by a gap";
    }
    return "?";
}

std::variant<Frame, FrameError> decodeFrame(std::string_view bytes) {
    if (bytes.size() < kMinFrameBytes) {
        return FrameError::TooShort;
    }
    if (bytes.size() > kMaxFrameBytes) {
        return FrameError::TooLong;
    }
    const std::string_view body = bytes.substr(0, bytes.size() - 2);
    const auto low = static_cast<std::uint8_t>(bytes[bytes.size() - 2]);
    const auto high = static_cast<std::uint8_t>(bytes[bytes.size() - 1]);
    if (crc16(body) != static_cast<std::uint16_t>(low | (high << 8))) {
        return FrameError::BadCrc;
    }
    return Frame{static_cast<std::uint8_t>(body[0]), std::string(body.substr(1))};
}

} // namespace panelsim::modbus
