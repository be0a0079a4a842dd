// Reads requests off the live view's connections before any server thread is spent on them.
// One thread waits on every connection at once; a connection gets a worker only when a whole
// request (head and body) has arrived and its head passed the strict check. A client that
// sends slowly, or not at all, costs a socket until its deadline, never a worker, so slow
// clients cannot lock the page out.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace panelsim::live {

class RequestGate {
  public:
    struct Limits {
        // From when a connection starts waiting for a request (new, or after an answer) to
        // having it whole; past it the connection is closed.
        std::chrono::milliseconds requestDeadline{5000};
        // Connections waiting for a request; when more arrive the oldest is closed.
        std::size_t maxWaiting = 256;
        // Threads that carry out whole requests (event streams hold one each).
        std::size_t workers = 24;
        // Requests on one connection before it is closed.
        int requestsPerConnection = 100;
    };

    // Carries out one whole request on the connection (on a worker); last says the connection
    // closes after it. Returns true when the connection stays open for the next request.
    using Serve = std::function<bool(int fd, std::string_view request, bool last)>;

    RequestGate(Limits limits, Serve serve);
    ~RequestGate();
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    void start();
    // Takes the connection over (it is closed here once done with); safe from any thread.
    void add(int fd);
    // Closes every waiting connection and waits for the workers to finish.
    void stop();

  private:
    struct Connection {
        int fd = -1;
        std::string received;
        std::chrono::steady_clock::time_point deadline;
        int served = 0;
    };
    class Workers;

    void hand(Connection connection);
    void loop();
    // Hands the connection a worker, refuses it, or leaves it waiting; false when it is done
    // with here (handed on or closed).
    bool examine(Connection& connection);
    void wake();

    Limits limits_;
    Serve serve_;
    std::unique_ptr<Workers> workers_;
    std::mutex mutex_;
    std::vector<Connection> arriving_; // handed over by other threads
    bool stopping_ = false;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread reader_;
    std::vector<Connection> waiting_; // the reader thread's own
};

// Writes a whole one-line text answer that closes the connection, without blocking.
void sendRefusal(int fd, int status, std::string_view reason);

} // namespace panelsim::live
