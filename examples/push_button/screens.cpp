#include "examples/push_button/screens.h"

#include <array>

#include "examples/push_button/assets/captions.h"
#include "examples/push_button/assets/pump.h"
#include "examples/push_button/variables.h"
#include "graphics/fontcm14.h"
#include "platform/display_init.h"
#include "runtime/debug_log.h"
#include "runtime/decimal.h"

namespace {

constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kBlack = 0x00000000;
constexpr uint32_t kGrey = 0x00C0C0C0;
constexpr uint32_t kPale = 0x00E0E8FF;

constexpr uint32_t kBackgroundStyle = CANVAS_VISIBLE | CANVAS_FILL;
constexpr uint32_t kPictureStyle = CANVAS_VISIBLE | CANVAS_IMAGE;
constexpr uint32_t kLabelStyle =
    CANVAS_VISIBLE | CANVAS_OUTLINE | CANVAS_FILL | CANVAS_TEXT | CANVAS_TEXT_OPAQUE;
constexpr uint32_t kButtonStyle = kLabelStyle;

constexpr Widget header(int16_t xMin, int16_t yMin, int16_t xMax, int16_t yMax, WidgetMsgProc proc,
                        int32_t size) {
    return Widget{size, nullptr, nullptr, nullptr, &g_sDisplayDriverROM, {xMin, yMin, xMax, yMax},
                  proc};
}

constexpr CanvasWidget canvas(GrRect at, uint32_t style, uint32_t fill, const char* text,
                              WidgetMsgProc proc = CanvasMsgProc,
                              int32_t size = sizeof(CanvasWidget)) {
    return CanvasWidget{header(at.xMin, at.yMin, at.xMax, at.yMax, proc, size),
                        style,
                        fill,
                        kBlack,
                        kBlack,
                        &g_sFontCm14,
                        text,
                        nullptr,
                        nullptr};
}

// A caption or symbol: the image, centred on the canvas.
constexpr CanvasWidget picture(GrRect at, uint32_t fill, const uint8_t* image) {
    CanvasWidget made = canvas(at, kPictureStyle, fill, nullptr);
    made.font = nullptr;
    made.image = image;
    return made;
}

// Grey with black text; black with white text while pressed.
constexpr PushButtonWidget button(GrRect at, const char* text, PushButtonClickProc onClick) {
    return PushButtonWidget{
        canvas(at, kButtonStyle, kGrey, text, PushButtonMsgProc, sizeof(PushButtonWidget)), kBlack,
        kWhite, 0, onClick};
}

// The level's text, rewritten by ShowLevel: a 32-bit value and its sign fit.
char levelText[12] = "0";

} // namespace

extern "C" {

// The buttons' click handlers, named plainly since the records name them.
void TogglePump(PushButtonWidget*) {
    var_set(&Pump_RUN, Pump_RUN.value != 0 ? 0 : 1);
    DebugLog("pump %s at tank level %d\n", Pump_RUN.value != 0 ? "on" : "off",
             static_cast<int32_t>(Tank_LEVEL.value));
}

void OpenDetails(PushButtonWidget*) {
    FrameShow(&DetailsFrame);
}

void BackToMain(PushButtonWidget*) {
    FrameShow(&MainFrame);
}

constinit CanvasWidget MainBackground = canvas({0, 0, 319, 239}, kBackgroundStyle, kWhite, "");
constinit CanvasWidget LevelCaption = picture({20, 30, 110, 60}, kWhite, pucImage_Level);
constinit CanvasWidget LevelLabel = canvas({120, 25, 220, 65}, kLabelStyle, kWhite, levelText);
constinit CanvasWidget PumpSymbol = picture({80, 95, 110, 135}, kWhite, pucImage_Pump);
constinit PushButtonWidget PumpButton = button({120, 95, 220, 135}, "PUMP", TogglePump);
constinit CanvasWidget PumpState = canvas({230, 95, 300, 135}, kLabelStyle, kWhite, "OFF");
constinit PushButtonWidget DetailsButton = button({120, 170, 220, 210}, "MORE", OpenDetails);

constinit CanvasWidget DetailsBackground = canvas({0, 0, 319, 239}, kBackgroundStyle, kPale, "");
constinit CanvasWidget ModuleCaption = picture({20, 30, 110, 60}, kPale, pucImage_Module);
constinit CanvasWidget ModuleState = canvas({120, 25, 220, 65}, kLabelStyle, kWhite, "OK");
constinit PushButtonWidget BackButton = button({20, 170, 120, 210}, "BACK", BackToMain);

} // extern "C"

namespace {

// Linked in this order: the background first, so that it paints under the rest.
constexpr std::array<Widget*, 7> kMainWidgets = {
    &MainBackground.base,    &LevelCaption.base, &LevelLabel.base,           &PumpSymbol.base,
    &PumpButton.canvas.base, &PumpState.base,    &DetailsButton.canvas.base,
};
constexpr std::array<Widget*, 4> kDetailsWidgets = {
    &DetailsBackground.base,
    &ModuleCaption.base,
    &ModuleState.base,
    &BackButton.canvas.base,
};

} // namespace

extern "C" {

constinit const PanelFrame MainFrame = {kMainWidgets.data(), kMainWidgets.size(), nullptr};
constinit const PanelFrame DetailsFrame = {kDetailsWidgets.data(), kDetailsWidgets.size(), nullptr};

int32_t ShowLevel(PVar* level) {
    // Shown once per change: the output scan calls this on every scan while dirty is set.
    level->dirty = 0;
    FormatDecimal(levelText, sizeof levelText, level->value, 0);
    WidgetInvalidate(&LevelLabel.base);
    return 0;
}

int32_t ShowPump(PVar* run) {
    run->dirty = 0;
    PumpState.text = run->value != 0 ? "ON" : "OFF";
    WidgetInvalidate(&PumpState.base);
    return 0;
}

int32_t ShowModule(PVar* error) {
    error->dirty = 0;
    ModuleState.text = error->value != 0 ? "SILENT" : "OK";
    WidgetInvalidate(&ModuleState.base);
    return 0;
}

} // extern "C"
