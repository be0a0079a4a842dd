// Test peers for the wall-clock lines: a module that numbers its replies ("R<n>" CR, or a
// reply of the real protocol with n in channel 0), so that a stale one shows, and a
// loopback listener.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sim/serial/fd_io.h"

namespace panelsim::testutil {

using namespace std::chrono_literals;

// A module that answers one request at a time, in order, as a serial module does: request n
// (from 0) gets "R<n>" CR after delay(n); a negative delay means no answer at all.
class NumberingPeer {
  public:
    using Delay = std::function<std::chrono::milliseconds(int)>;
    // How reply n reads.
    using Text = std::function<std::string(int)>;
    static std::string shortText(int n) { return "R" + std::to_string(n) + "\r"; }

    NumberingPeer(FileDescriptor fd, Delay delay, Text text = shortText)
        : fd_(std::move(fd)), delay_(std::move(delay)), text_(std::move(text)),
          thread_([this] { serve(); }) {}
    ~NumberingPeer() {
        stop_ = true;
        thread_.join();
    }

    // Sends bytes nobody asked for.
    void blurt(const std::string& bytes) {
        writeAll(fd_.get(), bytes, std::chrono::steady_clock::now() + 2s);
    }

  private:
    void serve() {
        while (!stop_) {
            if (!waitReadable(fd_.get(), std::chrono::steady_clock::now() + 20ms)) {
                continue;
            }
            char c = 0;
            const ssize_t n = read(fd_.get(), &c, 1);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                return;
            }
            if (n != 1 || c != '\r') {
                continue; // a request ends at its CR
            }
            const int number = requests_++;
            const auto delay = delay_(number);
            if (delay < 0ms) {
                continue;
            }
            std::this_thread::sleep_for(delay);
            writeAll(fd_.get(), text_(number), std::chrono::steady_clock::now() + 2s);
        }
    }

    FileDescriptor fd_;
    Delay delay_;
    Text text_;
    std::atomic<bool> stop_{false};
    int requests_ = 0; // the serving thread's own
    std::thread thread_;
};

// A listening socket on 127.0.0.1 (on a free port, or the one given); accept() hands over the
// panel's connection.
class Listener {
  public:
    explicit Listener(std::uint16_t port = 0)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int one = 1;
        setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd_.get(), 1), 0);
        EXPECT_EQ(getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &length), 0);
        port_ = ntohs(a.sin_port);
    }
    std::uint16_t port() const { return port_; }
    // The next connection; invalid when none comes within 20 s.
    FileDescriptor accept() {
        if (!waitReadable(fd_.get(), std::chrono::steady_clock::now() + 20s)) {
            ADD_FAILURE() << "nobody connected";
            return {};
        }
        FileDescriptor client(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        setNonBlocking(client.get());
        return client;
    }

  private:
    FileDescriptor fd_;
    std::uint16_t port_ = 0;
};

} // namespace panelsim::testutil
