#include "sim/module/value_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "sim/module/module_error.h"

namespace panelsim {

std::string asciiLower(std::string_view text) {
    std::string out(text);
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
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::uint64_t secondsToMicroseconds(double seconds, std::string_view what,
                                    std::string_view context) {
    // A bound well below 2^64 microseconds, and far beyond any run.
    constexpr double kMaxSeconds = 1e12;
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxSeconds) {
        throw ModuleError(std::string(context) + ": " + std::string(what) +
                          " must be a time in seconds from 0 to 1e12");
    }
    return static_cast<std::uint64_t>(std::llround(seconds * 1e6));
}

std::string readInputFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw ModuleError(file.string() + ": cannot be read");
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace panelsim
