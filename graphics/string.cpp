#include "graphics/string.h"

#include "graphics/line.h"

namespace {

constexpr unsigned char kFirstGlyphCode = 32;
constexpr unsigned char kLastGlyphCode = 126;
// Codes without a glyph of their own are shown as ".".
constexpr unsigned kFallbackIndex = '.' - kFirstGlyphCode;

// Byte positions within a glyph.
constexpr unsigned kByteCountAt = 0;
constexpr unsigned kWidthAt = 1;
constexpr unsigned kPixelsAt = 2;

constexpr unsigned kEscapeUnit = 8;

constexpr const uint8_t* glyphFor(const GrFont& font, unsigned char code) {
    const unsigned index = code >= kFirstGlyphCode && code <= kLastGlyphCode
                               ? static_cast<unsigned>(code - kFirstGlyphCode)
                               : kFallbackIndex;
    return font.data + font.offset[index];
}

// A negative count means the whole string; it is never counted down, so it never runs out.
constexpr void countDown(int32_t& length) {
    if (length > 0) {
        --length;
    }
}

struct Runs {
    uint32_t off;
    uint32_t on;
};

// Reads a glyph's pixel data as successive (off, on) run pairs, in either encoding.
class RunReader {
  public:
    RunReader(const uint8_t* glyph, bool runLength)
        : glyph_(glyph), count_(glyph[kByteCountAt]), runLength_(runLength) {}

    bool more() const { return position_ < count_; }
    Runs next() { return runLength_ ? nextCoded() : nextBitmap(); }

  private:
    Runs nextCoded() {
        const uint8_t b = glyph_[position_++];
        if (b != 0) {
            return {static_cast<uint32_t>(b >> 4), static_cast<uint32_t>(b & 0x0F)};
        }
        if (position_ >= count_) {
            // An escape cut off by the byte count: nothing of it is trusted.
            return {0, 0};
        }
        const uint8_t e = glyph_[position_++];
        const uint32_t pixels = (e & 0x7Fu) * kEscapeUnit;
        return (e & 0x80) != 0 ? Runs{0, pixels} : Runs{pixels, 0};
    }

    Runs nextBitmap() {
        const uint32_t off = stretch(false);
        return {off, stretch(true)};
    }

    // Length of the stretch of equal bits from the current bit, across byte boundaries.
    uint32_t stretch(bool ones) {
        uint32_t n = 0;
        while (position_ < count_) {
            const uint8_t byte = glyph_[position_];
            if (bit_ == 0 && byte == (ones ? 0xFF : 0x00)) {
                n += 8;
                ++position_;
                continue;
            }
            if ((((byte >> (7 - bit_)) & 1) != 0) != ones) {
                break;
            }
            ++n;
            if (++bit_ == 8) {
                bit_ = 0;
                ++position_;
            }
        }
        return n;
    }

    const uint8_t* glyph_;
    uint32_t count_;
    uint32_t position_ = kPixelsAt;
    uint32_t bit_ = 0; // bitmap glyphs: next bit within the byte, 0 the most significant
    bool runLength_;
};

// Draws the glyph whose cell has its top-left corner at (x, y), wherever it lies: each run
// becomes one line per row it covers (cut to the clip by GrLineDrawH) or a single pixel.
void drawGlyph(GrContext& pen, const GrContext& caller, const uint8_t* glyph, bool runLength,
               int32_t x, int32_t y, bool opaque) {
    const int32_t width = glyph[kWidthAt];
    const GrRect& clip = caller.clip;
    const GrDisplay* display = caller.display;
    int32_t sy = y;
    int32_t column = 0;
    RunReader reader(glyph, runLength);
    while (reader.more() && sy <= clip.yMax) {
        const Runs runs = reader.next();
        // The off run first (in the background, or skipped but counted), then the on run.
        for (int half = 0; half < 2; ++half) {
            uint32_t pixels = half == 0 ? runs.off : runs.on;
            if (half == 0 && !opaque) {
                const uint32_t total = static_cast<uint32_t>(column) + pixels;
                sy += static_cast<int32_t>(total / static_cast<uint32_t>(width));
                column = static_cast<int32_t>(total % static_cast<uint32_t>(width));
                continue;
            }
            const uint32_t colour = half == 0 ? caller.background : caller.foreground;
            while (pixels > 0 && sy <= clip.yMax) {
                const int32_t left = width - column;
                const int32_t piece =
                    pixels < static_cast<uint32_t>(left) ? static_cast<int32_t>(pixels) : left;
                const int32_t sx = x + column;
                if (sy >= clip.yMin) {
                    if (piece >= 2) {
                        pen.foreground = colour;
                        GrLineDrawH(&pen, sx, sx + piece - 1, sy);
                    } else if (sx >= clip.xMin && sx <= clip.xMax) {
                        display->pixelDraw(display->displayData, sx, sy, colour);
                    }
                }
                pixels -= static_cast<uint32_t>(piece);
                column += piece;
                if (column == width) {
                    column = 0;
                    ++sy;
                }
            }
        }
    }
}

// The common case, a run-length coded glyph whose cell lies between the clip's columns: every
// piece would leave GrLineDrawH unchanged, so it goes straight to the driver, and rows are
// tested once per row. Calls and pixels are those of drawGlyph. Out of line, so that the loops
// keep the screen position, the run and its colour in registers.
__attribute__((noinline)) void drawCodedInside(const GrContext& caller, const uint8_t* glyph,
                                               int32_t x, int32_t y, bool opaque) {
    const uint8_t* next = glyph + kPixelsAt;
    const uint8_t* const end = glyph + glyph[kByteCountAt];
    const GrDisplay* const display = caller.display;
    const int32_t xEnd = x + glyph[kWidthAt];
    int32_t sx = x;
    int32_t sy = y;
    if (sy > caller.clip.yMax) {
        return;
    }
    bool visible = sy >= caller.clip.yMin;
    // Draws a run in one colour and moves on; false once past the clip's last row.
    auto run = [&](uint32_t pixels, uint32_t colour) __attribute__((always_inline)) {
        while (pixels != 0) {
            uint32_t piece = static_cast<uint32_t>(xEnd - sx);
            if (pixels < piece) {
                piece = pixels;
            }
            if (visible) {
                if (piece >= 2) {
                    display->lineDrawH(display->displayData, sx,
                                       sx + static_cast<int32_t>(piece) - 1, sy, colour);
                } else {
                    display->pixelDraw(display->displayData, sx, sy, colour);
                }
            }
            pixels -= piece;
            sx += static_cast<int32_t>(piece);
            if (sx == xEnd) {
                sx = x;
                ++sy;
                if (sy > caller.clip.yMax) {
                    return false;
                }
                visible = sy >= caller.clip.yMin;
            }
        }
        return true;
    };
    while (next < end) {
        uint32_t off = *next++;
        uint32_t on = off & 0x0Fu;
        off >>= 4;
        if (off == 0 && on == 0) {
            if (next >= end) {
                return; // an escape cut off by the byte count
            }
            const uint32_t e = *next++;
            off = (e & 0x7Fu) * kEscapeUnit;
            if ((e & 0x80u) != 0) {
                on = off;
                off = 0;
            }
        }
        if (opaque) {
            if (!run(off, caller.background)) {
                return;
            }
        } else {
            // Skipped pixels still move the position on, row by row.
            const auto width = static_cast<uint32_t>(xEnd - x);
            const uint32_t total = static_cast<uint32_t>(sx - x) + off;
            const auto rows = static_cast<int32_t>(total / width);
            sx = x + static_cast<int32_t>(total % width);
            if (rows != 0) {
                sy += rows;
                if (sy > caller.clip.yMax) {
                    return;
                }
                visible = sy >= caller.clip.yMin;
            }
        }
        if (!run(on, caller.foreground)) {
            return;
        }
    }
}

} // namespace

extern "C" {

int32_t GrStringWidthGet(const GrContext* context, const char* text, int32_t length) {
    const GrFont* font = context->font;
    if (font == nullptr) {
        return 0;
    }
    int32_t width = 0;
    for (auto p = reinterpret_cast<const unsigned char*>(text); *p != 0 && length != 0; ++p) {
        width += glyphFor(*font, *p)[kWidthAt];
        countDown(length);
    }
    return width;
}

void GrStringDraw(const GrContext* context, const char* text, int32_t length, int32_t x, int32_t y,
                  uint32_t opaque) {
    const GrFont* font = context->font;
    if (font == nullptr) {
        return;
    }
    // Pieces are drawn through a copy whose foreground is set per piece; the caller's context
    // stays as it was.
    GrContext pen = *context;
    const bool runLength = font->format != 0;
    for (auto p = reinterpret_cast<const unsigned char*>(text); *p != 0 && length != 0; ++p) {
        if (x > pen.clip.xMax) {
            break;
        }
        const uint8_t* glyph = glyphFor(*font, *p);
        const int32_t width = glyph[kWidthAt];
        // A glyph wholly left of the clip is not decoded; one without columns has nothing to
        // show (and its runs could never move on).
        if (width != 0 && x + width >= pen.clip.xMin) {
            if (runLength && x >= pen.clip.xMin && x + width - 1 <= pen.clip.xMax) {
                drawCodedInside(*context, glyph, x, y, opaque != 0);
            } else {
                drawGlyph(pen, *context, glyph, runLength, x, y, opaque != 0);
            }
        }
        x += width;
        countDown(length);
    }
}

} // extern "C"
