/*
 * Decodes glyphs straight from the font's bytes and paints strings one pixel at a time, giving the
 * text tests a simple answer to compare a drawing with. referencePaint walks the text, has each
 * character decoded into a full pixel list, and sets the visible pixels inside the clip in a
 * Picture. A Picture keeps the last value per position and counts writes, and firstDifference
 * walks two of them in parallel to describe a mismatch.
 */
#include "glyph_reference.h"

#include <algorithm>
#include <sstream>

namespace text_test {

const std::uint8_t* glyphBytes(const GrFont& font, unsigned char code) {
    // Codes outside 32 to 126 take the entry of '.', so the offset table is indexed only from 0 to
    // 94; 'A' (65) gives 33.
    const unsigned index = code >= 32 && code <= 126 ? code - 32u : '.' - 32u;
    return font.data + font.offset[index];
}

DecodedGlyph decode(const GrFont& font, unsigned char code) {
    const std::uint8_t* g = glyphBytes(font, code);
    DecodedGlyph out;
    out.width = g[1];
    const unsigned count = g[0];
    auto add = [&](unsigned n, bool on) { out.pixels.insert(out.pixels.end(), n, on); };
    if (font.format == 0) {
        for (unsigned i = 2; i < count; ++i) {
            for (int bit = 7; bit >= 0; --bit) {
                out.pixels.push_back(((g[i] >> bit) & 1) != 0);
            }
        }
        return out;
    }
    for (unsigned i = 2; i < count; ++i) {
        // A non-zero byte is a run of off pixels, then one of on pixels: 0x23 adds two off, three
        // on. A zero byte makes the next one a run in units of eight with its state in the top
        // bit: 0x82 adds sixteen on.
        if (g[i] != 0) {
            add(g[i] >> 4, false);
            add(g[i] & 0x0F, true);
        } else if (++i < count) {
            add((g[i] & 0x7Fu) * 8, (g[i] & 0x80) != 0);
        }
    }
    return out;
}

void Picture::set(std::int64_t x, std::int64_t y, std::uint64_t value) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) {
        ++outside_;
        return;
    }
    // Row first, so that map order is reading order and the first difference is the topmost, then
    // leftmost.
    const std::pair<int, int> at{static_cast<int>(y), static_cast<int>(x)};
    pixels_[at] = value;
    maxWrites_ = std::max(maxWrites_, ++writes_[at]);
}

std::string Picture::firstDifference(const Picture& other) const {
    std::ostringstream out;
    auto a = pixels_.begin();
    auto b = other.pixels_.begin();
    while (a != pixels_.end() || b != other.pixels_.end()) {
        if (a != pixels_.end() && b != other.pixels_.end() && *a == *b) {
            ++a;
            ++b;
            continue;
        }
        const bool takeA = b == other.pixels_.end() || (a != pixels_.end() && a->first <= b->first);
        const auto& where = takeA ? a->first : b->first;
        out << "(" << where.second << ", " << where.first << "): " << std::hex;
        if (takeA && b != other.pixels_.end() && a->first == b->first) {
            out << a->second << " vs " << b->second;
        } else if (takeA) {
            out << a->second << " vs nothing";
        } else {
            out << "nothing vs " << b->second;
        }
        return out.str();
    }
    return "none";
}

Picture referencePaint(const GrContext& context, const std::string& text, std::int32_t length,
                       std::int32_t x, std::int32_t y, bool opaque) {
    Picture picture;
    const GrRect& clip = context.clip;
    // 64 bits wide, so a start near the 32-bit limit cannot overflow as widths add up.
    std::int64_t pen = x;
    const std::size_t count =
        length < 0 ? text.size() : std::min(text.size(), static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < count && text[i] != '\0'; ++i) {
        const DecodedGlyph glyph = decode(*context.font, static_cast<unsigned char>(text[i]));
        for (std::size_t n = 0; glyph.width > 0 && n < glyph.pixels.size(); ++n) {
            const std::int64_t px = pen + static_cast<std::int64_t>(n % glyph.width);
            const std::int64_t py = y + static_cast<std::int64_t>(n / glyph.width);
            if (px < clip.xMin || px > clip.xMax || py < clip.yMin || py > clip.yMax) {
                continue;
            }
            if (glyph.pixels[n]) {
                picture.set(px, py, context.foreground);
            } else if (opaque) {
                picture.set(px, py, context.background);
            }
        }
        pen += glyph.width;
    }
    return picture;
}

} // namespace text_test
