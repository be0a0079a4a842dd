#include "widgets/canvas.h"

#include "graphics/line.h"
#include "graphics/rectangle.h"
#include "graphics/string.h"
#include "platform/display_init.h"

namespace {

constexpr bool has(uint32_t style, uint32_t bit) {
    return (style & bit) != 0;
}

// The display's native value of a colour, asked afresh each time.
inline uint32_t translated(const GrContext& context, uint32_t rgb) {
    const GrDisplay* display = context.display;
    return display->colorTranslate(display->displayData, rgb);
}

// Centre of an inclusive span, truncating like the panel's signed division.
constexpr int32_t centreOf(int32_t low, int32_t high) {
    return low + (high - low + 1) / 2;
}

// Image dimensions: little-endian 16-bit words at bytes 1 and 3, read byte by byte since the
// image need not be aligned.
inline uint32_t imageWord(const uint8_t* image, int offset) {
    return static_cast<uint32_t>(image[offset]) | (static_cast<uint32_t>(image[offset + 1]) << 8);
}

// A record that sets a bit without the field it needs loses that drawing step rather than
// reading through a null pointer; the clip still shrinks as its bits ask. A field whose bit is
// clear is not read at all: the record need not hold anything valid there.
__attribute__((always_inline)) inline uint32_t usableStyle(const CanvasWidget& canvas) {
    uint32_t style = canvas.style;
    if (has(style, CANVAS_TEXT) && (canvas.font == nullptr || canvas.text == nullptr)) {
        style &= ~uint32_t{CANVAS_TEXT};
    }
    if (has(style, CANVAS_IMAGE) && canvas.image == nullptr) {
        style &= ~uint32_t{CANVAS_IMAGE};
    }
    if (has(style, CANVAS_APP_DRAWN) && canvas.onPaint == nullptr) {
        style &= ~uint32_t{CANVAS_APP_DRAWN};
    }
    return style;
}

// Inlined into both callers: the message procedure keeps its code whether CanvasPaint is linked
// or not.
__attribute__((always_inline)) inline void paint(CanvasWidget& canvas) {
    const uint32_t style = usableStyle(canvas);
    const GrRect& position = canvas.base.position;

    GrContext context;
    GrContextInit(&context, canvas.base.display);
    GrContextClipRegionSet(&context, &position);

    if (has(style, CANVAS_OUTLINE)) {
        // The top-left corner first, as the platform's own canvas does.
        context.foreground = translated(context, canvas.outlineColor);
        GrLineDrawH(&context, position.xMin, position.xMin, position.yMin);
    }
    if (has(style, CANVAS_FILL)) {
        context.foreground = translated(context, canvas.fillColor);
        GrRectFill(&context, &position);
    }
    if (has(style, CANVAS_OUTLINE)) {
        context.foreground = translated(context, canvas.outlineColor);
        GrRectDraw(&context, &position);
    }

    if (has(canvas.style, CANVAS_TEXT) || has(canvas.style, CANVAS_IMAGE)) {
        const int32_t cx = centreOf(position.xMin, position.xMax);
        const int32_t cy = centreOf(position.yMin, position.yMax);
        if (has(style, CANVAS_OUTLINE)) {
            // Keep text and image off the outline, for onPaint too.
            ++context.clip.xMin;
            ++context.clip.yMin;
            --context.clip.xMax;
            --context.clip.yMax;
        }
        if (has(style, CANVAS_IMAGE)) {
            context.foreground = translated(context, canvas.textColor);
            context.background = translated(context, canvas.fillColor);
            const int32_t width = static_cast<int32_t>(imageWord(canvas.image, 1));
            const int32_t height = static_cast<int32_t>(imageWord(canvas.image, 3));
            GrImageDraw(&context, canvas.image, cx - width / 2, cy - height / 2);
        }
        if (has(style, CANVAS_TEXT)) {
            context.font = canvas.font;
            context.foreground = translated(context, canvas.textColor);
            context.background = translated(context, canvas.fillColor);
            const int32_t width = GrStringWidthGet(&context, canvas.text, -1);
            const int32_t height = canvas.font->height;
            int32_t x = cx - width / 2;
            if (has(style, CANVAS_TEXT_LEFT)) {
                x = context.clip.xMin;
            } else if (has(style, CANVAS_TEXT_RIGHT)) {
                x = context.clip.xMax - width;
            }
            int32_t y = cy - height / 2;
            if (has(style, CANVAS_TEXT_TOP)) {
                y = context.clip.yMin;
            } else if (has(style, CANVAS_TEXT_BOTTOM)) {
                y = context.clip.yMax - height;
            }
            GrStringDraw(&context, canvas.text, -1, x, y, has(style, CANVAS_TEXT_OPAQUE) ? 1 : 0);
        }
    }

    if (has(style, CANVAS_APP_DRAWN)) {
        canvas.onPaint(&canvas.base, &context);
    }
}

} // namespace

extern "C" void CanvasPaint(CanvasWidget* canvas) {
    if (has(canvas->style, CANVAS_VISIBLE)) {
        paint(*canvas);
    }
}

extern "C" int32_t CanvasMsgProc(Widget* widget, uint32_t message, uint32_t param1,
                                 uint32_t param2) {
    if (message != MSG_PAINT) {
        return WidgetDefaultMsgProc(widget, message, param1, param2);
    }
    // Every canvas record starts with its Widget header.
    auto* canvas = reinterpret_cast<CanvasWidget*>(widget);
    if (has(canvas->style, CANVAS_VISIBLE)) {
        paint(*canvas);
    }
    return 1;
}
