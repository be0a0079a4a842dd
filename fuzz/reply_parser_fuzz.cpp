// The panel's reply parser against a second, deliberately simple reading of the reply grammar
// in docs/protocol.md (a scan of each field, strtod, and the narrowing rule as written there).
// Both must agree on every input: accepted or not, and bit for bit on the readings.
// Input: byte 0 the expected address, byte 1 bit 0 "checksum required", bit 1 "put the right
// checksum into the two digits after the ';'" (so that checksummed replies are reached), and
// bits 2-7 unused; the rest is the reply. The first 32 bytes of the reply, as eight floats,
// also go through the module's encoder and back.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/module/protocol.h"

namespace {

using panelsim::protocol::Readings;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isUpperHex(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F');
}

// A reading per the docs: a sign, digits with an optional point (at least one digit), an
// optional exponent with an optional sign and at least one digit; or NAN, +INF, -INF; at most
// 24 characters.
bool isReading(const std::string& t) {
    if (t.size() > 24) {
        return false;
    }
    if (t == "NAN" || t == "+INF" || t == "-INF") {
        return true;
    }
    std::size_t i = 0;
    if (i == t.size() || (t[i] != '+' && t[i] != '-')) {
        return false;
    }
    ++i;
    std::size_t digits = 0;
    for (; i < t.size() && isDigit(t[i]); ++i) {
        ++digits;
    }
    if (i < t.size() && t[i] == '.') {
        for (++i; i < t.size() && isDigit(t[i]); ++i) {
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            ++i;
        }
        std::size_t exponentDigits = 0;
        for (; i < t.size() && isDigit(t[i]); ++i) {
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return false;
        }
    }
    return i == t.size();
}

float narrowLikeTheDocs(double value) {
    // Halfway between the largest float and 2^128: from there on, infinity.
    const double halfway = 0x1.ffffffp+127;
    if (value >= halfway) {
        return INFINITY;
    }
    if (value <= -halfway) {
        return -INFINITY;
    }
    if (value > 0x1.fffffep+127) {
        return 0x1.fffffep+127f;
    }
    if (value < -0x1.fffffep+127) {
        return -0x1.fffffep+127f;
    }
    return static_cast<float>(value);
}

float readingValue(const std::string& token) {
    if (token == "NAN") {
        return NAN;
    }
    if (token == "+INF") {
        return INFINITY;
    }
    if (token == "-INF") {
        return -INFINITY;
    }
    return narrowLikeTheDocs(std::strtod(token.c_str(), nullptr));
}

std::optional<Readings> oracle(std::string reply, std::uint8_t address, bool required) {
    // One frame of at most 200 bytes: "AA=" readings [";CC"] CR.
    if (reply.size() > 200 || reply.size() < 4 || reply.back() != '\r') {
        return std::nullopt;
    }
    reply.pop_back();
    if (!isUpperHex(reply[0]) || !isUpperHex(reply[1]) || reply[2] != '=' ||
        std::stoi(reply.substr(0, 2), nullptr, 16) != address) {
        return std::nullopt;
    }
    std::string body = reply.substr(3);
    const std::size_t semicolon = reply.find(';');
    if (semicolon != std::string::npos) {
        const std::string sent = reply.substr(semicolon + 1);
        if (sent.size() != 2 || !isUpperHex(sent[0]) || !isUpperHex(sent[1])) {
            return std::nullopt;
        }
        unsigned sum = 0;
        for (std::size_t i = 0; i < semicolon; ++i) {
            sum += static_cast<unsigned char>(reply[i]);
        }
        if (std::stoi(sent, nullptr, 16) != static_cast<int>(sum % 256)) {
            return std::nullopt;
        }
        body = reply.substr(3, semicolon - 3);
    } else if (required) {
        return std::nullopt;
    }
    // Exactly eight readings separated by commas.
    std::vector<std::string> tokens{""};
    for (const char c : body) {
        if (c == ',') {
            tokens.emplace_back();
        } else {
            tokens.back().push_back(c);
        }
    }
    if (tokens.size() != 8) {
        return std::nullopt;
    }
    Readings readings{};
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (!isReading(tokens[i])) {
            return std::nullopt;
        }
        readings[i] = readingValue(tokens[i]);
    }
    return readings;
}

bool sameReading(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

void expectSame(const std::optional<Readings>& a, const std::optional<Readings>& b) {
    if (a.has_value() != b.has_value()) {
        std::abort();
    }
    if (a) {
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (!sameReading((*a)[i], (*b)[i])) {
                std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint8_t address = data[0];
    const bool required = (data[1] & 1) != 0;
    std::string reply(reinterpret_cast<const char*>(data + 2), size - 2);
    if ((data[1] & 2) != 0) {
        const std::size_t semicolon = reply.find(';');
        if (semicolon != std::string::npos && semicolon + 2 < reply.size()) {
            const std::string sum = panelsim::protocol::hexText(
                panelsim::protocol::checksum(std::string_view(reply).substr(0, semicolon)));
            reply.replace(semicolon + 1, 2, sum);
        }
    }
    expectSame(panelsim::protocol::parseReadAllReply(reply, address, required),
               oracle(reply, address, required));

    // Whatever the module encodes, the panel reads back unchanged.
    if (reply.size() >= 32) {
        Readings values{};
        std::memcpy(values.data(), reply.data(), sizeof values);
        const std::string encoded = panelsim::protocol::encodeReply(address, values, required);
        expectSame(panelsim::protocol::parseReadAllReply(encoded, address, required), values);
    }
    return 0;
}
