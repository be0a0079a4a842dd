#include "sim/simulation/widget_kinds.h"

#include <array>

#include "sim/resident/guest_layout.h"
#include "sim/simulation/image_state.h"

namespace panelsim {

namespace {

void noFields(Guest&, const SymbolTable&, GuestAddress, WidgetInfo&) {}

void pushButtonFields(Guest& guest, const SymbolTable& symbols, GuestAddress record,
                      WidgetInfo& into) {
    using L = guest_layout::PushButton;
    into.fields.push_back({"pressed", std::int64_t{guest.read32(record + L::kPressed)}});
    into.fields.push_back(
        {"other_fill_color", std::int64_t{guest.read32(record + L::kOtherFillColor)}, true});
    into.fields.push_back(
        {"other_text_color", std::int64_t{guest.read32(record + L::kOtherTextColor)}, true});
    const GuestAddress click = guest.read32(record + L::kOnClick);
    into.fields.push_back({"on_click", click == 0 ? std::string() : procedureName(symbols, click)});
}

constexpr std::array<WidgetKind, 2> kKinds = {{
    {"canvas", "CanvasMsgProc", guest_layout::Canvas::kBytes, true, noFields},
    {"push button", "PushButtonMsgProc", guest_layout::PushButton::kBytes, true, pushButtonFields},
}};

} // namespace

std::span<const WidgetKind> widgetKinds() {
    return kKinds;
}

} // namespace panelsim
