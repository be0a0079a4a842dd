#include "sim/simulation/image_widget_calls.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "sim/board/board.h"

namespace panelsim {
namespace {

// The widget slots of the service table; the image implements each as RAM_ plus its name.
constexpr std::array<std::string_view, 14> kWidgetSlots{
    "WidgetAdd",
    "WidgetRemove",
    "WidgetMessageSendPreOrder",
    "WidgetMessageSendPostOrder",
    "WidgetMessageQueueAdd",
    "WidgetMessageQueueProcess",
    "WidgetMessageQueueClear",
    "WidgetPointerMessage",
    "WidgetMutexInit",
    "WidgetMutexGet",
    "WidgetMutexPut",
    "RegisterNullWidgetMsgProc",
    "hmi_TurnTouchBeep",
    "WidgetMessageQueueProcessEx",
};

constexpr std::uint32_t kQueueMask = 15; // a ring of 16

} // namespace

ImageWidgetCalls::ImageWidgetCalls(Board& board) : board_(board) {
    const SymbolTable& symbols = board.symbols();
    auto need = [&](const std::string& name, bool function) {
        const auto s = symbols.find(name);
        if (!s || s->function != function) {
            throw std::runtime_error("the image has no " +
                                     std::string(function ? "function " : "") + name +
                                     " for --widget-calls image");
        }
        return s->entry();
    };
    for (const std::string_view slot : kWidgetSlots) {
        entries_[std::string(slot)] = need("RAM_" + std::string(slot), true);
    }
    read_ = need("g_ulMQRead", false);
    write_ = need("g_ulMQWrite", false);
    toCheckIo_ = need("g_ulToCheckIO", false);
    nullProcedureSlot_ = need("pfnNullWidgetMsgProc", false);
}

void ImageWidgetCalls::watchNullProcedure() {
    const GuestAddress proc = board_.read32(nullProcedureSlot_) & ~1u;
    if (proc == 0 || proc == watched_) {
        return;
    }
    // The queue processing calls it directly, so its entry is where a scan shows.
    watched_ = proc;
    board_.onExecute(proc, [this, proc] {
        if (watched_ == proc) {
            ++checkIoRuns_;
        }
    });
}

void ImageWidgetCalls::processQueue() {
    watchNullProcedure();
    board_.call(entries_.at("WidgetMessageQueueProcess"), {});
}

std::int32_t ImageWidgetCalls::pointer(std::uint32_t message, std::uint32_t x, std::uint32_t y) {
    return static_cast<std::int32_t>(
        board_.call(entries_.at("WidgetPointerMessage"), {message, x, y}));
}

unsigned ImageWidgetCalls::queueLength() {
    return (board_.read32(write_) - board_.read32(read_)) & kQueueMask;
}

std::uint32_t ImageWidgetCalls::pendingCheckIo() {
    return board_.read32(toCheckIo_);
}

} // namespace panelsim
