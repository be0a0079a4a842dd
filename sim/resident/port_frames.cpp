#include "sim/resident/port_frames.h"

namespace panelsim::port_frames {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::optional<unsigned> hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    return std::nullopt;
}

} // namespace

std::uint8_t byteSum(std::string_view bytes) {
    unsigned sum = 0;
    for (const char c : bytes) {
        sum += static_cast<unsigned char>(c);
    }
    return static_cast<std::uint8_t>(sum & 0xFF);
}

std::string encodeText(std::string_view text, bool checksum, char terminator) {
    std::string frame(text);
    if (checksum) {
        const std::uint8_t sum = byteSum(text);
        frame += ';';
        frame += kHexDigits[sum >> 4];
        frame += kHexDigits[sum & 0xF];
    }
    frame += terminator;
    return frame;
}

std::optional<std::string> decodeText(std::string_view frame, bool checksum, char terminator) {
    if (frame.empty() || frame.back() != terminator) {
        return std::nullopt;
    }
    frame.remove_suffix(1);
    if (frame.find(terminator) != std::string_view::npos) {
        return std::nullopt;
    }
    if (!checksum) {
        return std::string(frame);
    }
    if (frame.size() < 3 || frame[frame.size() - 3] != ';') {
        return std::nullopt;
    }
    const auto hi = hexDigit(frame[frame.size() - 2]);
    const auto lo = hexDigit(frame[frame.size() - 1]);
    const std::string_view text = frame.substr(0, frame.size() - 3);
    if (!hi || !lo || (*hi << 4 | *lo) != byteSum(text)) {
        return std::nullopt;
    }
    return std::string(text);
}

std::string encodeBinary(std::string_view data, bool checksum) {
    std::string frame(data);
    if (checksum) {
        frame += static_cast<char>(byteSum(data));
    }
    return frame;
}

std::optional<std::string> decodeBinary(std::string_view frame, std::size_t length, bool checksum) {
    if (frame.size() != length + (checksum ? 1 : 0)) {
        return std::nullopt;
    }
    const std::string_view data = frame.substr(0, length);
    if (checksum && static_cast<std::uint8_t>(frame.back()) != byteSum(data)) {
        return std::nullopt;
    }
    return std::string(data);
}

} // namespace panelsim::port_frames
