// The module protocol's exchanges on the wall-clock lines (TCP, pty): replies stay matched to
// their requests, so that a late reply, a flood of unprompted lines or a peer that never
// stops talking can never pass for the answer to a later request. The peer is a real socket
// or pty end served by this test, which numbers its replies so that a stale one shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/module/module_exchange.h"
#include "sim/serial/fd_io.h"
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
    std::unique_ptr<LineExchanger> exchanger = std::make_unique<LineExchanger>(*line);
};

Wired overTcp(NumberingPeer::Delay delay) {
    Listener listener;
    Wired w{makeTcpLine("127.0.0.1", listener.port()), nullptr, 1};
    // The line connects at its first exchange, which the peer answers at once.
    std::thread first([&] { EXPECT_FALSE(w.exchanger->exchange("Q\r", kTimeout, 0).timedOut); });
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
        const SerialExchange x = w.exchanger->exchange("Q\r", kTimeout, 0);
        if (!x.timedOut) {
            EXPECT_EQ(x.reply, "R" + std::to_string(w.firstNumber + i) + "\r") << "request " << i;
            ++answered;
        }
        std::this_thread::sleep_for(pause);
    }
    return answered;
}

TEST(ModuleExchange, ALateReplyNeverPassesForTheNextAnswer) {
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

TEST(ModuleExchange, AfterATimeOutTheLineWaitsForTheLateReplyAndSaysHowLong) {
    // A late reply ends the wait as soon as it has come; silence holds the line for the
    // whole horizon. Either way the wait is reported, for virtual time to count.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const auto panel = makeDescriptorLine(FileDescriptor(fds[0]));
    NumberingPeer peer(FileDescriptor(fds[1]), [](int n) {
        return n == 0 ? 400ms : n == 2 ? -1ms : 0ms;
    });
    LineExchanger sync(*panel);
    EXPECT_TRUE(sync.exchange("Q\r", kTimeout, 0).timedOut);
    EXPECT_TRUE(sync.outOfStep());
    const SerialExchange afterLate = sync.exchange("Q\r", kTimeout, 0);
    EXPECT_EQ(afterLate.reply, "R1\r");
    // The late reply came 200 ms after the time-out.
    EXPECT_GE(afterLate.waitedMicroseconds, 150'000U);
    EXPECT_LT(afterLate.waitedMicroseconds, 900'000U);

    EXPECT_TRUE(sync.exchange("Q\r", kTimeout, 0).timedOut); // never answered
    const SerialExchange afterSilence = sync.exchange("Q\r", kTimeout, 0);
    EXPECT_EQ(afterSilence.reply, "R3\r");
    EXPECT_GE(afterSilence.waitedMicroseconds, 900'000U);
    EXPECT_LT(afterSilence.waitedMicroseconds, 3'000'000U);

    // In step again: nothing to wait for.
    const SerialExchange inStep = sync.exchange("Q\r", kTimeout, 0);
    EXPECT_EQ(inStep.reply, "R4\r");
    EXPECT_EQ(inStep.waitedMicroseconds, 0U);
}

TEST(ModuleExchange, EverythingWaitingIsThrownAwayHoweverMuch) {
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

TEST(ModuleExchange, ALineThatNeverRunsDryGetsNoRequestThrough) {
    // Stands in for a peer that never stops talking: there is always more to read.
    FileDescriptor endless(open("/dev/zero", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(endless.valid());
    const auto line = makeDescriptorLine(std::move(endless));
    LineExchanger sync(*line);
    const auto start = Clock::now();
    const SerialExchange x = sync.exchange("Q\r", kTimeout, 0);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(x.timedOut);
    EXPECT_TRUE(x.reply.empty());
    EXPECT_TRUE(sync.outOfStep()); // the request was never written (it could not have been)
    EXPECT_GE(x.waitedMicroseconds, 2'000'000U); // counted as time passing
    EXPECT_GE(took, LineExchanger::kBusyLimit);
    EXPECT_LT(took, LineExchanger::kBusyLimit + 2s);
}

TEST(ModuleExchange, ANewConnectionOwesNothing) {
    // Request 0 is never answered, and then the peer goes away: the exchange that finds the
    // connection closed fails, and the next, on a new connection, waits for no late reply.
    Listener listener;
    const auto line = makeTcpLine("127.0.0.1", listener.port());
    LineExchanger sync(*line);
    std::thread first([&] { EXPECT_TRUE(sync.exchange("Q\r", kTimeout, 0).timedOut); });
    auto peer = std::make_unique<NumberingPeer>(listener.accept(), [](int) { return -1ms; });
    first.join();
    EXPECT_TRUE(sync.outOfStep());
    peer.reset(); // the connection closes
    std::thread again([&] {
        EXPECT_TRUE(sync.exchange("Q\r", kTimeout, 0).timedOut);
        const SerialExchange x = sync.exchange("Q\r", kTimeout, 0);
        EXPECT_EQ(x.reply, "R0\r");
        EXPECT_EQ(x.waitedMicroseconds, 0U);
    });
    peer = std::make_unique<NumberingPeer>(listener.accept(), [](int) { return 0ms; });
    again.join();
    EXPECT_EQ(line->connections(), 2U);
}

} // namespace
} // namespace panelsim
