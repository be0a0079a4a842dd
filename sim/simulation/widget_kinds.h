// The widget kinds panelsim knows, each by the message procedure the image names for it: the
// framework's canvas and push button. --widgets, Python's widgets() and the live view read
// the image's records through this table; a record whose procedure is none of these shows its
// header only. The records' layouts are guest_layout's, which the guest_layout test holds
// against the image's own; the stack bound needs no table (it reads the records' procedure
// fields from the image's debug information).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sim/board/guest.h"
#include "sim/board/symbol_table.h"

namespace panelsim {

struct WidgetInfo;

struct WidgetKind {
    std::string_view name;     // as the listings show it: "canvas", "push button"
    std::string_view msgProc;  // the symbol of its message procedure
    std::uint32_t recordBytes; // its record's size; a smaller record is not read as this kind
    bool builtOnCanvas;        // its record begins with a canvas: style, colours and text
    // Reads the kind's own fields beyond the canvas's into the widget's fields.
    void (*readFields)(Guest& guest, const SymbolTable& symbols, GuestAddress record,
                       WidgetInfo& into);
};

std::span<const WidgetKind> widgetKinds();

} // namespace panelsim
