// The live view's event streams: each page that watches the run gets every new state as a
// server-sent event. One thread writes to all of them and never waits on one: a stream holds
// at most the state it is sending and the newest one after it (a state not yet begun gives
// way to a newer one), so a page that reads slowly or not at all costs a socket and two
// states, never a thread, and holds no other page back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/live/live_state.h"

namespace panelsim::live {

class EventStreams {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        // Streams at once. A new page past it takes the place of the stream that has been
        // stuck longest, when one has been stuck for yieldAfter; else it is refused (503).
        std::size_t maxStreams = 32;
        std::chrono::milliseconds yieldAfter{1000};
        // A stream whose page takes none of a state for this long is closed. A page in a
        // busy or background tab stops reading for seconds and reads on; what it gets then
        // is the newest state, never a backlog.
        std::chrono::milliseconds stallDeadline{60000};
        // A stream with nothing new sends a comment this often.
        std::chrono::milliseconds keepAlive{1000};
    };

    EventStreams(LiveState& state, Limits limits);
    ~EventStreams();
    EventStreams(const EventStreams&) = delete;
    EventStreams& operator=(const EventStreams&) = delete;

    void start();
    // Takes the connection over, its request read (safe from any thread): the answer's head,
    // then every state from the newest on.
    void add(int fd);
    // Sends every stream the newest state and the end of the stream, and returns once each
    // page has taken them, or at giveUpAt, when the streams still behind are closed.
    void finish(Clock::time_point giveUpAt);
    // Closes every stream at once.
    void stop();

    int open() const { return open_.load(); }

  private:
    using Frame = std::shared_ptr<const std::string>;
    struct Stream {
        int fd = -1;
        Frame sending; // being written, from `sent` on
        std::size_t sent = 0;
        Clock::time_point sendingSince;
        Frame next;                // the newest state not yet begun
        std::uint64_t version = 0; // of the newest state given to this stream
        Clock::time_point lastWritten;
        bool ending = false; // the end of the stream is given
    };

    void loop();
    void wake();
    void admit(Stream stream, Clock::time_point now);
    static void offer(Stream& stream, Frame frame, Clock::time_point now);
    // Writes what the socket takes; false when the page has gone.
    static bool write(Stream& stream, Clock::time_point now);
    void close(Stream& stream);

    LiveState& state_;
    Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<int> arriving_;
    bool stopping_ = false;
    bool ending_ = false;
    Clock::time_point giveUpAt_ = Clock::time_point::max();
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
    std::atomic<int> open_{0};
    // The writing thread's own.
    std::vector<Stream> streams_;
    std::uint64_t frameVersion_ = 0;
    Frame frame_;
};

} // namespace panelsim::live
