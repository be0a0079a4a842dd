// The serial-port calls beyond open and time-out, served to the image over a built-in line
// whose far end is a scripted peer on virtual time.
#include <deque>
#include <string>
#include <vector>

#include "resident_fixture.h"
#include "sim/base/state_stream.h"
#include "sim/module/built_in_line.h"
#include "sim/module/module_exchange.h"

namespace fake {
namespace {

using panelsim::DeviceOutputs;
using panelsim::WireTime;

// Hears the panel's bytes; after each `trigger` byte it answers with the next scripted reply,
// and it says things of its own at given times.
class ScriptedPeer final : public panelsim::Device {
  public:
    std::string_view type() const override { return "peer"; }
    std::string description() const override { return "scripted peer"; }
    void receive(char byte, WireTime at, DeviceOutputs& out) override {
        heard.push_back(byte);
        if (byte == trigger && !answers.empty()) {
            out.push_back({answers.front(), at.plusMicroseconds(100), false});
            answers.pop_front();
        }
    }
    std::optional<WireTime> nextDue() const override {
        return speeches.empty() ? std::nullopt
                                : std::optional(WireTime::at(speeches.front().first));
    }
    void advance(WireTime now, DeviceOutputs& out) override {
        out.push_back({speeches.front().second, now, false});
        speeches.pop_front();
    }
    std::vector<panelsim::ControlSpec> controls() const override { return {}; }
    std::string control(const std::string&, const panelsim::ControlArguments&,
                        std::uint64_t) override {
        return "";
    }
    nlohmann::json state(std::uint64_t) const override { return {}; }
    void save(panelsim::StateWriter&) const override {}
    void restore(panelsim::StateReader&) override {}

    char trigger = '\r';
    std::string heard;
    std::deque<std::string> answers;
    std::deque<std::pair<std::uint64_t, std::string>> speeches;
};

constexpr std::uint32_t kFailed = 0;
constexpr std::uint32_t kDone = 1;
constexpr std::uint32_t kError = 0xFFFFFFFF;

class PortCallsTest : public ResidentTest {
  protected:
    PortCallsTest() {
        firmware.connectSerial("COM2", line, exchanger);
        // 115200 baud: 86.8 us a byte.
        handle = call("uart_Open", {text("COM2,115200,N,8,1")});
        call("uart_SetTimeOut", {handle, 50, 0});
    }
    GuestAddress text(const std::string& s) {
        const GuestAddress at = guest.ram(s.size() + 1);
        std::vector<std::uint8_t> bytes(s.begin(), s.end());
        bytes.push_back(0);
        guest.writeBytes(at, bytes);
        return at;
    }
    // A buffer filled with 0xAB, so that what a call stores shows and a failed one stores none.
    GuestAddress buffer(std::size_t n) {
        const GuestAddress at = guest.ram(n);
        guest.writeBytes(at, std::vector<std::uint8_t>(n, 0xAB));
        return at;
    }
    std::string stored(GuestAddress at, std::size_t n) {
        const auto b = guest.bytes(at, n);
        return {b.begin(), b.end()};
    }
    std::uint32_t call(const std::string& name, std::initializer_list<std::uint32_t> args) {
        return guest.callServed(name, args);
    }
    std::string lastWhy(const std::string& name) {
        const auto records = guest.servedRecords(name);
        return records.empty() || !records.back().contains("why")
                   ? ""
                   : records.back()["why"].get<std::string>();
    }
    std::uint64_t now() { return guest.clock().microseconds(); }
    // What the peer has heard by now (the line runs only as far as someone asks).
    std::string heard() {
        line.advanceTo(now());
        return peer.heard;
    }

    ScriptedPeer peer;
    panelsim::BuiltInLine line{peer};
    panelsim::LineExchanger exchanger{line};
    std::uint32_t handle = 0;
};

TEST_F(PortCallsTest, TextFramesCarryTheTerminatorAndTheChecksumWhenOn) {
    EXPECT_EQ(call("uart_Send", {handle, text("HELLO")}), kDone);
    EXPECT_EQ(heard(), "HELLO\r");
    // Six bytes at 115200 baud are out after 520 us.
    EXPECT_EQ(now(), 520u);
    EXPECT_EQ(call("uart_EnableCheckSum", {handle, 1}), kDone);
    EXPECT_EQ(call("uart_Send", {handle, text("01:RD")}), kDone);
    EXPECT_EQ(heard(), "HELLO\r01:RD;31\r");
    EXPECT_EQ(call("uart_SetTerminator", {handle, '\n'}), kDone);
    EXPECT_EQ(call("uart_EnableCheckSum", {handle, 0}), kDone);
    EXPECT_EQ(call("uart_Send", {handle, text("A")}), kDone);
    EXPECT_EQ(heard().substr(15), "A\n");
    // A text that holds the terminator, or one past 1024 bytes, goes nowhere.
    EXPECT_EQ(call("uart_Send", {handle, text("two\nlines")}), kFailed);
    EXPECT_EQ(call("uart_Send", {handle, text(std::string(1025, 'x'))}), kFailed);
    EXPECT_EQ(call("uart_Send", {handle, text(std::string(1024, 'x'))}), kDone);
    EXPECT_EQ(call("uart_SetTerminator", {handle, 256}), kFailed);
    // "A" sums to 0x41: with '4' ending frames its checksum would end this one early.
    call("uart_SetTerminator", {handle, '4'});
    call("uart_EnableCheckSum", {handle, 1});
    EXPECT_EQ(call("uart_Send", {handle, text("A")}), kFailed);
    EXPECT_EQ(call("uart_Send", {handle, text("0")}), kDone); // 0x30

    EXPECT_EQ(call("uart_Send", {handle, 0}), kFailed);
}

TEST_F(PortCallsTest, ACommandTakesOnlyTheFrameThatAnswersIt) {
    peer.speeches.push_back({10, "OLD\r"}); // an earlier answer nobody read
    peer.answers = {"PONG;34\r"};
    call("uart_EnableCheckSum", {handle, 1});
    guest.clock().advanceMicroseconds(1000);
    const GuestAddress reply = buffer(16);
    EXPECT_EQ(call("uart_SendCmd", {handle, text("PING"), reply, 16}), kDone)
        << lastWhy("uart_SendCmd");
    EXPECT_EQ(stored(reply, 6), std::string("PONG\0\xAB", 6));
    EXPECT_EQ(heard(), "PING;2E\r");
}

TEST_F(PortCallsTest, AFrameThatIsNotWholeAndRightFailsAndStoresNothing) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::string>> said;
        bool checksum;
        std::uint32_t size;
        std::uint32_t result; // refused (kError) or not whole (kFailed)
        std::string why;
    };
    const std::vector<Case> cases{
        {"silence", {}, false, 16, kFailed, "no frame"},
        {"no terminator", {{0, "HALF"}}, false, 16, kFailed, "incomplete"},
        {"too long", {{0, "0123456789\r"}}, false, 8, kError, "longer than the buffer"},
        {"no checksum", {{0, "DATA\r"}}, true, 16, kError, "checksum"},
        {"wrong checksum", {{0, "DATA;00\r"}}, true, 16, kError, "checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        call("uart_EnableCheckSum", {handle, c.checksum ? 1u : 0u});
        for (const auto& [at, bytes] : c.said) {
            peer.speeches.push_back({now() + at, bytes});
        }
        const GuestAddress to = buffer(c.size);
        const std::uint64_t before = now();
        EXPECT_EQ(call("uart_Recv", {handle, to, c.size}), c.result);
        EXPECT_NE(lastWhy("uart_Recv").find(c.why), std::string::npos) << lastWhy("uart_Recv");
        EXPECT_EQ(stored(to, c.size), std::string(c.size, '\xAB'));
        EXPECT_LE(now() - before, 50'000u);          // never past the time-out
        call("uart_Read", {handle, buffer(64), 64}); // whatever is left, away
    }
    // The rest of a frame too long for its buffer is not taken for the next one.
    call("uart_EnableCheckSum", {handle, 0});
    peer.speeches.push_back({now(), "0123456789\rNEXT\r"});
    EXPECT_EQ(call("uart_Recv", {handle, buffer(8), 8}), kError);
    const GuestAddress next = buffer(8);
    EXPECT_EQ(call("uart_Recv", {handle, next, 8}), kDone);
    EXPECT_EQ(stored(next, 5), std::string("NEXT\0", 5));
    // Silence takes exactly the time-out.
    const std::uint64_t before = now();
    EXPECT_EQ(call("uart_Recv", {handle, buffer(8), 8}), kFailed);
    EXPECT_EQ(now() - before, 50'000u);
}

TEST_F(PortCallsTest, RawTextAndBytesComeAsTheyAre) {
    peer.speeches.push_back({0, std::string("ab\rc\0d", 6)});
    guest.clock().advanceMicroseconds(2000); // all six are in
    EXPECT_EQ(call("uart_GetRxDataCount", {handle}), 6u);
    const GuestAddress line1 = buffer(16);
    EXPECT_EQ(call("uart_Read", {handle, line1, 16}), 3u); // up to and with the terminator
    EXPECT_EQ(stored(line1, 4), std::string("ab\r\0", 4));
    const GuestAddress bytes = buffer(8);
    const std::uint64_t before = now();
    EXPECT_EQ(call("uart_BinRead", {handle, bytes, 8}), 3u); // three came, then the time-out
    EXPECT_EQ(now() - before, 50'000u);
    EXPECT_EQ(stored(bytes, 4), std::string("c\0d\xAB", 4));
    EXPECT_EQ(call("uart_GetRxDataCount", {handle}), 0u);
    EXPECT_EQ(call("uart_Read", {handle, buffer(1), 1}), 0u); // room for the NUL only
    EXPECT_EQ(call("uart_Read", {handle, buffer(1), 0}), kError);

    EXPECT_EQ(call("uart_Write", {handle, text("raw")}), 3u);
    const std::string binary("\x00\xFF\r", 3);
    const GuestAddress data = guest.ram(3);
    guest.writeBytes(data, {0x00, 0xFF, 0x0D});
    EXPECT_EQ(call("uart_BinWrite", {handle, data, 3}), 3u);
    EXPECT_EQ(call("uart_BinWrite", {handle, data, 0}), 0u);
    EXPECT_EQ(heard(), "raw" + binary);
}

TEST_F(PortCallsTest, BinaryFramesAreExactlyTheirLengthAndTheirSum) {
    call("uart_EnableCheckSum", {handle, 1});
    const GuestAddress command = guest.ram(2);
    guest.writeBytes(command, {0x10, 0x20});
    peer.trigger = 0x30; // the command's sum byte ends it for the peer
    peer.answers = {std::string("\x01\x02\x03", 3)};
    const GuestAddress reply = buffer(2);
    EXPECT_EQ(call("uart_BinSendCmd", {handle, command, 2, reply, 2}), kDone)
        << lastWhy("uart_BinSendCmd");
    EXPECT_EQ(heard(), std::string("\x10\x20\x30", 3));
    EXPECT_EQ(stored(reply, 2), std::string("\x01\x02", 2));

    peer.speeches.push_back({now(), std::string("\x05\x05\x0B", 3)}); // sum should be 0x0A
    const GuestAddress bad = buffer(2);
    EXPECT_EQ(call("uart_BinRecv", {handle, bad, 2}), kError);
    EXPECT_EQ(stored(bad, 2), std::string(2, '\xAB'));
    peer.speeches.push_back({now(), std::string("\x05", 1)});
    EXPECT_EQ(call("uart_BinRecv", {handle, bad, 2}), kFailed); // one of three bytes
    EXPECT_EQ(call("uart_BinSend", {handle, command, 0}), kFailed);
    EXPECT_EQ(call("uart_BinSend", {handle, command, 1}), kDone);
    EXPECT_EQ(heard().substr(3), std::string("\x10\x10", 2));
}

TEST_F(PortCallsTest, ClosingDropsWhatWaitsAndStartsThePortAfresh) {
    call("uart_SetTerminator", {handle, ';'});
    call("uart_EnableCheckSum", {handle, 1});
    peer.speeches.push_back({0, "left over"});
    guest.clock().advanceMicroseconds(2000);
    EXPECT_EQ(call("uart_Close", {handle}), kDone);
    for (const char* name : {"uart_Close", "uart_GetRxDataCount", "uart_Send", "uart_Write"}) {
        const std::uint32_t failed =
            std::string(name) == "uart_Close" || std::string(name) == "uart_Send" ? kFailed
                                                                                  : kError;
        EXPECT_EQ(call(name, {handle, text("x"), 0, 0}), failed) << name;
    }
    EXPECT_EQ(call("uart_Open", {text("COM2,115200,N,8,1")}), handle);
    EXPECT_EQ(call("uart_GetRxDataCount", {handle}), 0u);
    EXPECT_EQ(call("uart_Send", {handle, text("X")}), kDone);
    EXPECT_EQ(heard(), "X\r"); // CR again, no checksum
}

TEST_F(PortCallsTest, WildBuffersAreGuestFaultsBeforeAnythingIsSent) {
    const GuestAddress unmapped = 0x50000000;
    const GuestAddress lastRamByte = FakeGuest::kRamEnd - 1;
    const std::vector<std::pair<const char*, std::vector<std::uint32_t>>> calls{
        {"uart_Send", {handle, unmapped}},
        {"uart_Recv", {handle, lastRamByte, 2}},
        {"uart_SendCmd", {handle, text("X"), lastRamByte, 0x10000}},
        {"uart_Read", {handle, unmapped, 4}},
        {"uart_BinWrite", {handle, FakeGuest::kRamBase, 0x100000}}, // past the end of RAM
        {"uart_BinRead", {handle, 0xFFFFFFF0, 0x20}}, // past the end of the address space
        {"uart_BinSendCmd", {handle, FakeGuest::kRamBase, 1, unmapped, 1}},
    };
    for (const auto& [name, args] : calls) {
        const std::vector<std::uint32_t> a = args;
        EXPECT_THROW(guest.callServed(name, {a[0], a[1], a.size() > 2 ? a[2] : 0,
                                             a.size() > 3 ? a[3] : 0, a.size() > 4 ? a[4] : 0}),
                     panelsim::GuestFault)
            << name;
    }
    EXPECT_EQ(heard(), "");
}

TEST_F(PortCallsTest, APortWithNothingWiredTakesWritesAndGivesNothing) {
    const std::uint32_t com3 = call("uart_Open", {text("COM3,9600,N,8,1")});
    call("uart_SetTimeOut", {com3, 20, 0});
    EXPECT_EQ(call("uart_Send", {com3, text("anyone?")}), kDone);
    EXPECT_EQ(call("uart_BinWrite", {com3, text("x"), 1}), 1u);
    EXPECT_EQ(call("uart_GetRxDataCount", {com3}), 0u);
    const std::uint64_t before = now();
    EXPECT_EQ(call("uart_Read", {com3, buffer(4), 4}), 0u);
    EXPECT_EQ(now() - before, 20'000u);
    EXPECT_EQ(call("uart_GetRxDataCount", {4}), kError); // COM4, never opened
}

// A wait never takes the clock past the run's end: a call whose time-out would fails there,
// and one that would wait once the run is over ends the run in it, through the delay's wait.
// Each call waits 50 ms for a peer that stays silent.
TEST_F(PortCallsTest, AWaitPastTheRunsEndFailsThereAndTheNextEndsTheRun) {
    struct Ended {
        std::uint64_t asked;
    };
    firmware.setDelayWait([](std::uint64_t us) { throw Ended{us}; });
    std::uint64_t stop = 0;
    firmware.setRunEnd([&] { return stop; });
    const GuestAddress values = buffer(32);
    const std::vector<std::pair<const char*, std::vector<std::uint32_t>>> calls{
        {"uart_Recv", {handle, buffer(8), 8}},
        {"uart_BinRecv", {handle, buffer(8), 4}},
        {"uart_Read", {handle, buffer(8), 8}},
        {"vexa_ReadAIAll", {handle, 1, values}},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        const std::vector<std::uint32_t> a = args;
        stop = now() + 20'000;
        EXPECT_EQ(guest.callServed(name, {a[0], a[1], a[2]}), kFailed);
        EXPECT_EQ(now(), stop);
        try {
            guest.callServed(name, {a[0], a[1], a[2]});
            ADD_FAILURE() << "the run did not end";
        } catch (const Ended& e) {
            EXPECT_EQ(e.asked, 50'000u);
        }
        EXPECT_EQ(now(), stop);
    }
    EXPECT_EQ(stored(values, 32), std::string(32, '\xAB'));
    // With the run's end far off, a wait is the whole time-out.
    stop = now() + 1'000'000;
    const std::uint64_t before = now();
    EXPECT_EQ(call("uart_Recv", {handle, buffer(8), 8}), kFailed);
    EXPECT_EQ(now() - before, 50'000u);
}

} // namespace
} // namespace fake
