#include "runtime/frames.h"

#include "platform/widget_init.h"

extern "C" {

constinit const PanelFrame* g_pShownFrame = nullptr;

int32_t FrameShow(const PanelFrame* frame) {
    if (const PanelFrame* shown = g_pShownFrame; shown != nullptr) {
        for (uint32_t i = 0; i < shown->widgetCount; ++i) {
            WidgetRemove(shown->widgets[i]);
        }
    }
    g_pShownFrame = frame;
    for (uint32_t i = 0; i < frame->widgetCount; ++i) {
        WidgetAdd(&g_sRoot, frame->widgets[i]);
    }
    if (frame->onShow != nullptr) {
        frame->onShow(frame);
    }
    return WidgetMessageQueueAdd(&g_sRoot, MSG_PAINT, 0, 0, 0, 0) != 0 ? 1 : 0;
}

} // extern "C"
