/*
 * Turns user text into numbers and microsecond counts, and turns counts and raw bytes back into
 * printable text. Both parsers filter the characters first, let std::from_chars read the number
 * independently of the locale, and accept it only if the whole text was consumed. They answer bad
 * input with nullopt, while the conversion from a double throws InputError with the caller's
 * context. No function keeps state between calls, so they can be used in any order.
 */
#include "sim/base/value_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include "sim/base/input_error.h"

namespace panelsim {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char holding a byte from 0x80 up can be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<double> parseValueText(std::string_view text) {
    const std::string word = asciiLower(text);
    if (word == "nan") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (word == "inf" || word == "+inf") {
        return std::numeric_limits<double>::infinity();
    }
    if (word == "-inf") {
        return -std::numeric_limits<double>::infinity();
    }
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view digits = text;
    // from_chars takes no leading plus, so one is stripped here. The check after it refuses "+-5",
    // which would otherwise read as -5; "++5" still fails in from_chars.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Comparing end with the end of the text refuses trailing characters, such as the second point
    // in "1.5.2". A number too large for a double, such as "1e999", sets ec and gives nullopt, not
    // infinity.
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::string secondsText(std::uint64_t microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(microseconds) / 1e6);
    return text;
}

std::optional<std::uint64_t> parseTimeText(std::string_view text, double maxSeconds) {
    double scale = 1e6;
    // "ms" and "us" must be tested before the bare "s", which both also end in.
    if (text.ends_with("ms")) {
        text.remove_suffix(2);
        scale = 1e3;
    } else if (text.ends_with("us")) {
        text.remove_suffix(2);
        scale = 1;
    } else if (text.ends_with("s")) {
        text.remove_suffix(1);
    }
    // Digits, a point and an exponent only: from_chars alone would take "inf", "nan" and a
    // leading minus.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
        text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The limit is compared in seconds whatever the unit: "250ms" gives 250 * 1e3 / 1e6 = 0.25.
    // The default limit keeps the product at or below 1e18, within the range of llround.
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0 || value * scale / 1e6 > maxSeconds) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(std::llround(value * scale));
}

std::uint64_t secondsToMicroseconds(double seconds, std::string_view what,
                                    std::string_view context) {
    // A bound well below 2^64 microseconds, and far beyond any run.
    constexpr double kMaxSeconds = 1e12;
    // isfinite is needed on its own, since NaN would pass both comparisons.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxSeconds) {
        throw InputError(std::string(context) + ": " + std::string(what) +
                         " must be a time in seconds from 0 to 1e12");
    }
    return static_cast<std::uint64_t>(std::llround(seconds * 1e6));
}

std::string quotedTail(std::string_view text, std::size_t most) {
    std::string out = "'";
    // The cut counts input bytes before escaping, so the result can be longer than most.
    if (text.size() > most) {
        out += "...";
        text = text.substr(text.size() - most);
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            // Control bytes become two hex digits, 0x1B giving \x1B. Bytes from 0x80 up pass
            // unchanged, which keeps UTF-8 text readable.
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

} // namespace panelsim
