#include "sim/module/command_forms.h"

#include <charconv>
#include <string>
#include <system_error>

#include "sim/base/value_text.h"

namespace panelsim {

ChannelAssignment parseChannelAssignment(std::string_view text, std::string_view option) {
    const std::string context = std::string(option) + " '" + std::string(text) + "'";
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        throw InputError(context + ": expected K=VALUE (channel 0 to 7, a number, nan, inf "
                                   "or -inf)");
    }
    const std::string_view key = text.substr(0, eq);
    if (key.size() != 1 || key[0] < '0' || key[0] > '7') {
        throw InputError(context + ": channel '" + std::string(key) + "' is not 0 to 7");
    }
    const auto value = parseValueText(text.substr(eq + 1));
    if (!value) {
        throw InputError(context + ": value '" + std::string(text.substr(eq + 1)) +
                         "' is not a number, nan, inf or -inf");
    }
    return {static_cast<std::size_t>(key[0] - '0'), *value};
}

std::uint8_t parseModuleAddress(std::string_view text, std::string_view option) {
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const std::string_view digits = hex ? text.substr(2) : text;
    unsigned value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
        value > 255) {
        throw InputError(std::string(option) + " '" + std::string(text) +
                         "': expected 0 to 255, or 0x00 to 0xFF");
    }
    return static_cast<std::uint8_t>(value);
}

ScheduledFault parseFaultOption(std::string_view text, std::string_view option) {
    const std::string context = std::string(option) + " '" + std::string(text) + "'";
    const std::size_t at = text.find('@');
    const std::string_view name = text.substr(0, at);
    const auto kind = faultFromName(name);
    if (!kind) {
        throw InputError(context + ": unknown fault '" + std::string(name) + "' (" +
                         faultNameList() + ")");
    }
    ScheduledFault fault{*kind, 0, std::nullopt};
    if (at == std::string_view::npos) {
        return fault;
    }
    const std::string_view span = text.substr(at + 1);
    // T1 and T2 are non-negative, so the first '-' after T1's first character separates them
    // (an exponent's sign follows an 'e'; a unit ends in 's').
    std::size_t dash = std::string_view::npos;
    for (std::size_t i = 1; i < span.size(); ++i) {
        if (span[i] == '-' && span[i - 1] != 'e' && span[i - 1] != 'E') {
            dash = i;
            break;
        }
    }
    const auto readTime = [&](std::string_view field, std::string_view what) {
        const auto value = parseTimeText(field);
        if (!value) {
            throw InputError(context + ": " + std::string(what) + " '" + std::string(field) +
                             "' is not a time (" + std::string(kTimeTextForms) +
                             ", at most 1e12 s)");
        }
        return *value;
    };
    fault.fromMicroseconds = readTime(span.substr(0, dash), "start");
    if (dash != std::string_view::npos) {
        fault.untilMicroseconds = readTime(span.substr(dash + 1), "end");
        if (*fault.untilMicroseconds <= fault.fromMicroseconds) {
            throw InputError(context + ": the end must be after the start");
        }
    }
    return fault;
}

} // namespace panelsim
