// The platform's widget message queue: a ring of 16 entries holding at most 15 messages,
// pointer moves merged into a waiting move, MSG_CHECK_IO counted instead of queued, and a
// one-byte producer lock in platform memory that is tried once and never waited for.
#pragma once

#include <array>
#include <cstdint>

#include "sim/board/guest.h"

namespace panelsim {

class StateReader;
class StateWriter;

class GuestWidgets;
class ServiceTracer;

class MessageQueue {
  public:
    static constexpr std::uint32_t kEntries = 16;
    static constexpr std::uint32_t kPostOrder = 1;
    static constexpr std::uint32_t kStopOnHandled = 2;
    // A pass delivers at most this many messages. The ring holds 15, so only procedures that
    // keep queueing (a paint that queues a paint of itself) reach it: such an image is busy,
    // not broken. process() leaves the rest for its next pass, and the I/O check waits until
    // a pass empties the queue, as on the panel; processEx() drops the rest, as it promises an
    // empty queue.
    static constexpr unsigned kPassBudget = 64;

    struct Entry {
        std::uint32_t flags = 0;
        GuestAddress widget = 0;
        std::uint32_t message = 0;
        std::uint32_t param1 = 0;
        std::uint32_t param2 = 0;
    };

    MessageQueue(Guest& guest, GuestWidgets& widgets, ServiceTracer& tracer)
        : guest_(guest), widgets_(widgets), tracer_(tracer) {}
    void setLock(GuestAddress lockByte) { lock_ = lockByte; }
    GuestAddress lock() const { return lock_; }

    // 1 when queued, merged or counted; 0 when lost to a taken lock or a full ring.
    std::int32_t add(GuestAddress widget, std::uint32_t message, std::uint32_t param1,
                     std::uint32_t param2, bool postOrder, bool stopOnHandled);
    // Returns false when the pass spent its budget and left messages waiting.
    bool process();
    void processEx(std::uint32_t message);
    void clear() { read_ = write_; }

    // The lock operations work on any guest byte. get: 0 when this call took the lock, the
    // byte's value when it was already taken.
    static std::uint32_t mutexGet(Guest& guest, GuestAddress byte);
    static void mutexPut(Guest& guest, GuestAddress byte) { guest.write8(byte, 0); }

    unsigned length() const { return (write_ - read_) & (kEntries - 1); }
    std::uint32_t pendingCheckIo() const { return toCheckIo_; }
    std::uint64_t checkIoRuns() const { return checkIoRuns_; }

    void save(StateWriter& out) const;
    void restore(StateReader& in);

  private:
    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self);
    static std::uint32_t advance(std::uint32_t i) { return (i + 1) & (kEntries - 1); }
    void deliver(const Entry& entry);
    void spentBudget(const char* what);

    Guest& guest_;
    GuestWidgets& widgets_;
    ServiceTracer& tracer_;
    GuestAddress lock_ = 0;
    std::array<Entry, kEntries> ring_{};
    std::uint32_t read_ = 0;
    std::uint32_t write_ = 0;
    std::uint32_t toCheckIo_ = 0;
    std::uint64_t checkIoRuns_ = 0;
    std::uint64_t busyPasses_ = 0;
};

} // namespace panelsim
