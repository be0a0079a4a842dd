#include "recording_widget_calls.h"

#include "platform/service_table.h"
#include "widgets/message_queue.h"
#include "widgets/widget.h"

namespace project_test {
namespace {

using fake::FakePlatform;

void record(const char* name, std::vector<std::uint64_t> args = {}) {
    FakePlatform::current().record(name, std::move(args));
}

void add(Widget* parent, Widget* child) {
    record("WidgetAdd", {address(parent), address(child)});
    RAM_WidgetAdd(parent, child);
}

void remove(Widget* widget) {
    record("WidgetRemove", {address(widget)});
    RAM_WidgetRemove(widget);
}

int32_t queueAdd(Widget* widget, uint32_t message, uint32_t param1, uint32_t param2,
                 uint32_t postOrder, uint32_t stopOnHandled) {
    record("WidgetMessageQueueAdd",
           {address(widget), message, param1, param2, postOrder, stopOnHandled});
    return RAM_WidgetMessageQueueAdd(widget, message, param1, param2, postOrder, stopOnHandled);
}

void queueClear() {
    record("WidgetMessageQueueClear");
    RAM_WidgetMessageQueueClear();
}

void registerNull(WidgetMsgProc proc) {
    record("RegisterNullWidgetMsgProc", {reinterpret_cast<std::uintptr_t>(proc)});
    RAM_RegisterNullWidgetMsgProc(proc);
}

void touchBeep(int32_t on) {
    record("hmi_TurnTouchBeep", {static_cast<std::uint64_t>(on)});
    RAM_hmi_TurnTouchBeep(on);
}

void processEx(uint32_t message) {
    record("WidgetMessageQueueProcessEx", {message});
    RAM_WidgetMessageQueueProcessEx(message);
}

template <class Fn>
platform::TableWord word(Fn fn) {
    return reinterpret_cast<platform::TableWord>(fn);
}

void pixelDraw(void*, int32_t, int32_t, uint32_t) {
    record("display:pixelDraw");
}
void pixelDrawMultiple(void*, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*,
                       const uint8_t*) {
    record("display:pixelDrawMultiple");
}
void lineDrawH(void*, int32_t, int32_t, int32_t, uint32_t) {
    record("display:lineDrawH");
}
void lineDrawV(void*, int32_t, int32_t, int32_t, uint32_t) {
    record("display:lineDrawV");
}
void rectFill(void*, const GrRect*, uint32_t) {
    record("display:rectFill");
}
uint32_t colorTranslate(void*, uint32_t rgb) {
    return rgb;
}
void flush(void* displayData) {
    record("display:flush", {address(displayData)});
}

} // namespace

void recordWidgetCalls(FakePlatform& platform) {
    platform.useImageWidgetCalls();
    constexpr unsigned first = platform::slot::widgetFirst;
    platform.setWord(first + 0, word(add));
    platform.setWord(first + 1, word(remove));
    platform.setWord(first + 4, word(queueAdd));
    platform.setWord(first + 6, word(queueClear));
    platform.setWord(first + 11, word(registerNull));
    platform.setWord(first + 12, word(touchBeep));
    platform.setWord(first + 13, word(processEx));
}

GrDisplay recordingDisplay() {
    static int displayData = 0;
    GrDisplay display{};
    display.size = sizeof(GrDisplay);
    display.displayData = &displayData;
    display.width = 320;
    display.height = 240;
    display.pixelDraw = pixelDraw;
    display.pixelDrawMultiple = pixelDrawMultiple;
    display.lineDrawH = lineDrawH;
    display.lineDrawV = lineDrawV;
    display.rectFill = rectFill;
    display.colorTranslate = colorTranslate;
    display.flush = flush;
    return display;
}

} // namespace project_test
