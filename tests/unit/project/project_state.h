// Puts everything the project's start-up and frame switch change back to its load-time state:
// the variables, the frame's widget records and links, the queue, the framework's globals and
// the project's handles and counters.
#pragma once

#include <array>

#include "graphics/context.h"
#include "project/frame0.h"
#include "project/frame1.h"
#include "runtime/scan_cycle.h"
#include "vars_state.h"
#include "widgets/canvas.h"
#include "widgets/message_queue.h"
#include "widgets/widget.h"

namespace project_test {

inline std::array<CanvasWidget*, 9> frameWidgets() {
    return {&CanvasFrame1, &Label4, &Label5,  &Label6, &Label7,
            &Label8,       &Label9, &Label10, &Label11};
}

class ProjectState {
  public:
    ProjectState() { restore(initial()); }
    ~ProjectState() { restore(initial()); }
    ProjectState(const ProjectState&) = delete;
    ProjectState& operator=(const ProjectState&) = delete;

  private:
    struct Saved {
        std::array<CanvasWidget, 9> widgets;
        Widget root;
        std::array<WidgetMessage, kMessageQueueLength> queue;
        uint32_t read, write, toCheckIO;
        uint8_t mutex;
        Widget* pointer;
        int32_t touchBeep;
        WidgetMsgProc nullProc;
        GrContext context;
        int32_t frame;
        uint32_t com1, device, ticks;
    };
    static const Saved& initial() {
        static const Saved saved = capture();
        return saved;
    }
    static Saved capture() {
        Saved s{};
        const auto widgets = frameWidgets();
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            s.widgets[i] = *widgets[i];
        }
        s.root = g_sRoot;
        for (std::size_t i = 0; i < kMessageQueueLength; ++i) {
            s.queue[i] = g_pMQ[i];
        }
        s.read = g_ulMQRead;
        s.write = g_ulMQWrite;
        s.toCheckIO = g_ulToCheckIO;
        s.mutex = g_ucMQMutex;
        s.pointer = g_pPointerWidget;
        s.touchBeep = g_bTouchBeep;
        s.nullProc = pfnNullWidgetMsgProc;
        s.context = globalContext;
        s.frame = _CurrentFrame;
        s.com1 = COM1_1;
        s.device = Dev_Q_5120_1;
        s.ticks = g_TimerTicksCount;
        return s;
    }
    static void restore(const Saved& s) {
        const auto widgets = frameWidgets();
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            *widgets[i] = s.widgets[i];
        }
        g_sRoot = s.root;
        for (std::size_t i = 0; i < kMessageQueueLength; ++i) {
            g_pMQ[i] = s.queue[i];
        }
        g_ulMQRead = s.read;
        g_ulMQWrite = s.write;
        g_ulToCheckIO = s.toCheckIO;
        g_ucMQMutex = s.mutex;
        g_pPointerWidget = s.pointer;
        g_bTouchBeep = s.touchBeep;
        pfnNullWidgetMsgProc = s.nullProc;
        globalContext = s.context;
        _CurrentFrame = s.frame;
        COM1_1 = s.com1;
        Dev_Q_5120_1 = s.device;
        g_TimerTicksCount = s.ticks;
    }

    VarsState vars_;
};

} // namespace project_test
