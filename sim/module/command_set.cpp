#include "sim/module/command_set.h"

namespace panelsim::protocol {
namespace {

constexpr std::array<std::pair<Op, std::string_view>, 20> kMnemonics{{
    {Op::ReadAnalog, "RD"},     {Op::ReadAnalogCode, "RH"}, {Op::WriteOutputs, "DW"},
    {Op::WriteOutputBit, "DB"}, {Op::ReadOutputs, "DO"},    {Op::ReadInputs, "DI"},
    {Op::ReadBoth, "DA"},       {Op::ReadOnLatch, "LR"},    {Op::ReadLatches, "LA"},
    {Op::ClearOnLatch, "LC"},   {Op::ClearLatches, "LX"},   {Op::ReadCounter, "CR"},
    {Op::ClearCount, "CC"},     {Op::ClearCounter, "CZ"},   {Op::ReadOverflow, "CO"},
    {Op::WriteAnalogOut, "AW"}, {Op::ReadAnalogOut, "AR"},  {Op::ReadLastError, "ER"},
    {Op::SetLastError, "ES"},   {Op::ClearLastError, "EC"},
}};

constexpr char kHexDigits[] = "0123456789ABCDEF";

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::optional<unsigned> hexDigit(char c, bool strict) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    if (!strict && c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    return std::nullopt;
}

// Exactly `digits` hex digits, nothing else.
std::optional<std::uint32_t> hexNumber(std::string_view text, std::size_t digits, bool strict) {
    if (text.size() != digits) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        const auto d = hexDigit(c, strict);
        if (!d) {
            return std::nullopt;
        }
        value = value << 4 | *d;
    }
    return value;
}

std::string hexDigits(std::uint32_t value, std::size_t digits) {
    std::string text(digits, '0');
    for (std::size_t i = digits; i > 0; --i) {
        text[i - 1] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

// Splits at commas; "" gives one empty field.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        out.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) {
            return out;
        }
        start = comma + 1;
    }
}

void appendChecksum(std::string& frame) {
    frame += ';' + hexText(checksum(frame));
}

} // namespace

std::string_view mnemonic(Op op) {
    for (const auto& [o, letters] : kMnemonics) {
        if (o == op) {
            return letters;
        }
    }
    return "??";
}

std::optional<Op> opFromMnemonic(std::string_view letters) {
    if (letters.size() != 2) {
        return std::nullopt;
    }
    const std::string up{upper(letters[0]), upper(letters[1])};
    for (const auto& [op, text] : kMnemonics) {
        if (text == up) {
            return op;
        }
    }
    return std::nullopt;
}

std::string encodeCommand(std::uint8_t address, Op op, std::span<const std::string> arguments,
                          bool withChecksum) {
    std::string frame = hexText(address);
    frame.push_back(':');
    frame += mnemonic(op);
    for (const auto& a : arguments) {
        frame.push_back(',');
        frame += a;
    }
    if (withChecksum) {
        appendChecksum(frame);
    }
    frame.push_back(kTerminator);
    return frame;
}

std::string channelText(unsigned channel) {
    return hexDigits(channel, 1);
}

std::string maskText(std::uint16_t mask) {
    return hexDigits(mask, 4);
}

std::string countText(std::uint32_t count) {
    return hexDigits(count, 8);
}

std::string codeText(std::int16_t code) {
    return hexDigits(static_cast<std::uint16_t>(code), 4);
}

std::optional<std::string_view> parseReplyBody(std::string_view reply, std::uint8_t expectedAddress,
                                               bool checksumRequired) {
    if (reply.size() > kMaxFrame || reply.size() < 4 || reply.back() != kTerminator) {
        return std::nullopt;
    }
    const std::string_view frame = reply.substr(0, reply.size() - 1);
    for (const char c : frame) {
        // Printable ASCII only: this also rules out a second CR.
        if (c < 0x20 || c > 0x7E) {
            return std::nullopt;
        }
    }
    const auto address = hexNumber(frame.substr(0, 2), 2, true);
    if (!address || *address != expectedAddress || frame[2] != '=') {
        return std::nullopt;
    }
    const std::size_t separator = frame.find(';');
    if (separator == std::string_view::npos) {
        if (checksumRequired) {
            return std::nullopt;
        }
        return frame.substr(3);
    }
    const auto sent = hexNumber(frame.substr(separator + 1), 2, true);
    if (!sent || *sent != checksum(frame.substr(0, separator))) {
        return std::nullopt;
    }
    return frame.substr(3, separator - 3);
}

bool isAcknowledgement(std::string_view body) {
    return body.empty();
}

std::optional<std::uint16_t> parseMask(std::string_view body) {
    const auto v = hexNumber(body, 4, true);
    return v ? std::optional(static_cast<std::uint16_t>(*v)) : std::nullopt;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> parseMaskPair(std::string_view body) {
    const auto parts = fields(body);
    if (parts.size() != 2) {
        return std::nullopt;
    }
    const auto first = parseMask(parts[0]);
    const auto second = parseMask(parts[1]);
    if (!first || !second) {
        return std::nullopt;
    }
    return std::pair{*first, *second};
}

std::optional<std::uint32_t> parseCount(std::string_view body) {
    return hexNumber(body, 8, true);
}

std::optional<bool> parseFlag(std::string_view body) {
    if (body == "0" || body == "1") {
        return body == "1";
    }
    return std::nullopt;
}

std::optional<std::uint8_t> parseErrorCode(std::string_view body) {
    const auto v = hexNumber(body, 2, true);
    return v ? std::optional(static_cast<std::uint8_t>(*v)) : std::nullopt;
}

std::optional<Readings> parseReadings(std::string_view body) {
    const auto parts = fields(body);
    if (parts.size() != kChannels) {
        return std::nullopt;
    }
    Readings readings{};
    for (std::size_t i = 0; i < kChannels; ++i) {
        const auto value = parseReading(parts[i]);
        if (!value) {
            return std::nullopt;
        }
        readings[i] = *value;
    }
    return readings;
}

std::optional<std::array<std::int16_t, kChannels>> parseCodes(std::string_view body) {
    const auto parts = fields(body);
    if (parts.size() != kChannels) {
        return std::nullopt;
    }
    std::array<std::int16_t, kChannels> codes{};
    for (std::size_t i = 0; i < kChannels; ++i) {
        const auto mask = parseMask(parts[i]);
        if (!mask) {
            return std::nullopt;
        }
        codes[i] = static_cast<std::int16_t>(*mask);
    }
    return codes;
}

std::optional<ModuleRequest> parseModuleRequest(std::string_view frame) {
    if (!frame.empty() && frame.back() == kTerminator) {
        frame.remove_suffix(1);
    }
    if (frame.size() + 1 > kMaxFrame || frame.size() < 3 || frame[2] != ':') {
        return std::nullopt;
    }
    const auto address = hexNumber(frame.substr(0, 2), 2, false);
    if (!address) {
        return std::nullopt;
    }
    ModuleRequest request;
    request.address = static_cast<std::uint8_t>(*address);
    std::string_view command = frame.substr(3);
    const std::size_t separator = frame.find(';');
    if (separator != std::string_view::npos) {
        request.hasChecksum = true;
        const auto sent = hexNumber(frame.substr(separator + 1), 2, false);
        request.checksumValid = sent && *sent == checksum(frame.substr(0, separator));
        command = frame.substr(3, separator - 3);
    }
    const auto parts = fields(command);
    request.op = opFromMnemonic(parts.front());
    for (std::size_t i = 1; i < parts.size(); ++i) {
        request.arguments.emplace_back(parts[i]);
    }
    return request;
}

std::optional<unsigned> parseChannelArgument(std::string_view text) {
    return hexNumber(text, 1, false);
}

std::optional<std::uint16_t> parseMaskArgument(std::string_view text) {
    const auto v = hexNumber(text, 4, false);
    return v ? std::optional(static_cast<std::uint16_t>(*v)) : std::nullopt;
}

std::optional<std::uint8_t> parseCodeArgument(std::string_view text) {
    const auto v = hexNumber(text, 2, false);
    return v ? std::optional(static_cast<std::uint8_t>(*v)) : std::nullopt;
}

std::optional<bool> parseBitArgument(std::string_view text) {
    return parseFlag(text);
}

std::string encodeReplyBody(std::uint8_t address, std::string_view body, bool withChecksum) {
    std::string frame = hexText(address);
    frame.push_back('=');
    frame += body;
    if (withChecksum) {
        appendChecksum(frame);
    }
    frame.push_back(kTerminator);
    return frame;
}

} // namespace panelsim::protocol
