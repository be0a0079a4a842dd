// The byte seam on a wall-clock descriptor: what a receive takes and when it ends, what waits,
// and a peer that goes away.
#include "sim/serial/fd_line.h"

#include "sim/serial/fd_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace panelsim {
namespace {

struct Pair {
    Pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        line = makeDescriptorLine(FileDescriptor(fds[0]));
        peer = FileDescriptor(fds[1]);
    }
    void says(const std::string& bytes) const {
        ASSERT_EQ(write(peer.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::string heard() const {
        char buffer[256];
        const ssize_t n = read(peer.get(), buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    std::unique_ptr<SerialLine> line;
    FileDescriptor peer;
};

ReceiveRequest upTo(std::uint64_t timeout, std::size_t most, std::optional<char> end = {}) {
    ReceiveRequest r;
    r.nowMicroseconds = 1'000'000;
    r.timeoutMicroseconds = timeout;
    r.maxBytes = most;
    r.terminator = end;
    return r;
}

TEST(DescriptorLine, AReceiveStopsAtItsTerminatorOrItsCountAndTakesNothingMore) {
    Pair p;
    EXPECT_EQ(p.line->clock(), LineClock::Wall);
    p.says("01=+1\r02=+2\rtail");
    EXPECT_EQ(p.line->waiting(0), 16U);
    const ReceiveResult first = p.line->receive(upTo(100'000, 200, '\r'));
    EXPECT_TRUE(first.complete);
    EXPECT_EQ(first.bytes, "01=+1\r");
    ASSERT_EQ(first.arrivals.size(), first.bytes.size());
    EXPECT_GE(first.endMicroseconds, 1'000'000U);
    EXPECT_LE(first.endMicroseconds, 1'100'000U);
    EXPECT_EQ(p.line->waiting(0), 10U); // the rest still waits
    const ReceiveResult four = p.line->receive(upTo(100'000, 4));
    EXPECT_TRUE(four.complete);
    EXPECT_EQ(four.bytes, "02=+");
    // What there is, without waiting: a look takes no time.
    const ReceiveResult look = p.line->receive(upTo(0, 100));
    EXPECT_EQ(look.bytes, "2\rtail");
    EXPECT_FALSE(look.complete);
    EXPECT_EQ(look.endMicroseconds, 1'000'000U);
}

TEST(DescriptorLine, AWaitEndsAtItsTimeOutOrAtTheFirstBytesWhenAskedSo) {
    Pair p;
    const ReceiveResult silent = p.line->receive(upTo(50'000, 10, '\r'));
    EXPECT_FALSE(silent.complete);
    EXPECT_EQ(silent.endMicroseconds, 1'050'000U); // the whole time-out passed for the panel
    p.says("ab");
    ReceiveRequest first = upTo(5'000'000, 10);
    first.firstBytes = true;
    const ReceiveResult some = p.line->receive(first);
    EXPECT_EQ(some.bytes, "ab");
    EXPECT_LT(some.endMicroseconds, 2'000'000U); // long before the time-out
}

TEST(DescriptorLine, SentBytesReachThePeerAndAPeerThatGoesAwayIsTold) {
    Pair p;
    const SendResult sent = p.line->send("01:RD\r", 0, 100'000);
    EXPECT_FALSE(sent.closed || sent.timedOut);
    EXPECT_LE(sent.doneMicroseconds, 100'000U);
    EXPECT_EQ(p.heard(), "01:RD\r");
    p.says("x");
    p.peer.reset();
    const ReceiveResult last = p.line->receive(upTo(100'000, 10, '\r'));
    EXPECT_EQ(last.bytes, "x"); // what came before it went is still taken
    EXPECT_TRUE(last.closed);
    EXPECT_FALSE(last.complete);
}

// A run being ended (SIGINT, SIGTERM) must not sit out an image's time-out of an hour.
TEST(DescriptorLine, AnAbandonedWaitEndsAtOnceWithTheTimeItTookAndLaterWaitsWaitAgain) {
    Pair p;
    constexpr std::uint64_t kHour = 3'600'000'000;
    std::thread ender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        abandonWaits();
    });
    const ReceiveResult waited = p.line->receive(upTo(kHour, 10, '\r'));
    ender.join();
    abandonWaits(false);
    EXPECT_FALSE(waited.complete);
    EXPECT_TRUE(waited.bytes.empty());
    // The panel's clock goes on by what the wait took, not by the hour it was given.
    EXPECT_GE(waited.endMicroseconds, 1'000'000U + 50'000U);
    EXPECT_LT(waited.endMicroseconds, 1'000'000U + kHour / 2);
    const ReceiveResult again = p.line->receive(upTo(50'000, 10, '\r'));
    EXPECT_EQ(again.endMicroseconds, 1'050'000U);
}

} // namespace
} // namespace panelsim
