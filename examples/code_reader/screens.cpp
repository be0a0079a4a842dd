#include "examples/code_reader/screens.h"

#include <array>

#include "examples/code_reader/assets/captions.h"
#include "examples/code_reader/variables.h"
#include "graphics/fontcm14.h"
#include "platform/display_init.h"
#include "runtime/decimal.h"

namespace {

constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kBlack = 0x00000000;
constexpr uint32_t kGrey = 0x00C0C0C0;

constexpr uint32_t kLabelStyle =
    CANVAS_VISIBLE | CANVAS_OUTLINE | CANVAS_FILL | CANVAS_TEXT | CANVAS_TEXT_OPAQUE;

constexpr CanvasWidget canvas(GrRect at, uint32_t style, uint32_t fill, const char* text,
                              WidgetMsgProc proc = CanvasMsgProc,
                              int32_t size = sizeof(CanvasWidget)) {
    return CanvasWidget{Widget{size, nullptr, nullptr, nullptr, &g_sDisplayDriverROM, at, proc},
                        style,
                        fill,
                        kBlack,
                        kBlack,
                        &g_sFontCm14,
                        text,
                        nullptr,
                        nullptr};
}

constexpr CanvasWidget picture(GrRect at, const uint8_t* image) {
    CanvasWidget made = canvas(at, CANVAS_VISIBLE | CANVAS_IMAGE, kWhite, nullptr);
    made.font = nullptr;
    made.image = image;
    return made;
}

char countText[12] = "0";
// A count and " NAK".
char refusedText[16] = "0 NAK";

} // namespace

extern "C" {

char codeText[kCodeLength + 1] = "-";

void PressTrigger(PushButtonWidget*) {
    var_set(&Trigger_PENDING, 1);
}

constinit CanvasWidget Background =
    canvas({0, 0, 319, 239}, CANVAS_VISIBLE | CANVAS_FILL, kWhite, "");
constinit CanvasWidget CodeCaption = picture({10, 30, 80, 60}, pucImage_Code);
constinit CanvasWidget CodeLabel = canvas({90, 25, 310, 65}, kLabelStyle, kWhite, codeText);
constinit CanvasWidget CountCaption = picture({10, 90, 80, 120}, pucImage_Count);
constinit CanvasWidget CountLabel = canvas({90, 85, 190, 125}, kLabelStyle, kWhite, countText);
constinit CanvasWidget RefusedLabel = canvas({200, 85, 310, 125}, kLabelStyle, kWhite, refusedText);
constinit PushButtonWidget TriggerButton = {canvas({90, 160, 230, 200}, kLabelStyle, kGrey,
                                                   "TRIGGER", PushButtonMsgProc,
                                                   sizeof(PushButtonWidget)),
                                            kBlack, kWhite, 0, PressTrigger};

} // extern "C"

namespace {

constexpr std::array<Widget*, 7> kWidgets = {
    &Background.base,           &CodeCaption.base, &CodeLabel.base,
    &CountCaption.base,         &CountLabel.base,  &RefusedLabel.base,
    &TriggerButton.canvas.base,
};

} // namespace

extern "C" {

constinit const PanelFrame MainFrame = {kWidgets.data(), kWidgets.size(), nullptr};

int32_t ShowCount(PVar* count) {
    // Shown once per change: the output scan calls this on every scan while dirty is set.
    count->dirty = 0;
    FormatDecimal(countText, sizeof countText, count->value, 0);
    WidgetInvalidate(&CountLabel.base);
    WidgetInvalidate(&CodeLabel.base);
    return 0;
}

int32_t ShowRefused(PVar* refused) {
    refused->dirty = 0;
    FormatDecimal(refusedText, sizeof refusedText - 4, refused->value, 0);
    uint32_t n = 0;
    while (refusedText[n] != '\0') {
        ++n;
    }
    for (const char c : {' ', 'N', 'A', 'K', '\0'}) {
        refusedText[n++] = c;
    }
    WidgetInvalidate(&RefusedLabel.base);
    return 0;
}

} // extern "C"
