#include "font_builder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace fontgen {
namespace {

bool isLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The cell with its pixels after the last on pixel no longer described.
std::vector<bool> withoutTrailingOff(const std::vector<bool>& pixels) {
    auto last = std::find(pixels.rbegin(), pixels.rend(), true);
    return {pixels.begin(), last.base()};
}

struct Candidate {
    EncodedGlyph glyph;
    std::vector<bool> pixels; // what the encoding must describe
    bool fixed = false;
};

std::size_t totalSize(const std::vector<Candidate>& glyphs) {
    std::size_t total = 0;
    for (const Candidate& c : glyphs) {
        total += c.glyph.size();
    }
    return total;
}

} // namespace

void sharpenApex(GlyphCell& cell) {
    const int apex = (cell.width() - 1) / 2;
    for (int column = 0; column < cell.width(); ++column) {
        cell.set(0, column, column == apex);
    }
    // The row below starts with the left shoulder the apex sits on.
    for (int column = 0; column < apex - 1; ++column) {
        cell.set(1, column, false);
    }
    cell.set(1, apex - 1, true);
}

BuiltFont buildFont(const std::function<GlyphCell(char code, int width)>& render) {
    std::vector<Candidate> glyphs;
    for (int i = 0; i < kGlyphCount; ++i) {
        const char code = static_cast<char>(kFirstCode + i);
        if (code == ' ' || code == '.') {
            const auto& bytes = code == ' ' ? kSpaceGlyph : kPeriodGlyph;
            glyphs.push_back({EncodedGlyph::fixed(bytes), {}, true});
            continue;
        }
        GlyphCell cell = render(code, kWidths[static_cast<std::size_t>(i)]);
        if (code == 'A') {
            sharpenApex(cell);
        }
        glyphs.push_back({EncodedGlyph::shortest(cell.pixels(), cell.width()), cell.pixels()});
    }

    BuiltFont font;
    font.naturalSize = totalSize(glyphs);

    // Over size: symbols give up their trailing off pixels, the biggest saving first (then the
    // higher code), until the font fits. Letters and digits always keep their whole cell so
    // that opaque words fill their line.
    std::vector<std::pair<std::size_t, int>> savings; // (bytes saved, glyph index)
    for (int i = 0; i < kGlyphCount; ++i) {
        const char code = static_cast<char>(kFirstCode + i);
        Candidate& c = glyphs[static_cast<std::size_t>(i)];
        if (c.fixed || isLetterOrDigit(code)) {
            continue;
        }
        const auto trimmed = withoutTrailingOff(c.pixels);
        const std::size_t shorter = EncodedGlyph::shortest(trimmed, c.glyph.width()).size();
        if (shorter < c.glyph.size()) {
            savings.emplace_back(c.glyph.size() - shorter, i);
        }
    }
    std::sort(savings.begin(), savings.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    for (const auto& [saved, index] : savings) {
        if (totalSize(glyphs) <= kDataSize) {
            break;
        }
        Candidate& c = glyphs[static_cast<std::size_t>(index)];
        c.pixels = withoutTrailingOff(c.pixels);
        c.glyph = EncodedGlyph::shortest(c.pixels, c.glyph.width());
        font.endingEarly.push_back(static_cast<char>(kFirstCode + index));
    }
    std::sort(font.endingEarly.begin(), font.endingEarly.end());
    if (totalSize(glyphs) > kDataSize) {
        throw std::runtime_error("the glyphs need " + std::to_string(totalSize(glyphs)) +
                                 " bytes, more than " + std::to_string(kDataSize));
    }

    // Under size: lengthen glyphs one byte at a time, in code order and round again, so the
    // padding spreads evenly and every pixel stays as it was.
    font.padding = kDataSize - totalSize(glyphs);
    bool progress = true;
    while (totalSize(glyphs) < kDataSize && progress) {
        progress = false;
        for (Candidate& c : glyphs) {
            if (totalSize(glyphs) == kDataSize) {
                break;
            }
            progress = c.glyph.lengthenByOne() || progress;
        }
    }
    if (totalSize(glyphs) != kDataSize) {
        throw std::runtime_error("cannot pad the glyphs to " + std::to_string(kDataSize) +
                                 " bytes");
    }

    for (const Candidate& c : glyphs) {
        std::vector<std::uint8_t> bytes = c.glyph.bytes();
        if (!c.fixed && decodeRuns(bytes) != c.pixels) {
            throw std::runtime_error("an encoded glyph does not show its cell");
        }
        font.glyphs.push_back(std::move(bytes));
    }
    return font;
}

} // namespace fontgen
