// Frames: the screens of an application, each a record listing its top-level widgets.
//
// FrameShow switches the screen. It unlinks the shown frame's widgets from g_sRoot (which
// releases a pointer capture held by one of them), links the new frame's in their order, calls
// its onShow and queues one paint of the whole tree. It calls no queue processing and clears
// nothing, so it may be called:
//   - from the application's start (_frame0), for the first frame;
//   - from a message procedure handling a pointer message (a push button's onClick, say): the
//     platform's processing that is delivering it delivers the new frame's paint before it
//     returns. Messages queued earlier are delivered first, in order: a paint of an old widget
//     draws under the coming full paint, and the rest of a touch (its moves and release) goes
//     nowhere, since no widget holds the pointer any more;
//   - from the null-widget procedure (the I/O scan): the paint comes with the next processing.
// Not from a paint procedure: a paint walks the tree, and the walk would go on into the widgets
// just linked. Not from the tick (interrupt context). A paint queued after the switch for a
// widget that is no longer shown would draw over the new frame: queue paints with
// WidgetInvalidate (widgets/widget.h), which queues none for a widget that is not shown.
#pragma once

#include <cstdint>

#include "widgets/widget.h"

extern "C" {

struct PanelFrame {
    Widget* const* widgets; // the frame's top-level widgets, linked under g_sRoot in this order
    uint32_t widgetCount;
    void (*onShow)(const PanelFrame* frame); // after the widgets are linked; may be null
};

// The frame on screen; null before the first FrameShow.
extern const PanelFrame* g_pShownFrame;

// Shows a frame as above; showing the frame already shown links it afresh and repaints it.
// Returns 1 when the paint was queued, 0 when the queue had no room for it (15 messages
// waiting): the frame is linked but not yet painted, and a later WidgetInvalidate(&g_sRoot)
// paints it.
int32_t FrameShow(const PanelFrame* frame);

} // extern "C"
