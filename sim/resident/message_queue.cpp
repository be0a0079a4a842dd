#include "sim/resident/message_queue.h"

#include "sim/base/state_stream.h"

#include "sim/resident/guest_records.h"
#include "sim/resident/guest_widgets.h"
#include "sim/resident/service_tracer.h"

namespace panelsim {

using widget_message::kCheckIo;
using widget_message::kPtrMove;

std::uint32_t MessageQueue::mutexGet(Guest& guest, GuestAddress byte) {
    // Served calls run between guest instructions, so this test-and-set cannot be split.
    const std::uint8_t value = guest.read8(byte);
    if (value != 0) {
        return value;
    }
    guest.write8(byte, 1);
    return 0;
}

std::int32_t MessageQueue::add(GuestAddress widget, std::uint32_t message, std::uint32_t param1,
                               std::uint32_t param2, bool postOrder, bool stopOnHandled) {
    if (message == kCheckIo) {
        ++toCheckIo_;
        return 1;
    }
    if (mutexGet(guest_, lock_) != 0) {
        return 0; // not ours to release
    }
    // A move merges into a waiting move even when the ring is full. The consumer copies an
    // entry and advances the read index within one host step, so a merge never meets an entry
    // that is half copied.
    if (message == kPtrMove && read_ != write_) {
        Entry& newest = ring_[(write_ + kEntries - 1) & (kEntries - 1)];
        if (newest.message == kPtrMove) {
            newest.param1 = param1;
            newest.param2 = param2;
            mutexPut(guest_, lock_);
            return 1;
        }
    }
    if (advance(write_) == read_) {
        mutexPut(guest_, lock_);
        return 0;
    }
    ring_[write_] = {(postOrder ? kPostOrder : 0) | (stopOnHandled ? kStopOnHandled : 0), widget,
                     message, param1, param2};
    write_ = advance(write_);
    mutexPut(guest_, lock_);
    return 1;
}

void MessageQueue::deliver(const Entry& entry) {
    const bool stop = (entry.flags & kStopOnHandled) != 0;
    if ((entry.flags & kPostOrder) != 0) {
        widgets_.sendPostOrder(entry.widget, entry.message, entry.param1, entry.param2, stop);
    } else {
        widgets_.sendPreOrder(entry.widget, entry.message, entry.param1, entry.param2, stop);
    }
}

void MessageQueue::spentBudget(const char* what) {
    // Noted once: a busy image spends every pass's budget.
    if (busyPasses_++ == 0) {
        tracer_.note({{"what", what}, {"messages", kPassBudget}});
    }
}

bool MessageQueue::process() {
    for (unsigned delivered = 0; read_ != write_; ++delivered) {
        if (delivered == kPassBudget) {
            spentBudget("queue pass budget spent: message procedures keep queueing, the rest "
                        "waits for the next pass");
            return false;
        }
        const Entry entry = ring_[read_]; // copied before the entry is freed
        read_ = advance(read_);
        deliver(entry);
    }
    if (toCheckIo_ != 0) {
        // One run however many requests were counted; those made during it are absorbed.
        if (widgets_.nullProcedure() != 0) {
            ++checkIoRuns_;
            widgets_.callNullProcedure(kCheckIo, 0, 0);
        }
        toCheckIo_ = 0;
    }
    return true;
}

void MessageQueue::processEx(std::uint32_t message) {
    std::uint32_t walk = read_;
    unsigned delivered = 0;
    while (walk != write_) {
        const Entry entry = ring_[walk];
        walk = advance(walk);
        if (entry.message != message) {
            continue; // dropped once the walk consumes past it
        }
        read_ = walk;
        if (delivered++ == kPassBudget) {
            spentBudget("queue pass budget spent: message procedures keep queueing, the rest "
                        "is dropped");
            break;
        }
        deliver(entry);
        walk = read_;
    }
    read_ = write_;
}

template <typename Stream, typename Self>
void MessageQueue::transfer(Stream& s, Self& self) {
    s.tag("queue");
    for (auto& e : self.ring_) {
        s.u32(e.flags, atMost(kPostOrder | kStopOnHandled, "queue entry's flags"));
        s.u32(e.widget);
        s.u32(e.message);
        s.u32(e.param1);
        s.u32(e.param2);
    }
    s.u32(self.read_, atMost(kEntries - 1, "queue read index"));
    s.u32(self.write_, atMost(kEntries - 1, "queue write index"));
    s.u32(self.toCheckIo_);
    s.u64(self.checkIoRuns_);
    s.u64(self.busyPasses_);
}

void MessageQueue::save(StateWriter& out) const {
    transfer(out, *this);
}

void MessageQueue::restore(StateReader& in) {
    transfer(in, *this);
}

} // namespace panelsim
