#include "project/frame1.h"

#include <array>

#include "graphics/fontcm14.h"
#include "platform/display_init.h"
#include "platform/hmi.h"
#include "platform/widget_init.h"
#include "project/caption_images.h"
#include "project/dict.h"
#include "project/frame0.h"

namespace {

constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kBlack = 0x00000000;
constexpr uint32_t kFrameStyle = CANVAS_VISIBLE | CANVAS_APP_DRAWN;
constexpr uint32_t kLabelStyle =
    CANVAS_LABEL | CANVAS_VISIBLE | CANVAS_TEXT_OPAQUE | CANVAS_TEXT | CANVAS_FILL | CANVAS_OUTLINE;

constexpr Widget header(int16_t xMin, int16_t yMin, int16_t xMax, int16_t yMax) {
    return Widget{static_cast<int32_t>(sizeof(CanvasWidget)),
                  &g_sRoot,
                  nullptr,
                  nullptr,
                  &g_sDisplayDriverROM,
                  {xMin, yMin, xMax, yMax},
                  CanvasMsgProc};
}

// A white box with a black outline showing a centred, opaque "0".
constexpr CanvasWidget label(int16_t xMin, int16_t yMin, int16_t xMax, int16_t yMax) {
    return CanvasWidget{header(xMin, yMin, xMax, yMax),
                        kLabelStyle,
                        kWhite,
                        kBlack,
                        kBlack,
                        &g_sFontCm14,
                        "0",
                        nullptr,
                        nullptr};
}

struct Caption {
    const uint8_t* image;
    int32_t x;
    int32_t y;
};

constexpr std::array<Caption, 8> kCaptions = {{
    {pucImage_Text12, 39, 21},
    {pucImage_Text13, 103, 21},
    {pucImage_Text14, 172, 21},
    {pucImage_Text15, 241, 21},
    {pucImage_Text16, 40, 139},
    {pucImage_Text17, 104, 139},
    {pucImage_Text18, 173, 139},
    {pucImage_Text19, 242, 139},
}};

} // namespace

extern "C" {

constinit CanvasWidget CanvasFrame1 = {
    header(0, 0, 319, 239), kFrameStyle, 0, 0, 0, nullptr, nullptr, nullptr, OnFrame12Paint};
constinit CanvasWidget Label4 = label(23, 51, 81, 91);
constinit CanvasWidget Label5 = label(91, 51, 149, 91);
constinit CanvasWidget Label6 = label(158, 51, 216, 91);
constinit CanvasWidget Label7 = label(225, 51, 283, 91);
constinit CanvasWidget Label8 = label(27, 166, 85, 206);
constinit CanvasWidget Label9 = label(94, 166, 152, 206);
constinit CanvasWidget Label10 = label(161, 166, 219, 206);
constinit CanvasWidget Label11 = label(228, 166, 286, 206);

CanvasWidget* const thisCanvas = &CanvasFrame1;
constinit GrContext globalContext = {};

} // extern "C"

namespace {

// Linked in this order: the canvas first, so that it paints under the labels.
constexpr std::array<CanvasWidget*, 9> kWidgets = {
    &CanvasFrame1, &Label4, &Label5, &Label6, &Label7, &Label8, &Label9, &Label10, &Label11};

} // namespace

extern "C" {

void _frame1(void) {
    var_table_init();
    FreeCurrentFrame();
    _CurrentFrame = 1;
    InitWidget1();
}

void FreeCurrentFrame(void) {
    if (_CurrentFrame == 1) {
        FreeWidget1();
    }
}

void FreeWidget1(void) {
    for (CanvasWidget* widget : kWidgets) {
        WidgetRemove(&widget->base);
    }
}

void InitWidget1(void) {
    for (CanvasWidget* widget : kWidgets) {
        WidgetAdd(&g_sRoot, &widget->base);
    }
    GrContextInit(&globalContext, thisCanvas->base.display);
    GrContextClipRegionSet(&globalContext, &thisCanvas->base.position);
}

void OnFrame12Paint(Widget*, GrContext* context) {
    hmi_SetForeground(context, kWhite);
    // One past the screen on both axes; the canvas's clip keeps the fill on it.
    hmi_FillRect(context, 0, 0, 320, 240);
    renderFrame12Vector(context, 0, 0);
}

void renderFrame12Vector(GrContext* context, int32_t x, int32_t y) {
    for (const Caption& caption : kCaptions) {
        // The colours a one-bit image would take; the captions bring their own palette.
        hmi_SetForeground(context, kWhite);
        hmi_SetBackground(context, kBlack);
        hmi_DrawImage(context, caption.image, x + caption.x, y + caption.y);
    }
}

} // extern "C"
