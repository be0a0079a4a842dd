#include "sim/module/module_server.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <unistd.h>

namespace panelsim {

ModuleServer::ModuleServer(AnsweringModule& model, std::chrono::steady_clock::time_point epoch)
    : model_(model), epoch_(epoch) {}

std::uint64_t ModuleServer::nowMicroseconds() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - epoch_)
                                          .count());
}

void ModuleServer::reset() {
    assembler_.clear();
    pending_.clear();
}

void ModuleServer::answer(int fd, const std::string& frame) {
    const std::uint64_t now = nowMicroseconds();
    const ModuleResponse response = model_.respond(frame, now);
    if (observer_) {
        observer_(now, frame, response);
    }
    // With too many late replies waiting, the module is busy with earlier requests: this one
    // is never answered.
    if (response.bytes.empty() || (response.late && pending_.size() >= kMaxPendingReplies)) {
        return;
    }
    ++answered_;
    const auto wallNow = std::chrono::steady_clock::now();
    if (response.late) {
        pending_.push_back(
            {wallNow + std::chrono::microseconds(model_.lateDelayMicroseconds()), response.bytes});
        return;
    }
    // A peer that stops reading cannot hold the module for long.
    writeAll(fd, response.bytes, wallNow + std::chrono::seconds(1));
}

IoStatus ModuleServer::sendDue(int fd) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->due <= now) {
            if (writeAll(fd, it->bytes, now + std::chrono::seconds(1)) == IoStatus::Closed) {
                return IoStatus::Closed;
            }
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    return IoStatus::Ok;
}

IoStatus ModuleServer::serveUntil(int fd, Deadline until) {
    while (true) {
        if (sendDue(fd) == IoStatus::Closed) {
            return IoStatus::Closed;
        }
        Deadline wake = until;
        for (const auto& p : pending_) {
            wake = std::min(wake, p.due);
        }
        if (std::chrono::steady_clock::now() >= until) {
            return IoStatus::Ok;
        }
        if (!waitReadable(fd, wake)) {
            continue;
        }
        std::array<char, 256> buffer{};
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n == 0) {
            return IoStatus::Closed;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return IoStatus::Closed;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (auto frame = assembler_.push(buffer[static_cast<std::size_t>(i)])) {
                answer(fd, *frame);
            }
        }
    }
}

} // namespace panelsim
