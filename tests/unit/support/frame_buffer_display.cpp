/*
 * Turns driver calls into pixels in a panelsim::FrameBuffer, in two ways. A FrameBufferDisplay is
 * itself a driver, whose entries find its frame through displayData and draw at once. mirrorInto
 * instead hooks a FakeDisplay, so that each drawing call is first recorded and then replayed into
 * a separate frame.
 */
#include "frame_buffer_display.h"

namespace fake {
namespace {

// displayData must be the FrameBufferDisplay address that the constructor stores; the cast from
// void* cannot check it.
panelsim::FrameBuffer& frameOf(void* displayData) {
    return static_cast<FrameBufferDisplay*>(displayData)->frame;
}

void pixelDraw(void* d, std::int32_t x, std::int32_t y, std::uint32_t value) {
    frameOf(d).pixelDraw(x, y, value);
}

void pixelDrawMultiple(void* d, std::int32_t x, std::int32_t y, std::int32_t x0, std::int32_t count,
                       std::int32_t bpp, const std::uint8_t* data, const std::uint8_t* palette) {
    frameOf(d).pixelDrawMultiple(x, y, x0, count, bpp, data, palette);
}

void lineDrawH(void* d, std::int32_t x1, std::int32_t x2, std::int32_t y, std::uint32_t value) {
    frameOf(d).lineDrawH(x1, x2, y, value);
}

void lineDrawV(void* d, std::int32_t x, std::int32_t y1, std::int32_t y2, std::uint32_t value) {
    frameOf(d).lineDrawV(x, y1, y2, value);
}

void rectFill(void* d, const GrRect* rect, std::uint32_t value) {
    frameOf(d).rectFill(rect->xMin, rect->yMin, rect->xMax, rect->yMax, value);
}

std::uint32_t colorTranslate(void*, std::uint32_t rgb) {
    return panelsim::FrameBuffer::translate(rgb);
}

void flush(void* d) {
    ++static_cast<FrameBufferDisplay*>(d)->flushes;
}

} // namespace

FrameBufferDisplay::FrameBufferDisplay() {
    display_.size = sizeof(GrDisplay);
    display_.displayData = this;
    display_.width = panelsim::FrameBuffer::kWidth;
    display_.height = panelsim::FrameBuffer::kHeight;
    display_.pixelDraw = pixelDraw;
    display_.pixelDrawMultiple = pixelDrawMultiple;
    display_.lineDrawH = lineDrawH;
    display_.lineDrawV = lineDrawV;
    display_.rectFill = rectFill;
    display_.colorTranslate = colorTranslate;
    display_.flush = flush;
}

// Replaces any translate and onDraw set earlier. The frame is captured by reference, so it has to
// outlive the recorder's last drawing call.
void mirrorInto(FakeDisplay& recorder, panelsim::FrameBuffer& frame) {
    recorder.translate = panelsim::FrameBuffer::translate;
    recorder.onDraw = [&frame](const DisplayCall& call) {
        const auto& a = call.args;
        // The driver entries widened the arguments to 64 bits, so narrowing them back restores the
        // values. Pixel values go through u32 because they may use the top bit.
        auto i32 = [&a](std::size_t k) { return static_cast<std::int32_t>(a[k]); };
        auto u32 = [&a](std::size_t k) { return static_cast<std::uint32_t>(a[k]); };
        switch (call.op) {
        case DisplayOp::PixelDraw:
            frame.pixelDraw(i32(0), i32(1), u32(2));
            break;
        case DisplayOp::PixelDrawMultiple:
            // call.data still points at the caller's pixels here, since onDraw runs inside the
            // driver call; once that returns, the storage may be reused.
            frame.pixelDrawMultiple(i32(0), i32(1), i32(2), i32(3), i32(4), call.data,
                                    call.palette);
            break;
        case DisplayOp::LineDrawH:
            frame.lineDrawH(i32(0), i32(1), i32(2), u32(3));
            break;
        case DisplayOp::LineDrawV:
            frame.lineDrawV(i32(0), i32(1), i32(2), u32(3));
            break;
        case DisplayOp::RectFill:
            frame.rectFill(i32(0), i32(1), i32(2), i32(3), u32(4));
            break;
        case DisplayOp::ColorTranslate:
        case DisplayOp::Flush:
            break;
        }
    };
}

} // namespace fake
