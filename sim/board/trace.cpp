#include "sim/board/trace.h"

#include <stdexcept>

namespace panelsim {

void Trace::toFile(const std::string& path) {
    file_.close();
    file_.clear();
    file_.open(path, std::ios::out | std::ios::trunc);
    if (!file_) {
        mode_ = Mode::Off;
        throw std::runtime_error("cannot open trace file " + path);
    }
    mode_ = Mode::File;
}

void Trace::toMemory() {
    file_.close();
    records_.clear();
    mode_ = Mode::Memory;
}

void Trace::off() {
    flush();
    file_.close();
    mode_ = Mode::Off;
}

void Trace::write(nlohmann::json event, std::uint64_t timeMicroseconds) {
    if (mode_ == Mode::Off) {
        return;
    }
    event["t_us"] = timeMicroseconds;
    if (mode_ == Mode::File) {
        file_ << event.dump() << '\n';
    } else {
        records_.push_back(std::move(event));
    }
}

void Trace::rememberServiceCall(nlohmann::json event, std::uint64_t timeMicroseconds) {
    event["t_us"] = timeMicroseconds;
    recentCalls_.push_back(std::move(event));
    if (recentCalls_.size() > kKeptServiceCalls) {
        recentCalls_.pop_front();
    }
}

std::vector<nlohmann::json> Trace::lastServiceCalls() const {
    return {recentCalls_.begin(), recentCalls_.end()};
}

void Trace::flush() {
    if (mode_ == Mode::File) {
        file_.flush();
    }
}

} // namespace panelsim
