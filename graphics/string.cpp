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

// Walks the cell of one glyph at (x, y) and draws runs of pixels into it, cut to the clip.
class GlyphPainter {
  public:
    GlyphPainter(GrContext& pen, int32_t x, int32_t y, int32_t width)
        : pen_(pen), x_(x), y_(y), width_(width) {}

    // The current row lies below the clip: nothing more of the glyph can show.
    bool belowClip() const { return y_ + row_ > pen_.clip.yMax; }

    void draw(uint32_t pixels, uint32_t colour) {
        const GrRect& clip = pen_.clip;
        while (pixels > 0 && !belowClip()) {
            const int32_t piece = pixels < static_cast<uint32_t>(width_ - column_)
                                      ? static_cast<int32_t>(pixels)
                                      : width_ - column_;
            const int32_t sx = x_ + column_;
            const int32_t sy = y_ + row_;
            if (sy >= clip.yMin) {
                if (piece >= 2) {
                    pen_.foreground = colour;
                    GrLineDrawH(&pen_, sx, sx + piece - 1, sy);
                } else if (sx >= clip.xMin && sx <= clip.xMax) {
                    pen_.display->pixelDraw(pen_.display->displayData, sx, sy, colour);
                }
            }
            advance(piece);
            pixels -= static_cast<uint32_t>(piece);
        }
    }

    // Pixels left untouched still move the position, exactly as drawn ones would.
    void skip(uint32_t pixels) {
        const uint32_t total = static_cast<uint32_t>(column_) + pixels;
        const uint32_t width = static_cast<uint32_t>(width_);
        row_ += static_cast<int32_t>(total / width);
        column_ = static_cast<int32_t>(total % width);
    }

  private:
    void advance(int32_t pixels) {
        column_ += pixels;
        if (column_ == width_) {
            column_ = 0;
            ++row_;
        }
    }

    GrContext& pen_;
    int32_t x_;
    int32_t y_;
    int32_t width_;
    int32_t row_ = 0;
    int32_t column_ = 0;
};

void drawGlyph(GrContext& pen, const GrContext& caller, const uint8_t* glyph, bool runLength,
               int32_t x, int32_t y, bool opaque) {
    GlyphPainter painter(pen, x, y, glyph[kWidthAt]);
    RunReader reader(glyph, runLength);
    while (reader.more() && !painter.belowClip()) {
        const Runs runs = reader.next();
        if (opaque) {
            painter.draw(runs.off, caller.background);
        } else {
            painter.skip(runs.off);
        }
        painter.draw(runs.on, caller.foreground);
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
            drawGlyph(pen, *context, glyph, runLength, x, y, opaque != 0);
        }
        x += width;
        countDown(length);
    }
}

} // extern "C"
