#include "sim/live/live_state.h"

#include <algorithm>

namespace panelsim::live {

LiveState::LiveState() : latest_(std::make_shared<Snapshot>()) {}

namespace {

// Serial bytes from a peer need not be UTF-8; the strict default would throw on them and end
// the run. Bad bytes become U+FFFD instead.
std::string toText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

void LiveState::publish(nlohmann::json state, const std::vector<std::uint16_t>& pixels,
                        std::span<const std::uint8_t> flash) {
    std::string text = toText(state);
    const std::lock_guard lock(mutex_);
    const Snapshot& last = *latest_;
    const bool sameScreen = last.screen && *last.screen == pixels;
    if (sameScreen && text == lastState_) {
        return;
    }
    auto next = std::make_shared<Snapshot>();
    next->version = last.version + 1;
    next->screenVersion = sameScreen ? last.screenVersion : last.screenVersion + 1;
    next->screen =
        sameScreen ? last.screen : std::make_shared<const std::vector<std::uint16_t>>(pixels);
    const bool sameFlash = last.flash && std::equal(flash.begin(), flash.end(), last.flash->begin(),
                                                    last.flash->end());
    next->flash =
        sameFlash ? last.flash
                  : std::make_shared<const std::vector<std::uint8_t>>(flash.begin(), flash.end());
    state["version"] = next->version;
    state["screenVersion"] = next->screenVersion;
    next->stateJson = toText(state);
    lastState_ = std::move(text);
    latest_ = std::move(next);
    if (listener_) {
        listener_();
    }
}

std::shared_ptr<const Snapshot> LiveState::latest() const {
    const std::lock_guard lock(mutex_);
    return latest_;
}

void LiveState::setListener(std::function<void()> listener) {
    const std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

} // namespace panelsim::live
