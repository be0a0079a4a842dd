#include "graphics/image.h"

#include "graphics/clip.h"

namespace {

namespace img = graphics::image;

constexpr int32_t readLe16(const uint8_t* p) {
    return static_cast<int32_t>(p[0] | p[1] << 8);
}

// Bits per pixel the format defines, or 0 for a value with no meaning (drawn as nothing).
constexpr int32_t bitsPerPixel(uint8_t format) {
    if (format == img::kFormat16) {
        return 16;
    }
    const int32_t bits = format & 0x7F;
    return bits == 1 || bits == 4 || bits == 8 ? bits : 0;
}

// What one draw needs to hand pixels to the display.
struct Target {
    const GrDisplay* display;
    int32_t x;    // screen column of image column 0
    int32_t yMin; // first visible screen row
    int32_t c0;   // first visible image column
    int32_t c1;   // last visible image column
    int32_t bpp;
    const uint8_t* palette; // what the display gets as palette

    // One piece of a row from image column `column` on; data holds the byte with that column.
    void draw(int32_t column, int32_t row, int32_t count, const uint8_t* data) const {
        // 16-bit rows always start at x0 0; the others carry the column's low bits.
        const int32_t x0 = bpp == 16 ? 0 : column & 7;
        display->pixelDrawMultiple(display->displayData, x + column, row, x0, count, bpp, data,
                                   palette);
    }
};

// Plain rows: rows above the clip and columns left of it are skipped by address arithmetic.
void drawPlain(const Target& t, const uint8_t* pixels, int32_t rowBytes, int32_t y, int32_t rows) {
    if (y < t.yMin) {
        pixels += (t.yMin - y) * rowBytes;
        rows -= t.yMin - y;
        y = t.yMin;
    }
    const int32_t firstByte = (t.bpp * t.c0) / 8;
    const int32_t count = t.c1 - t.c0 + 1;
    for (int32_t i = 0; i < rows; ++i, pixels += rowBytes) {
        t.draw(t.c0, y + i, count, pixels + firstByte);
    }
}

// Decoder of the compressed stream, showing the window each time it fills.
class Decompressor {
  public:
    Decompressor(const Target& target, const uint8_t* stream, int32_t width, int32_t y,
                 int32_t rows)
        : t_(target), stream_(stream), width_(width), row_(y), rowsLeft_(rows),
          needed_(rows * ((target.bpp * width + 7) / 8)) {}

    void run() {
        for (uint8_t& byte : g_pucDictionary) {
            byte = 0;
        }
        while (rowsLeft_ > 0 && needed_ > 0) {
            if (flagBits_ == 0) {
                flags_ = *stream_++;
                flagBits_ = 8;
            }
            const bool reference = (flags_ & 0x80) != 0;
            flags_ = static_cast<uint8_t>(flags_ << 1);
            --flagBits_;
            const uint8_t item = *stream_++;
            if (reference) {
                const int32_t offset = item >> 3;
                const int32_t length = (item & 7) + img::kMinReference;
                needed_ -= length;
                for (int32_t k = 0; k < length; ++k) {
                    // Read before writing, so an overlapping copy repeats its own output.
                    const uint8_t byte = g_pucDictionary[(write_ + offset) % img::kWindowBytes];
                    put(byte);
                }
            } else {
                g_pucDictionary[write_++] = item;
                --needed_;
            }
            if (write_ == img::kWindowBytes || needed_ <= 0) {
                show();
                write_ = 0;
            }
        }
    }

  private:
    void put(uint8_t byte) {
        g_pucDictionary[write_++] = byte;
        if (write_ == img::kWindowBytes) {
            show();
            write_ = 0;
        }
    }

    // Walks the window from its start as consecutive pieces of rows.
    void show() {
        const int32_t b = t_.bpp;
        int32_t p = 0;
        while (p < img::kWindowBytes && rowsLeft_ > 0) {
            const int32_t held = (img::kWindowBytes - p) * 8 / b;
            if (row_ >= t_.yMin && column_ <= t_.c1 && column_ + held > t_.c0) {
                int32_t first = column_;
                if (first < t_.c0) {
                    p += (b * (t_.c0 - first)) / 8;
                    first = t_.c0;
                }
                const int32_t inWindow = held - (first - column_);
                const int32_t toEdge = t_.c1 + 1 - first;
                t_.draw(first, row_, toEdge < inWindow ? toEdge : inWindow, &g_pucDictionary[p]);
                column_ = first;
            }
            const int32_t aligned = ((b * column_) & ~7) / b;
            const int32_t rest = (b * (width_ - aligned) + 7) / 8;
            if (rest > img::kWindowBytes - p) {
                column_ = aligned + (img::kWindowBytes - p) * 8 / b;
                return;
            }
            p += rest;
            --rowsLeft_;
            ++row_;
            column_ = 0;
        }
    }

    const Target& t_;
    const uint8_t* stream_;
    int32_t width_;
    int32_t row_;      // screen row of the next row to show
    int32_t rowsLeft_; // rows still to show, from the top of the image to the last visible one
    int32_t needed_;   // decoded bytes still needed
    int32_t column_ = 0;
    int32_t write_ = 0;
    int32_t flagBits_ = 0;
    uint8_t flags_ = 0;
};

} // namespace

extern "C" {

uint8_t g_pucDictionary[32] = {};

void _GrImageDraw(const GrContext* context, const uint8_t* image, int32_t x, int32_t y) {
    const uint8_t format = image[0];
    const int32_t w = readLe16(image + 1);
    const int32_t h = readLe16(image + 3);
    const GrRect& clip = context->clip;
    const int32_t bpp = bitsPerPixel(format);
    // Nothing to draw: an undefined format, an image without pixels (a zero width would hand
    // the display empty spans), a clip holding no pixel, or no overlap.
    if (bpp == 0 || w == 0 || h == 0 || !graphics::clipIsOrdered(clip)) {
        return;
    }
    if (x > clip.xMax || x + w <= clip.xMin || y > clip.yMax || y + h <= clip.yMin) {
        return;
    }
    const int32_t c0 = x < clip.xMin ? clip.xMin - x : 0;
    const int32_t c1 = x + w - 1 > clip.xMax ? clip.xMax - x : w - 1;
    const int32_t rows = y + h - 1 > clip.yMax ? clip.yMax + 1 - y : h;

    Target target{context->display, x, clip.yMin, c0, c1, bpp, nullptr};
    if (format == img::kFormat16) {
        drawPlain(target, image + img::kHeaderBytes, 2 * w, y, rows);
        return;
    }

    // Colours of a 1-bit image come from the context, as native values: 0 then 1.
    const uint32_t twoColours[2] = {context->background, context->foreground};
    const uint8_t* pixels = image + img::kHeaderBytes;
    if (bpp == 1) {
        target.palette = reinterpret_cast<const uint8_t*>(twoColours);
    } else {
        target.palette = image + img::kPaletteOffset;
        pixels = image + img::kPaletteOffset + 3 * (image[img::kHeaderBytes] + 1);
    }
    if ((format & img::kCompressed) == 0) {
        drawPlain(target, pixels, (bpp * w + 7) / 8, y, rows);
        return;
    }
    Decompressor(target, pixels, w, y, rows).run();
}

} // extern "C"
