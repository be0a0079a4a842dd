/*
 * Turns raw console bytes into text fit for showing. Long text is cut to its end first; then the
 * rest is taken from the front, piece by piece. Printable ASCII, newlines, tabs and well-formed
 * UTF-8 pass through, while other bytes and the characters that hidden() picks out become visible
 * escapes.
 */
#include "sim/live/console_view.h"

#include <array>
#include <cstdint>

namespace panelsim::live {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void escapeByte(std::string& out, unsigned char byte) {
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
}

// Four hex digits are enough, as the largest character hidden() accepts is 0x2069.
void escapeCharacter(std::string& out, std::uint32_t c) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(kHex[(c >> shift) & 0xF]);
    }
}

// The length of the well-formed UTF-8 sequence at the front, and its character; 0 if none.
std::size_t sequence(std::string_view text, std::uint32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t low = 0; // the smallest character of that length: shorter forms are refused
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1Fu;
        low = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0Fu;
        low = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07u;
        low = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        c = c << 6 | (byte(i) & 0x3Fu);
    }
    // The bytes E0 80 AF, for example, decode to 0x2F, which is below 0x800 and so refused.
    // Surrogates and values past the end of Unicode are refused too.
    if (c < low || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// These are the C1 control characters and the marks that steer text direction, which could reorder
// a line without being seen.
bool hidden(std::uint32_t c) {
    return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

} // namespace

// The limit applies to the bytes taken in; the result can be longer, since an escaped byte takes
// four characters.
std::string shownConsole(std::string_view text, std::size_t most) {
    if (text.size() > most) {
        text.remove_prefix(text.size() - most);
        const std::size_t lineEnd = text.find('\n');
        // The cut line is dropped: the last 5 bytes of "abcdef\ngh" are "ef\ngh", shown as "gh". A
        // newline at the very end does not count, as nothing would be left after it.
        if (lineEnd != std::string_view::npos && lineEnd + 1 < text.size()) {
            text.remove_prefix(lineEnd + 1);
        }
        // Else at least not inside a character.
        for (int i = 0; i < 3 && !text.empty() && (text.front() & 0xC0) == 0x80; ++i) {
            text.remove_prefix(1);
        }
    }
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        if (byte == '\n' || byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
            out.push_back(text.front());
            text.remove_prefix(1);
        } else if (byte == '\r' && text.size() > 1 && text[1] == '\n') {
            // Only the carriage return is dropped; the next round copies the newline. One standing
            // alone is escaped as \x0D.
            text.remove_prefix(1);
        } else if (byte < 0x80) {
            escapeByte(out, byte);
            text.remove_prefix(1);
        } else if (std::uint32_t c = 0; const std::size_t n = sequence(text, c)) {
            if (hidden(c)) {
                escapeCharacter(out, c);
            } else {
                out.append(text.substr(0, n));
            }
            text.remove_prefix(n);
        } else {
            // Only one byte is given up, so reading picks up again at the very next one: E2
            // followed by "A" shows as \xE2A.
            escapeByte(out, byte);
            text.remove_prefix(1);
        }
    }
    return out;
}

} // namespace panelsim::live
