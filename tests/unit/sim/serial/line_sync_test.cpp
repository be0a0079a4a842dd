// Replies on the wall-clock lines (TCP, pty) stay matched to their requests: a late reply, a
// flood of unprompted lines or a peer that never stops talking can never pass for the answer
// to a later request. The peer is a real socket or pty end served by this test, which
// numbers its replies so that a stale one shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/serial/fd_io.h"
#include "sim/serial/line_sync.h"
#include "sim/serial/serial_backends.h"
#include "tests/unit/sim/serial/numbering_peer.h"

namespace panelsim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testutil::Listener;
using testutil::NumberingPeer;

constexpr std::uint64_t kTimeout = 200'000;

// The panel's line and the numbering peer at its other end; the peer numbers the test's
// first request firstNumber.
struct Wired {
    std::unique_ptr<SerialLine> line;
    std::unique_ptr<NumberingPeer> peer;
    int firstNumber = 0;
};

Wired overTcp(NumberingPeer::Delay delay) {
    Listener listener;
    Wired w{makeTcpLine("127.0.0.1", listener.port()), nullptr, 1};
    // The line connects at its first exchange, which the peer answers at once.
    std::thread first([&] { EXPECT_FALSE(w.line->exchange("Q\r", kTimeout, 0).timedOut); });
    w.peer = std::make_unique<NumberingPeer>(
        listener.accept(), [delay](int n) { return n == 0 ? 0ms : delay(n - 1); });
    first.join();
    return w;
}

Wired overPty(NumberingPeer::Delay delay) {
    auto pty = makePtyLine();
    FileDescriptor slave(open(pty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    return {std::move(pty), std::make_unique<NumberingPeer>(std::move(slave), delay), 0};
}

// Exchanges back to back (an unpaced run: virtual time between scans costs no wall time), or
// with a pause between them (a paced run); every reply taken must answer its own request.
int expectEveryReplyAnswersItsRequest(Wired& w, int requests, std::chrono::milliseconds pause) {
    int answered = 0;
    for (int i = 0; i < requests; ++i) {
        const SerialExchange x = w.line->exchange("Q\r", kTimeout, 0);
        if (!x.timedOut) {
            EXPECT_EQ(x.reply, "R" + std::to_string(w.firstNumber + i) + "\r") << "request " << i;
            ++answered;
        }
        std::this_thread::sleep_for(pause);
    }
    return answered;
}

TEST(LineSync, ALateReplyNeverPassesForTheNextAnswer) {
    // Request 0 answered 300 ms late (past the 200 ms time-out), the rest at once. A peer
    // that answers in order then lags one reply behind for as long as the panel sends its
    // next request before the late reply has come.
    const auto oneLate = [](int n) { return n == 0 ? 300ms : 0ms; };
    // Two late in a row, and one that is late by nearly the whole horizon.
    const auto twoLate = [](int n) { return n < 2 ? 350ms : 0ms; };
    const auto veryLate = [](int n) { return n == 0 ? 1100ms : 0ms; };
    struct Case {
        const char* name;
        Wired (*wire)(NumberingPeer::Delay);
        NumberingPeer::Delay delay;
        std::chrono::milliseconds pause;
        int lateOnes;
    };
    for (const auto& c : {Case{"tcp, unpaced", overTcp, oneLate, 0ms, 1},
                          Case{"tcp, paced", overTcp, oneLate, 100ms, 1},
                          Case{"pty, unpaced", overPty, oneLate, 0ms, 1},
                          Case{"pty, paced", overPty, oneLate, 100ms, 1},
                          Case{"tcp, two late", overTcp, twoLate, 0ms, 2},
                          Case{"pty, very late", overPty, veryLate, 0ms, 1}}) {
        SCOPED_TRACE(c.name);
        Wired w = c.wire(c.delay);
        // Only the late ones are lost.
        EXPECT_EQ(expectEveryReplyAnswersItsRequest(w, 8, c.pause), 8 - c.lateOnes);
    }
}

TEST(LineSync, AfterATimeOutTheLineWaitsForTheLateReplyAndSaysHowLong) {
    // A late reply ends the wait as soon as it has come; silence holds the line for the
    // whole horizon. Either way the wait is reported, for virtual time to count.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    FileDescriptor panel(fds[0]);
    setNonBlocking(panel.get());
    NumberingPeer peer(FileDescriptor(fds[1]), [](int n) {
        return n == 0 ? 400ms : n == 2 ? -1ms : 0ms;
    });
    LineSync sync;
    EXPECT_TRUE(sync.exchange(panel.get(), "Q\r", kTimeout).exchange.timedOut);
    EXPECT_TRUE(sync.outOfStep());
    const SerialExchange afterLate = sync.exchange(panel.get(), "Q\r", kTimeout).exchange;
    EXPECT_EQ(afterLate.reply, "R1\r");
    // The late reply came 200 ms after the time-out.
    EXPECT_GE(afterLate.waitedMicroseconds, 150'000U);
    EXPECT_LT(afterLate.waitedMicroseconds, 900'000U);

    EXPECT_TRUE(sync.exchange(panel.get(), "Q\r", kTimeout).exchange.timedOut); // never answered
    const SerialExchange afterSilence = sync.exchange(panel.get(), "Q\r", kTimeout).exchange;
    EXPECT_EQ(afterSilence.reply, "R3\r");
    EXPECT_GE(afterSilence.waitedMicroseconds, 900'000U);
    EXPECT_LT(afterSilence.waitedMicroseconds, 3'000'000U);

    // In step again: nothing to wait for.
    const SerialExchange inStep = sync.exchange(panel.get(), "Q\r", kTimeout).exchange;
    EXPECT_EQ(inStep.reply, "R4\r");
    EXPECT_EQ(inStep.waitedMicroseconds, 0U);
}

TEST(LineSync, EverythingWaitingIsThrownAwayHoweverMuch) {
    // 40 kB of well-formed lines nobody asked for, waiting when the request goes out.
    Wired w = overTcp([](int) { return 0ms; });
    std::string flood;
    while (flood.size() < 40'000) {
        flood += "R-999\r";
    }
    w.peer->blurt(flood);
    std::this_thread::sleep_for(100ms); // all of it in the panel's receive buffer
    EXPECT_EQ(expectEveryReplyAnswersItsRequest(w, 2, 0ms), 2);
}

TEST(LineSync, ALineThatNeverRunsDryGetsNoRequestThrough) {
    // Stands in for a peer that never stops talking: there is always more to read.
    FileDescriptor endless(open("/dev/zero", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(endless.valid());
    LineSync sync;
    const auto start = Clock::now();
    const FdExchange x = sync.exchange(endless.get(), "Q\r", kTimeout);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(x.exchange.timedOut);
    EXPECT_TRUE(x.exchange.reply.empty());
    EXPECT_FALSE(x.closed); // the request was never written (it could not have been)
    EXPECT_TRUE(sync.outOfStep());
    EXPECT_GE(x.exchange.waitedMicroseconds, 2'000'000U); // counted as time passing
    EXPECT_GE(took, LineSync::kBusyLimit);
    EXPECT_LT(took, LineSync::kBusyLimit + 2s);
}

TEST(LineSync, ANewConnectionOwesNothing) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    FileDescriptor panel(fds[0]);
    setNonBlocking(panel.get());
    NumberingPeer peer(FileDescriptor(fds[1]), [](int n) { return n == 0 ? -1ms : 0ms; });
    LineSync sync;
    EXPECT_TRUE(sync.exchange(panel.get(), "Q\r", kTimeout).exchange.timedOut);
    sync.reset();
    const SerialExchange x = sync.exchange(panel.get(), "Q\r", kTimeout).exchange;
    EXPECT_EQ(x.reply, "R1\r");
    EXPECT_EQ(x.waitedMicroseconds, 0U);
}

} // namespace
} // namespace panelsim
