#include "examples/modbus_panel/screens.h"

#include <array>

#include "examples/modbus_panel/variables.h"
#include "graphics/fontcm14.h"
#include "platform/display_init.h"
#include "platform/mbrtu.h"
#include "runtime/decimal.h"

namespace {

constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kBlack = 0x00000000;
constexpr uint32_t kGrey = 0x00C0C0C0;

constexpr uint32_t kBackgroundStyle = CANVAS_VISIBLE | CANVAS_FILL;
constexpr uint32_t kCaptionStyle = CANVAS_VISIBLE | CANVAS_TEXT;
constexpr uint32_t kLabelStyle =
    CANVAS_VISIBLE | CANVAS_OUTLINE | CANVAS_FILL | CANVAS_TEXT | CANVAS_TEXT_OPAQUE;

constexpr Widget header(GrRect at, WidgetMsgProc proc, int32_t size) {
    return Widget{size, nullptr, nullptr, nullptr, &g_sDisplayDriverROM, at, proc};
}

constexpr CanvasWidget canvas(GrRect at, uint32_t style, const char* text,
                              WidgetMsgProc proc = CanvasMsgProc,
                              int32_t size = sizeof(CanvasWidget)) {
    return CanvasWidget{header(at, proc, size), style, kWhite,  kBlack, kBlack,
                        &g_sFontCm14,           text,  nullptr, nullptr};
}

constexpr PushButtonWidget button(GrRect at, const char* text, PushButtonClickProc onClick) {
    CanvasWidget face = canvas(at, kLabelStyle, text, PushButtonMsgProc, sizeof(PushButtonWidget));
    face.fillColor = kGrey;
    return PushButtonWidget{face, kBlack, kWhite, 0, onClick};
}

// Rows of the readings: caption at the left, label beside it.
constexpr GrRect row(int16_t n, int16_t x0, int16_t x1) {
    return {x0, static_cast<int16_t>(20 + 40 * n), x1, static_cast<int16_t>(50 + 40 * n)};
}

// Texts the display procedures rewrite: a 32-bit value and its sign fit.
std::array<std::array<char, 12>, 4> readingText{{{"0"}, {"0"}, {"0"}, {"0"}}};
char setpointText[12] = "0";

} // namespace

extern "C" {

void RaiseSetpoint(PushButtonWidget*) {
    const int32_t next = Tank_SETPOINT.value >= 1000 ? 0 : Tank_SETPOINT.value + 10;
    WriteSetpoint(next);
}

constinit CanvasWidget Background = canvas({0, 0, 319, 239}, kBackgroundStyle, "");
constinit CanvasWidget ReadingCaption0 = canvas(row(0, 10, 110), kCaptionStyle, "LEVEL");
constinit CanvasWidget ReadingCaption1 = canvas(row(1, 10, 110), kCaptionStyle, "TEMP");
constinit CanvasWidget ReadingCaption2 = canvas(row(2, 10, 110), kCaptionStyle, "FLOW");
constinit CanvasWidget ReadingCaption3 = canvas(row(3, 10, 110), kCaptionStyle, "PRESSURE");
constinit CanvasWidget ReadingLabel0 = canvas(row(0, 120, 200), kLabelStyle, readingText[0].data());
constinit CanvasWidget ReadingLabel1 = canvas(row(1, 120, 200), kLabelStyle, readingText[1].data());
constinit CanvasWidget ReadingLabel2 = canvas(row(2, 120, 200), kLabelStyle, readingText[2].data());
constinit CanvasWidget ReadingLabel3 = canvas(row(3, 120, 200), kLabelStyle, readingText[3].data());
constinit CanvasWidget SetpointLabel = canvas({220, 20, 300, 50}, kLabelStyle, setpointText);
constinit PushButtonWidget SetButton = button({220, 60, 300, 100}, "SET", RaiseSetpoint);
constinit CanvasWidget StatusLabel = canvas({10, 190, 300, 220}, kLabelStyle, "WAITING");

} // extern "C"

namespace {

constexpr std::array<Widget*, 12> kWidgets = {
    &Background.base,      &ReadingCaption0.base, &ReadingCaption1.base,  &ReadingCaption2.base,
    &ReadingCaption3.base, &ReadingLabel0.base,   &ReadingLabel1.base,    &ReadingLabel2.base,
    &ReadingLabel3.base,   &SetpointLabel.base,   &SetButton.canvas.base, &StatusLabel.base,
};

constexpr std::array<CanvasWidget*, 4> kReadingLabels = {&ReadingLabel0, &ReadingLabel1,
                                                         &ReadingLabel2, &ReadingLabel3};
constexpr std::array<PVar*, 4> kReadings = {&Tank_LEVEL, &Tank_TEMPERATURE, &Tank_FLOW,
                                            &Tank_PRESSURE};

} // namespace

extern "C" {

constinit const PanelFrame MainFrame = {kWidgets.data(), kWidgets.size(), nullptr};

int32_t ShowReading(PVar* reading) {
    reading->dirty = 0;
    for (std::size_t i = 0; i < kReadings.size(); ++i) {
        if (kReadings[i] == reading) {
            FormatDecimal(readingText[i].data(), readingText[i].size(), reading->value, 0);
            WidgetInvalidate(&kReadingLabels[i]->base);
        }
    }
    return 0;
}

int32_t ShowSetpoint(PVar* setpoint) {
    setpoint->dirty = 0;
    FormatDecimal(setpointText, sizeof setpointText, setpoint->value, 0);
    WidgetInvalidate(&SetpointLabel.base);
    return 0;
}

int32_t ShowStatus(PVar* status) {
    status->dirty = 0;
    switch (status->value) {
    case MB_OK:
        StatusLabel.text = "SLAVE OK";
        break;
    case MB_ERR_TIMEOUT:
        StatusLabel.text = "SLAVE SILENT";
        break;
    case MB_ERR_BAD_REPLY:
        StatusLabel.text = "BAD REPLY";
        break;
    default:
        StatusLabel.text = status->value > 0 ? "SLAVE EXCEPTION" : "PORT ERROR";
        break;
    }
    WidgetInvalidate(&StatusLabel.base);
    return 0;
}

} // extern "C"
