// The error of bad user input: a command-line form, a scenario or CSV file, a live-view
// setting.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace panelsim {

// Text quoted in a message, with line breaks and other control bytes shown as escapes (\n,
// \x01), so that the message stays one line whatever the text holds.
inline std::string oneLineText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Its message is one line that names what was wrong. Messages quote what the user wrote, which
// may hold line breaks or other control bytes: those are shown as escapes.
class InputError : public std::runtime_error {
  public:
    explicit InputError(std::string_view message) : std::runtime_error(oneLineText(message)) {}
};

} // namespace panelsim
