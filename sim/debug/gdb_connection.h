// The debugger server's TCP side: one listening socket and at most one client at a time,
// with waits bounded so that the caller can notice Ctrl-C.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace panelsim::gdb {

class Connection {
  public:
    // How long one write may take before the client is taken as gone.
    static constexpr std::chrono::seconds kWriteDeadline{10};

    Connection() = default;
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open() const { return fd_ >= 0; }
    // Waits up to timeoutMs for bytes: their count, 0 when none came, -1 when the client has
    // gone (the connection is closed then).
    int read(std::span<std::uint8_t> buffer, int timeoutMs);
    // Sends all of bytes within one deadline for the whole write, so that a client that reads
    // a byte now and then holds the panel no longer than one that reads nothing; gives up early
    // once stop() says so (Ctrl-C, SIGTERM). False (and closed) when the client has gone, was
    // too slow, or stop() said so.
    bool write(std::string_view bytes, const std::function<bool()>& stop = {});
    void close();

  private:
    int fd_ = -1;
};

class Listener {
  public:
    Listener() = default;
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Listens on host:port (port 0: a free one); false with a one-line error.
    bool listen(const std::string& host, int port, std::string& error);
    // "HOST:PORT" as listened on (IPv6 in brackets).
    const std::string& address() const { return address_; }
    // Waits up to timeoutMs for a client; a closed connection when none came.
    Connection accept(int timeoutMs);
    void close();

  private:
    int fd_ = -1;
    std::string address_;
};

} // namespace panelsim::gdb
