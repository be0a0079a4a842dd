// The debugger server's TCP side: one listening socket and at most one client at a time,
// with waits bounded so that the caller can notice Ctrl-C.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace panelsim::gdb {

class Connection {
  public:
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
    // False (and closed) when the client has gone.
    bool write(std::string_view bytes);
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
