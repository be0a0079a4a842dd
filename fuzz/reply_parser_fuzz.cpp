// The panel's reply parser against a second, deliberately plain reading of the reply grammar
// in docs/protocol.md (a regular expression, strtod, and the narrowing rule as written there).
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
#include <regex>
#include <string>
#include <vector>

#include "sim/module/protocol.h"

namespace {

using panelsim::protocol::Readings;

// A reading per the docs: a sign, digits with an optional point, an optional exponent; or
// NAN, +INF, -INF.
const std::string kReading =
    R"((?:[+-](?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|NAN|[+-]INF))";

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

std::optional<Readings> oracle(const std::string& reply, std::uint8_t address, bool required) {
    static const std::regex frame("([0-9A-F]{2})=(" + kReading + "(?:," + kReading +
                                  "){7})(?:;([0-9A-F]{2}))?\r");
    if (reply.size() > 200) {
        return std::nullopt;
    }
    std::smatch m;
    if (!std::regex_match(reply, m, frame)) {
        return std::nullopt;
    }
    if (std::stoi(m[1].str(), nullptr, 16) != address) {
        return std::nullopt;
    }
    if (m[3].matched) {
        unsigned sum = 0;
        for (const char c : reply.substr(0, reply.find(';'))) {
            sum += static_cast<unsigned char>(c);
        }
        if (std::stoi(m[3].str(), nullptr, 16) != static_cast<int>(sum % 256)) {
            return std::nullopt;
        }
    } else if (required) {
        return std::nullopt;
    }
    Readings readings{};
    std::string body = m[2].str();
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const std::size_t comma = body.find(',');
        const std::string token = body.substr(0, comma);
        if (token.size() > 24) {
            return std::nullopt;
        }
        readings[i] = readingValue(token);
        body = comma == std::string::npos ? "" : body.substr(comma + 1);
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
