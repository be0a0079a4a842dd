#include "sim/live/request_head.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace panelsim::live {
namespace {

using Verdict = HeadScan::Verdict;

HeadScan bad(std::string why) {
    return {Verdict::Bad, 0, 0, std::move(why)};
}

bool isTokenChar(unsigned char c) {
    return std::isalnum(c) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return isTokenChar(static_cast<unsigned char>(c));
    });
}

// Visible characters, spaces, tabs and bytes above 127; no other control characters.
bool isFieldValue(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// "GET /path HTTP/1.1": a method token, a target of visible characters, a version.
bool isRequestLine(std::string_view line) {
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    return isToken(line.substr(0, first)) && !target.empty() &&
           std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; }) &&
           (version == "HTTP/1.1" || version == "HTTP/1.0");
}

} // namespace

HeadScan scanRequestHead(std::string_view received) {
    std::size_t pos = 0;
    std::size_t headerLines = 0;
    bool haveLength = false;
    std::size_t bodyBytes = 0;
    while (true) {
        const auto end = received.find('\n', pos);
        if (end == std::string_view::npos) {
            if (received.size() > kMaxHeadBytes) {
                return bad("request head too large (at most " + std::to_string(kMaxHeadBytes) +
                           " bytes)");
            }
            return {};
        }
        if (end + 1 > kMaxHeadBytes) {
            return bad("request head too large (at most " + std::to_string(kMaxHeadBytes) +
                       " bytes)");
        }
        if (end == pos || received[end - 1] != '\r') {
            return bad("a line of the request head does not end in CR LF");
        }
        const std::string_view line = received.substr(pos, end - 1 - pos);
        const bool requestLine = pos == 0;
        pos = end + 1;
        if (requestLine) {
            if (!isRequestLine(line)) {
                return bad("malformed request line");
            }
            continue;
        }
        if (line.empty()) {
            return {Verdict::Complete, pos, bodyBytes, {}};
        }
        if (++headerLines > kMaxHeaderLines) {
            return bad("too many header lines (at most " + std::to_string(kMaxHeaderLines) + ")");
        }
        if (line.front() == ' ' || line.front() == '\t') {
            return bad("folded header lines are not accepted");
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            return bad("a header line without a colon");
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (!isToken(name)) {
            return bad("malformed header name");
        }
        if (!isFieldValue(value)) {
            // The name passed the token check, so it is safe to quote.
            return bad("control character in header " + std::string(name));
        }
        if (sameName(name, "Transfer-Encoding")) {
            return bad("Transfer-Encoding is not accepted (send Content-Length)");
        }
        if (sameName(name, "Content-Length")) {
            if (haveLength) {
                return bad("more than one Content-Length");
            }
            haveLength = true;
            if (value.empty() || value.size() > 9 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; })) {
                return bad("malformed Content-Length");
            }
            bodyBytes = std::stoul(std::string(value));
            if (bodyBytes > kMaxRequestBodyBytes) {
                return bad("body too large (at most " + std::to_string(kMaxRequestBodyBytes) +
                           " bytes)");
            }
        }
    }
}

std::vector<std::string_view> headerValues(std::string_view head, std::string_view name) {
    std::vector<std::string_view> values;
    std::size_t pos = head.find("\r\n");
    while (pos != std::string_view::npos) {
        pos += 2;
        const auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos || end == pos) {
            break; // the empty line: the end of the head
        }
        const std::string_view line = head.substr(pos, end - pos);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && sameName(line.substr(0, colon), name)) {
            values.push_back(trimmed(line.substr(colon + 1)));
        }
        pos = end;
    }
    return values;
}

} // namespace panelsim::live
