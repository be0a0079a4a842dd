/*
 * Records what graphics code asks of a display driver. The constructor fills a GrDisplay with the
 * local entry functions and the address of the fake, which each entry gets back as its first
 * argument. An entry packs its integer arguments into a DisplayCall and passes it to record, which
 * stores the call and may then hand it on to onDraw. Tests later read the stored calls, compare
 * them with the shorthands, or let outside measure them against a rectangle.
 */
#include "fake_display.h"

#include <sstream>

namespace fake {

const char* toString(DisplayOp op) {
    switch (op) {
    case DisplayOp::PixelDraw:
        return "pixelDraw";
    case DisplayOp::PixelDrawMultiple:
        return "pixelDrawMultiple";
    case DisplayOp::LineDrawH:
        return "lineDrawH";
    case DisplayOp::LineDrawV:
        return "lineDrawV";
    case DisplayOp::RectFill:
        return "rectFill";
    case DisplayOp::ColorTranslate:
        return "colorTranslate";
    case DisplayOp::Flush:
        return "flush";
    }
    // Reached only for a value that is none of the enumerators, since every one of them returns
    // above.
    return "?";
}

std::ostream& operator<<(std::ostream& out, const DisplayCall& call) {
    out << toString(call.op) << "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        // The separator goes before every argument but the first, so fill(0, 0, 9, 4, 7) prints
        // rectFill(0, 0, 9, 4, 7) and a flush prints flush().
        out << (i ? ", " : "") << call.args[i];
    }
    return out << ")";
}

DisplayCall lineH(std::int64_t x1, std::int64_t x2, std::int64_t y, std::int64_t value) {
    return {DisplayOp::LineDrawH, {x1, x2, y, value}};
}
DisplayCall lineV(std::int64_t x, std::int64_t y1, std::int64_t y2, std::int64_t value) {
    return {DisplayOp::LineDrawV, {x, y1, y2, value}};
}
DisplayCall fill(std::int64_t xMin, std::int64_t yMin, std::int64_t xMax, std::int64_t yMax,
                 std::int64_t value) {
    return {DisplayOp::RectFill, {xMin, yMin, xMax, yMax, value}};
}
DisplayCall pixel(std::int64_t x, std::int64_t y, std::int64_t value) {
    return {DisplayOp::PixelDraw, {x, y, value}};
}
DisplayCall multiple(std::int64_t x, std::int64_t y, std::int64_t x0, std::int64_t count,
                     std::int64_t bpp) {
    return {DisplayOp::PixelDrawMultiple, {x, y, x0, count, bpp}};
}

std::size_t pixelBytes(std::int32_t x0, std::int32_t count, std::int32_t bpp) {
    if (count <= 0) {
        return 0;
    }
    // Whole bytes per pixel leave no partial first byte, so x0 plays no part: 10 pixels at 16 bpp
    // take 20 bytes.
    if (bpp >= 8) {
        return static_cast<std::size_t>(count) * static_cast<std::size_t>(bpp / 8);
    }
    // Below 8 bpp pixels share bytes, and the run may start inside one. With x0 = 5, count = 4 and
    // bpp = 1, perByte is 8 and first is 5, so (5 + 4) * 1 bits round up to 2 bytes, though 4
    // pixels alone would fit in one. bpp must be at least 1, as it divides 8.
    const std::int32_t perByte = 8 / bpp;
    const std::int32_t first = x0 % perByte;
    return static_cast<std::size_t>(((first + count) * bpp + 7) / 8);
}

namespace {

void pixelDraw(void* d, std::int32_t x, std::int32_t y, std::uint32_t value);
void pixelDrawMultiple(void* d, std::int32_t x, std::int32_t y, std::int32_t x0, std::int32_t count,
                       std::int32_t bpp, const std::uint8_t* data, const std::uint8_t* palette);
void lineDrawH(void* d, std::int32_t x1, std::int32_t x2, std::int32_t y, std::uint32_t value);
void lineDrawV(void* d, std::int32_t x, std::int32_t y1, std::int32_t y2, std::uint32_t value);
void rectFill(void* d, const GrRect* rect, std::uint32_t value);
std::uint32_t colorTranslate(void* d, std::uint32_t rgb);
void flush(void* d);

} // namespace

FakeDisplay::FakeDisplay(std::uint16_t width, std::uint16_t height) {
    display_.size = sizeof(GrDisplay);
    // The entries cast this pointer back to a FakeDisplay, so it must be the object's own address,
    // and the object must outlive every use of the record.
    display_.displayData = this;
    display_.width = width;
    display_.height = height;
    display_.pixelDraw = pixelDraw;
    display_.pixelDrawMultiple = pixelDrawMultiple;
    display_.lineDrawH = lineDrawH;
    display_.lineDrawV = lineDrawV;
    display_.rectFill = rectFill;
    display_.colorTranslate = colorTranslate;
    display_.flush = flush;
}

FakeDisplay& FakeDisplay::self(void* displayData) {
    return *static_cast<FakeDisplay*>(displayData);
}

void FakeDisplay::record(DisplayCall call) {
    calls_.push_back(std::move(call));
    // call has been moved from, so onDraw gets the stored element. The reference holds only until
    // calls_ changes, so onDraw must not add calls to this fake or clear it while it still reads
    // its argument.
    const DisplayCall& kept = calls_.back();
    if (onDraw && kept.op != DisplayOp::ColorTranslate && kept.op != DisplayOp::Flush) {
        onDraw(kept);
    }
}

std::vector<DisplayCall> FakeDisplay::callsOf(DisplayOp op) const {
    std::vector<DisplayCall> found;
    for (const auto& call : calls_) {
        if (call.op == op) {
            found.push_back(call);
        }
    }
    return found;
}

std::string FakeDisplay::outside(const GrRect& rect) const {
    std::ostringstream report;
    auto check = [&](const DisplayCall& call, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                     std::int64_t y2) {
        if (x1 > x2 || y1 > y2 || x1 < rect.xMin || x2 > rect.xMax || y1 < rect.yMin ||
            y2 > rect.yMax) {
            report << call << " outside (" << rect.xMin << ", " << rect.yMin << ", " << rect.xMax
                   << ", " << rect.yMax << ")\n";
        }
    };
    for (const auto& call : calls_) {
        const auto& a = call.args;
        switch (call.op) {
        case DisplayOp::PixelDraw:
            check(call, a[0], a[1], a[0], a[1]);
            break;
        case DisplayOp::PixelDrawMultiple:
            // The last pixel is x + count - 1: x = 10 with count = 5 ends at 14, while count = 0
            // ends at 9, before its start, and check reports it.
            check(call, a[0], a[1], a[0] + a[3] - 1, a[1]);
            break;
        case DisplayOp::LineDrawH:
            check(call, a[0], a[2], a[1], a[2]);
            break;
        case DisplayOp::LineDrawV:
            check(call, a[0], a[1], a[0], a[2]);
            break;
        case DisplayOp::RectFill:
            check(call, a[0], a[1], a[2], a[3]);
            break;
        case DisplayOp::ColorTranslate:
        case DisplayOp::Flush:
            break;
        }
    }
    return report.str();
}

namespace {

void pixelDraw(void* d, std::int32_t x, std::int32_t y, std::uint32_t value) {
    FakeDisplay::self(d).record({DisplayOp::PixelDraw, {x, y, value}});
}

void pixelDrawMultiple(void* d, std::int32_t x, std::int32_t y, std::int32_t x0, std::int32_t count,
                       std::int32_t bpp, const std::uint8_t* data, const std::uint8_t* palette) {
    DisplayCall call{DisplayOp::PixelDrawMultiple, {x, y, x0, count, bpp}};
    call.data = data;
    call.palette = palette;
    const std::size_t n = pixelBytes(x0, count, bpp);
    // data must be readable for the n bytes that pixelBytes worked out. With a null data, bytes
    // stays empty but the call is still recorded.
    if (data != nullptr) {
        call.bytes.assign(data, data + n);
    }
    FakeDisplay::self(d).record(std::move(call));
}

void lineDrawH(void* d, std::int32_t x1, std::int32_t x2, std::int32_t y, std::uint32_t value) {
    FakeDisplay::self(d).record({DisplayOp::LineDrawH, {x1, x2, y, value}});
}

void lineDrawV(void* d, std::int32_t x, std::int32_t y1, std::int32_t y2, std::uint32_t value) {
    FakeDisplay::self(d).record({DisplayOp::LineDrawV, {x, y1, y2, value}});
}

void rectFill(void* d, const GrRect* rect, std::uint32_t value) {
    FakeDisplay::self(d).record(
        {DisplayOp::RectFill, {rect->xMin, rect->yMin, rect->xMax, rect->yMax, value}});
}

std::uint32_t colorTranslate(void* d, std::uint32_t rgb) {
    auto& fake = FakeDisplay::self(d);
    fake.record({DisplayOp::ColorTranslate, {rgb}});
    return fake.translate(rgb);
}

void flush(void* d) {
    FakeDisplay::self(d).record({DisplayOp::Flush, {}});
}

} // namespace

} // namespace fake
