#include "caption_list.h"

#include <cctype>
#include <charconv>
#include <set>
#include <stdexcept>

namespace captiongen {
namespace {

bool isIdentifier(std::string_view name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
        return false;
    }
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The next word and what follows it.
std::pair<std::string_view, std::string_view> word(std::string_view text) {
    text = trimmed(text);
    const auto end = text.find_first_of(" \t");
    if (end == std::string_view::npos) {
        return {text, {}};
    }
    return {text.substr(0, end), trimmed(text.substr(end))};
}

bool parseSide(std::string_view text, int& side) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), side);
    return error == std::errc{} && end == text.data() + text.size() && side >= 1 &&
           side <= kMaxBoxSide;
}

} // namespace

std::vector<CaptionSpec> parseCaptionList(std::string_view list) {
    std::vector<CaptionSpec> captions;
    std::set<std::string, std::less<>> names;
    int number = 0;
    while (!list.empty()) {
        const auto newline = list.find('\n');
        const std::string_view line = list.substr(0, newline);
        list = newline == std::string_view::npos ? std::string_view{} : list.substr(newline + 1);
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        const std::string_view content = trimmed(line);
        if (content.empty() || content.front() == '#') {
            continue;
        }
        const auto [symbol, afterSymbol] = word(content);
        const auto [box, text] = word(afterSymbol);
        if (!isIdentifier(symbol)) {
            throw std::invalid_argument(where + "the name " + std::string(symbol) +
                                        " is not a C++ identifier");
        }
        if (!names.insert(std::string(symbol)).second) {
            throw std::invalid_argument(where + std::string(symbol) + " is named twice");
        }
        if (box.empty()) {
            throw std::invalid_argument(where + std::string(symbol) + " has no box and no text");
        }
        CaptionSpec caption{std::string(symbol), 0, 0, std::string(text)};
        if (box != "auto") {
            const auto x = box.find('x');
            if (x == std::string_view::npos || !parseSide(box.substr(0, x), caption.width) ||
                !parseSide(box.substr(x + 1), caption.height)) {
                throw std::invalid_argument(where + "the box " + std::string(box) +
                                            " is neither WIDTHxHEIGHT (1 to " +
                                            std::to_string(kMaxBoxSide) + " each) nor auto");
            }
        }
        if (caption.text.empty()) {
            throw std::invalid_argument(where + std::string(symbol) + " has no text");
        }
        if (caption.text.size() > kMaxTextLength) {
            throw std::invalid_argument(where + "the text is longer than " +
                                        std::to_string(kMaxTextLength) + " characters");
        }
        for (const char c : caption.text) {
            if (c < 0x20 || c > 0x7E) {
                throw std::invalid_argument(where +
                                            "the text holds a character outside printable ASCII");
            }
        }
        captions.push_back(std::move(caption));
    }
    if (captions.empty()) {
        throw std::invalid_argument("the list names no caption");
    }
    return captions;
}

} // namespace captiongen
