#include "sim/module/protocol.h"

#include "sim/module/command_set.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace panelsim::protocol {
namespace {

// Upper-case only when strict (the panel's parser); either case for the module, which a
// person may drive from a terminal.
std::optional<std::uint8_t> hexValue(char c, bool strict) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    if (!strict && c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    return std::nullopt;
}

std::optional<std::uint8_t> hexByte(std::string_view two, bool strict) {
    if (two.size() != 2) {
        return std::nullopt;
    }
    const auto hi = hexValue(two[0], strict);
    const auto lo = hexValue(two[1], strict);
    if (!hi || !lo) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*hi << 4 | *lo);
}

void appendChecksum(std::string& frame) {
    frame += ';' + hexText(checksum(frame));
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Checks the decimal grammar ourselves: from_chars alone would also take "inf", "nan(...)"
// and hex forms. Returns the decimal order of magnitude estimate of the first significant
// digit (used to tell overflow from underflow), or nullopt when the token is malformed.
std::optional<long long> checkDecimal(std::string_view digits) {
    std::size_t i = 0;
    std::size_t intDigits = 0;
    std::size_t fracDigits = 0;
    long long magnitude = 0;
    bool seenNonZero = false;
    long long leadingFractionZeros = 0;
    while (i < digits.size() && isDigit(digits[i])) {
        if (digits[i] != '0' || seenNonZero) {
            seenNonZero = true;
            ++magnitude;
        }
        ++intDigits;
        ++i;
    }
    if (i < digits.size() && digits[i] == '.') {
        ++i;
        while (i < digits.size() && isDigit(digits[i])) {
            if (!seenNonZero) {
                if (digits[i] == '0') {
                    ++leadingFractionZeros;
                } else {
                    seenNonZero = true;
                    magnitude = -leadingFractionZeros;
                }
            }
            ++fracDigits;
            ++i;
        }
    }
    if (intDigits + fracDigits == 0) {
        return std::nullopt;
    }
    if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) {
            negative = digits[i] == '-';
            ++i;
        }
        if (i == digits.size()) {
            return std::nullopt;
        }
        long long exponent = 0;
        while (i < digits.size() && isDigit(digits[i])) {
            // Saturate: the token length limit keeps this small anyway.
            if (exponent < 1'000'000) {
                exponent = exponent * 10 + (digits[i] - '0');
            }
            ++i;
        }
        magnitude += negative ? -exponent : exponent;
    }
    if (i != digits.size()) {
        return std::nullopt;
    }
    return magnitude;
}

} // namespace

// Narrows as an IEEE round-to-nearest store would, without the undefined behaviour of
// converting an out-of-range double.
float narrowToFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    // Halfway between FLT_MAX and the next power of two: at or above it the store rounds to
    // infinity.
    const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    if (std::isnan(value)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const double magnitude = std::fabs(value);
    if (magnitude >= overflow) {
        return value < 0 ? -std::numeric_limits<float>::infinity()
                         : std::numeric_limits<float>::infinity();
    }
    if (magnitude > kMax) {
        return value < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    }
    return static_cast<float>(value);
}

std::string hexText(std::uint8_t value) {
    constexpr char kHexDigits[] = "0123456789ABCDEF";
    return {kHexDigits[value >> 4], kHexDigits[value & 0xF]};
}

std::uint8_t checksum(std::string_view text) {
    unsigned sum = 0;
    for (const char c : text) {
        sum += static_cast<unsigned char>(c);
    }
    return static_cast<std::uint8_t>(sum & 0xFF);
}

std::string encodeReadAll(std::uint8_t address, bool withChecksum) {
    std::string frame = hexText(address);
    frame += ":RD";
    if (withChecksum) {
        appendChecksum(frame);
    }
    frame.push_back(kTerminator);
    return frame;
}

std::string formatReading(float value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+INF" : "-INF";
    }
    std::array<char, 32> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
    if (!std::signbit(value)) {
        text.insert(text.begin(), '+');
    }
    return text;
}

std::string encodeReply(std::uint8_t address, const Readings& readings, bool withChecksum) {
    std::string frame = hexText(address);
    frame.push_back('=');
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (i != 0) {
            frame.push_back(',');
        }
        frame += formatReading(readings[i]);
    }
    if (withChecksum) {
        appendChecksum(frame);
    }
    frame.push_back(kTerminator);
    return frame;
}

std::string encodeNak(std::uint8_t address, bool withChecksum) {
    std::string frame = hexText(address);
    frame.push_back('!');
    if (withChecksum) {
        appendChecksum(frame);
    }
    frame.push_back(kTerminator);
    return frame;
}

std::optional<float> parseReading(std::string_view token) {
    if (token.empty() || token.size() > kMaxReadingToken) {
        return std::nullopt;
    }
    if (token == "NAN") {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (token == "+INF") {
        return std::numeric_limits<float>::infinity();
    }
    if (token == "-INF") {
        return -std::numeric_limits<float>::infinity();
    }
    if (token[0] != '+' && token[0] != '-') {
        return std::nullopt;
    }
    const bool negative = token[0] == '-';
    const std::string_view digits = token.substr(1);
    const auto magnitude = checkDecimal(digits);
    if (!magnitude) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Beyond double: far beyond float as well, either way.
        value = *magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return narrowToFloat(negative ? -value : value);
}

std::optional<Readings> parseReadAllReply(std::string_view reply, std::uint8_t expectedAddress,
                                          bool checksumRequired) {
    const auto body = parseReplyBody(reply, expectedAddress, checksumRequired);
    return body ? parseReadings(*body) : std::nullopt;
}

std::optional<Request> parseRequest(std::string_view frame) {
    if (!frame.empty() && frame.back() == kTerminator) {
        frame.remove_suffix(1);
    }
    if (frame.size() + 1 > kMaxFrame || frame.size() < 3 || frame[2] != ':') {
        return std::nullopt;
    }
    const auto address = hexByte(frame.substr(0, 2), false);
    if (!address) {
        return std::nullopt;
    }
    Request request;
    request.address = *address;
    std::string_view command = frame.substr(3);
    const std::size_t separator = frame.find(';');
    if (separator != std::string_view::npos) {
        request.hasChecksum = true;
        const auto sent = hexByte(frame.substr(separator + 1), false);
        request.checksumValid = sent && *sent == checksum(frame.substr(0, separator));
        command = frame.substr(3, separator - 3);
    }
    if (command == "RD" || command == "rd") {
        request.command = Command::ReadAll;
    }
    return request;
}

std::optional<std::string> FrameAssembler::push(char c) {
    if (c == '\n') {
        return std::nullopt;
    }
    if (c == kTerminator) {
        const bool dropped = overflowed_;
        std::string frame = std::move(pending_);
        clear();
        if (dropped) {
            return std::nullopt;
        }
        return frame;
    }
    if (overflowed_) {
        return std::nullopt;
    }
    if (pending_.size() + 1 >= kMaxFrame) {
        overflowed_ = true;
        pending_.clear();
        return std::nullopt;
    }
    pending_.push_back(c);
    return std::nullopt;
}

void FrameAssembler::clear() {
    pending_.clear();
    overflowed_ = false;
}

void FrameAssembler::resume(std::string pending, bool overflowed) {
    pending_ = std::move(pending);
    overflowed_ = overflowed;
}

} // namespace panelsim::protocol
