#include "widgets/widget.h"

// Placeholders until the widget framework lands.
extern "C" {

Widget g_sRoot = {sizeof(Widget),      nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0},
                  WidgetDefaultMsgProc};
Widget* g_pPointerWidget = nullptr;
int32_t g_bTouchBeep = 0;
WidgetMsgProc pfnNullWidgetMsgProc = nullptr;

int32_t WidgetDefaultMsgProc(Widget*, uint32_t, uint32_t, uint32_t) {
    return 0;
}
void RAM_WidgetAdd(Widget*, Widget*) {}
void RAM_WidgetRemove(Widget*) {}
int32_t RAM_WidgetMessageSendPreOrder(Widget*, uint32_t, uint32_t, uint32_t, uint32_t) {
    return 0;
}
int32_t RAM_WidgetMessageSendPostOrder(Widget*, uint32_t, uint32_t, uint32_t, uint32_t) {
    return 0;
}
void RAM_RegisterNullWidgetMsgProc(WidgetMsgProc proc) {
    pfnNullWidgetMsgProc = proc;
}
void RAM_hmi_TurnTouchBeep(int32_t on) {
    g_bTouchBeep = on;
}

} // extern "C"
