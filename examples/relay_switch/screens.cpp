#include "examples/relay_switch/screens.h"

#include <array>

#include "examples/relay_switch/assets/captions.h"
#include "examples/relay_switch/variables.h"
#include "graphics/fontcm14.h"
#include "platform/display_init.h"
#include "runtime/decimal.h"

namespace {

constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kBlack = 0x00000000;
constexpr uint32_t kGrey = 0x00C0C0C0;

constexpr uint32_t kBackgroundStyle = CANVAS_VISIBLE | CANVAS_FILL;
constexpr uint32_t kPictureStyle = CANVAS_VISIBLE | CANVAS_IMAGE;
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
    CanvasWidget made = canvas(at, kPictureStyle, kWhite, nullptr);
    made.font = nullptr;
    made.image = image;
    return made;
}

// Grey with black text; black with white text while pressed.
constexpr PushButtonWidget button(GrRect at, const char* text, PushButtonClickProc onClick) {
    return PushButtonWidget{
        canvas(at, kLabelStyle, kGrey, text, PushButtonMsgProc, sizeof(PushButtonWidget)), kBlack,
        kWhite, 0, onClick};
}

// The pulse count's text, rewritten by ShowPulses: a 32-bit value and its sign fit.
char pulsesText[12] = "0";

} // namespace

extern "C" {

void ToggleRelay(PushButtonWidget*) {
    var_set(&Relay_ON, Relay_ON.value != 0 ? 0 : 1);
}

constinit CanvasWidget Background = canvas({0, 0, 319, 239}, kBackgroundStyle, kWhite, "");
constinit CanvasWidget RelayCaption = picture({20, 30, 110, 60}, pucImage_Relay);
constinit PushButtonWidget RelayButton = button({120, 25, 220, 65}, "RELAY", ToggleRelay);
constinit CanvasWidget RelayState = canvas({230, 25, 300, 65}, kLabelStyle, kWhite, "OFF");
constinit CanvasWidget DoorCaption = picture({20, 90, 110, 120}, pucImage_Door);
constinit CanvasWidget DoorState = canvas({120, 85, 220, 125}, kLabelStyle, kWhite, "OPEN");
constinit CanvasWidget PulsesCaption = picture({20, 150, 110, 180}, pucImage_Pulses);
constinit CanvasWidget PulsesLabel = canvas({120, 145, 220, 185}, kLabelStyle, kWhite, pulsesText);
constinit CanvasWidget ModuleState = canvas({120, 200, 220, 230}, kLabelStyle, kWhite, "OK");

} // extern "C"

namespace {

// Linked in this order: the background first, so that it paints under the rest.
constexpr std::array<Widget*, 9> kWidgets = {
    &Background.base,    &RelayCaption.base, &RelayButton.canvas.base,
    &RelayState.base,    &DoorCaption.base,  &DoorState.base,
    &PulsesCaption.base, &PulsesLabel.base,  &ModuleState.base,
};

} // namespace

extern "C" {

constinit const PanelFrame MainFrame = {kWidgets.data(), kWidgets.size(), nullptr};

int32_t ShowRelay(PVar* relay) {
    // Shown once per change: the output scan calls this on every scan while dirty is set.
    relay->dirty = 0;
    RelayState.text = relay->value != 0 ? "ON" : "OFF";
    WidgetInvalidate(&RelayState.base);
    return 0;
}

int32_t ShowDoor(PVar* door) {
    door->dirty = 0;
    DoorState.text = door->value != 0 ? "CLOSED" : "OPEN";
    WidgetInvalidate(&DoorState.base);
    return 0;
}

int32_t ShowPulses(PVar* pulses) {
    pulses->dirty = 0;
    FormatDecimal(pulsesText, sizeof pulsesText, pulses->value, 0);
    WidgetInvalidate(&PulsesLabel.base);
    return 0;
}

int32_t ShowModule(PVar* error) {
    error->dirty = 0;
    ModuleState.text = error->value != 0 ? "SILENT" : "OK";
    WidgetInvalidate(&ModuleState.base);
    return 0;
}

} // extern "C"
