// Every byte between the live view and its clients, but for the event streams, goes through
// one thread that waits on all connections at once. A connection gets a worker only when a
// whole request (head and body) has arrived and its head passed the strict check; the worker
// makes the whole answer in memory and hands it back, and this thread writes it as the client
// takes it. So a client that sends slowly, sends nothing, or reads nothing costs a socket
// until its deadline, never a worker: no client can lock the page out.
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
        // From when an answer is ready to the client having taken all of it; past it the
        // connection is closed.
        std::chrono::milliseconds writeDeadline{5000};
        // Connections held here (waiting for a request, or for the client to take an
        // answer); when more arrive the oldest is closed.
        std::size_t maxWaiting = 256;
        // Bytes of answers that their clients have not taken yet, over all connections; past
        // it the connections with the oldest answers are closed (never the newest one).
        std::size_t maxAnswerBytes = std::size_t{64} << 20;
        // Threads that make answers (they never wait for a client).
        std::size_t workers = 4;
        // Requests on one connection before it is closed.
        int requestsPerConnection = 100;
    };

    // What a worker made of one request.
    struct Served {
        enum class Then {
            KeepOpen, // write the answer, then wait for the next request
            Close,    // write the answer, then close
            TakenOver // the connection belongs to someone else now; answer is ignored
        };
        std::string answer;
        Then then = Then::Close;
    };
    // Makes the answer to one whole request (on a worker); last says the connection closes
    // after it.
    using Serve = std::function<Served(int fd, std::string_view request, bool last)>;

    RequestGate(Limits limits, Serve serve);
    ~RequestGate();
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    void start();
    // Takes the connection over (it is closed here once done with); safe from any thread.
    void add(int fd);
    // Closes every connection held and waits for the workers to finish.
    void stop();

  private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;
        std::string received;    // bytes of requests not yet served
        std::string answer;      // while not empty: being written, from `sent` on
        std::size_t sent = 0;    //
        bool closeAfter = false; // once the answer is written
        Clock::time_point deadline;
        int served = 0;
        bool writing() const { return !answer.empty(); }
    };
    class Workers;

    void hand(Connection connection);
    void loop();
    // Reading: hands the connection a worker, refuses it, or leaves it waiting. Writing:
    // writes what the socket takes. False when it is done with here (handed on or closed).
    bool examine(Connection& connection);
    bool write(Connection& connection);
    // Keeps the connections held, and the answers they hold, within the limits.
    void closeOldest();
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
    std::vector<Connection> waiting_; // the gate thread's own
};

// A whole one-line text answer that closes the connection.
std::string plainAnswer(int status, std::string_view reason);
// Writes plainAnswer without blocking; a client that does not read loses it.
void sendRefusal(int fd, int status, std::string_view reason);

} // namespace panelsim::live
