#include "sim/debug/gdb_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "sim/debug/gdb_packet.h"

namespace panelsim::gdb {
namespace {

// 64 bytes of memory at 0x1000 (more when a test asks), 23 registers; records what the
// session asked for.
class FakeTarget final : public Target {
  public:
    std::array<std::uint32_t, 23> regs{};
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(64, 0);
    std::vector<std::string> calls;

    int registerCount() const override { return 23; }
    std::uint32_t readRegister(int n) override { return regs.at(static_cast<std::size_t>(n)); }
    void writeRegister(int n, std::uint32_t v) override {
        regs.at(static_cast<std::size_t>(n)) = v;
    }
    bool readMemory(std::uint32_t a, std::span<std::uint8_t> out) override {
        if (a < 0x1000 || a + out.size() > 0x1000 + ram.size()) {
            return false;
        }
        std::copy_n(ram.begin() + (a - 0x1000), out.size(), out.begin());
        return true;
    }
    bool writeMemory(std::uint32_t a, std::span<const std::uint8_t> bytes) override {
        if (a < 0x1000 || a + bytes.size() > 0x1000 + ram.size()) {
            return false;
        }
        std::copy(bytes.begin(), bytes.end(), ram.begin() + (a - 0x1000));
        return true;
    }
    bool insertPoint(PointKind k, std::uint32_t a, std::uint32_t n) override {
        calls.push_back("insert " + std::to_string(static_cast<int>(k)) + " " + std::to_string(a) +
                        " " + std::to_string(n));
        return a != 0;
    }
    bool removePoint(PointKind k, std::uint32_t a, std::uint32_t) override {
        calls.push_back("remove " + std::to_string(static_cast<int>(k)) + " " + std::to_string(a));
        return true;
    }
    std::string targetDescription() override { return "<target>0123456789</target>"; }
    std::string memoryMap() override { return "<memory-map/>"; }
    std::string monitor(std::string_view command) override {
        calls.push_back("monitor " + std::string(command));
        return command == "quiet" ? "" : "said\n";
    }
};

class SessionTest : public ::testing::Test {
  protected:
    FakeTarget target;
    Session session{target};
    std::string reply(std::string_view packet) {
        return session.handle(packet).reply.value_or("(none)");
    }
};

TEST_F(SessionTest, AnnouncesItsFeaturesAndTheOneThread) {
    const std::string features = reply("qSupported:multiprocess+;swbreak+;hwbreak+");
    for (const char* f :
         {"PacketSize=4000", "qXfer:features:read+", "qXfer:memory-map:read+", "vContSupported+",
          "swbreak+", "hwbreak+", "ReverseStep+", "ReverseContinue+"}) {
        EXPECT_NE(features.find(f), std::string::npos) << f;
    }
    EXPECT_TRUE(session.reportsBreakKind());
    EXPECT_EQ(reply("qAttached"), "1");
    EXPECT_EQ(reply("qC"), "QC1");
    EXPECT_EQ(reply("qfThreadInfo"), "m1");
    EXPECT_EQ(reply("qsThreadInfo"), "l");
    EXPECT_EQ(reply("Hg0"), "OK");
    EXPECT_EQ(reply("T1"), "OK");
    EXPECT_EQ(reply("T2"), "E01");
    EXPECT_EQ(reply("vCont?"), "vCont;c;C;s;S;t");
    EXPECT_EQ(reply("vMustReplyEmpty"), "");
    EXPECT_EQ(reply("qSomethingElse"), "");
}

// Thread ids are hex numbers, leading zeros and the multiprocess form included: a client
// that writes "0001" (as lldb does) must be able to step.
TEST_F(SessionTest, ThreadIdsAreHexNumbers) {
    for (const std::string id : {"1", "01", "0001", "000000000001", "0", "-1", "p1.1", "p01.0001",
                                 "p1.-1", "p1", "p0.0"}) {
        EXPECT_EQ(reply("T" + id), "OK") << id;
        EXPECT_EQ(reply("Hg" + id), "OK") << id;
        EXPECT_EQ(reply("Hc" + id), "OK") << id;
        EXPECT_EQ(session.handle("vCont;s:" + id + ";c").resume, Resume::Step) << id;
        EXPECT_EQ(reply("qThreadExtraInfo," + id), hexEncode(std::string_view("panel"))) << id;
    }
    for (const std::string id : {"2", "10", "0002", "p2.1", "p1.2", "p2"}) {
        EXPECT_EQ(reply("T" + id), "E01") << id;
        EXPECT_EQ(reply("Hg" + id), "E01") << id;
        EXPECT_EQ(session.handle("vCont;s:" + id + ";c").resume, Resume::Continue) << id;
    }
    for (const std::string id : {"", "x", "-2", "p", "p1.", "1.1", "px.1", "123456789"}) {
        EXPECT_EQ(reply("T" + id), "E01") << id;
        EXPECT_EQ(reply("vCont;s:" + id), "E01") << id;
    }
    EXPECT_EQ(reply("Hx1"), "E01") << "neither g nor c";
}

TEST_F(SessionTest, ReadsAndWritesRegisters) {
    target.regs[15] = 0x60000158;
    const std::string all = reply("g");
    ASSERT_EQ(all.size(), 23u * 8);
    EXPECT_EQ(all.substr(15 * 8, 8), "58010060");
    EXPECT_EQ(reply("pf"), "58010060");
    EXPECT_EQ(reply("P1=efbeadde"), "OK");
    EXPECT_EQ(target.regs[1], 0xdeadbeefu);
    EXPECT_EQ(reply("G" + std::string(8, '1')), "OK");
    EXPECT_EQ(target.regs[0], 0x11111111u);
    for (const char* bad : {"p17", "pzz", "P1=12", "P99=00000000", "P1", "G123"}) {
        EXPECT_EQ(reply(bad), "E01") << bad;
    }
}

TEST_F(SessionTest, MemoryInsideTheMapOnly) {
    EXPECT_EQ(reply("M1000,4:01020304"), "OK");
    EXPECT_EQ(reply("m1000,4"), "01020304");
    EXPECT_EQ(reply("X1004,2:\x7d\x03"), "OK"); // binary bytes, escapes undone by the reader
    EXPECT_EQ(target.ram[4], 0x7d);
    for (const char* bad : {"m0,4", "m103e,4", "mffffffff,2", "m1000", "M1000,2:01", "M1000,1:zz",
                            "X1000,4:ab", "M2000,1:00"}) {
        EXPECT_EQ(reply(bad), "E01") << bad;
    }
    // Longer reads than a packet holds come back shortened, never overflowing it.
    EXPECT_EQ(reply("m1000,ffffff").substr(0, 2), "E0");
}

// Both sides of each limit: a reply fills a packet and no more, and a request names a
// register or a register file that exists.
TEST_F(SessionTest, LimitsAtTheirEdges) {
    target.ram.assign(kMaxPayload, 0xAB);
    const std::uint32_t most = kMaxPayload / 2; // bytes whose hex fills a packet
    for (const std::uint32_t asked : {most - 1, most, most + 1}) {
        char packet[32];
        std::snprintf(packet, sizeof packet, "m1000,%x", asked);
        EXPECT_EQ(reply(packet).size(), 2 * std::min(asked, most)) << asked;
    }
    EXPECT_EQ(reply("p16"), "00000000") << "the last register";
    EXPECT_EQ(reply("p17"), "E01") << "one past it";
    EXPECT_EQ(reply("G" + std::string(23 * 8, '0')), "OK");
    EXPECT_EQ(reply("G" + std::string(24 * 8, '0')), "E01");
    const std::string document = target.targetDescription(); // 27 characters
    EXPECT_EQ(reply("qXfer:features:read:target.xml:0,1a"), "m" + document.substr(0, 26));
    EXPECT_EQ(reply("qXfer:features:read:target.xml:0,1b"), "l" + document);
    EXPECT_EQ(reply("qXfer:features:read:target.xml:1a,1"), "l>");
    EXPECT_EQ(reply("qXfer:features:read:target.xml:1b,1"), "l");
}

TEST_F(SessionTest, PointsAreKeptForTheNextTarget) {
    EXPECT_EQ(reply("Z0,60000100,2"), "OK");
    EXPECT_EQ(reply("Z1,60000200,2"), "OK");
    EXPECT_EQ(reply("Z2,60801654,4"), "OK");
    EXPECT_EQ(reply("Z4,60801650,10"), "OK");
    EXPECT_EQ(reply("Z0,0,2"), "E01"); // the target refused
    EXPECT_EQ(reply("Z5,0,2"), "");    // not a kind we know
    EXPECT_EQ(reply("Z0,zz,2"), "E01");
    EXPECT_EQ(session.points().size(), 4u);
    EXPECT_EQ(session.breakpointAt(0x60000200), PointKind::Hardware);
    EXPECT_EQ(session.breakpointAt(0x60000100), PointKind::Software);
    EXPECT_EQ(reply("z2,60801654,4"), "OK");
    EXPECT_EQ(session.points().size(), 3u);
    EXPECT_EQ(target.calls[2], "insert 2 1619007060 4");
    EXPECT_EQ(target.calls.back(), "remove 2 1619007060");
}

TEST_F(SessionTest, ASoftwareAndAHardwareBreakpointShareOneMark) {
    EXPECT_EQ(reply("Z0,60000100,2"), "OK");
    EXPECT_EQ(reply("Z1,60000100,2"), "OK");
    EXPECT_EQ(reply("z0,60000100,2"), "OK");
    EXPECT_EQ(target.calls.back(), "insert 1 1610612992 2") << "the mark stays for Z1";
    EXPECT_EQ(reply("z1,60000100,2"), "OK");
    EXPECT_EQ(target.calls.back(), "remove 1 1610612992");
    EXPECT_TRUE(session.points().empty());
}

TEST_F(SessionTest, InsertingAPointTwiceAndRemovingItOnceRemovesIt) {
    for (const std::string p :
         {"0,60000100,2", "1,60000104,2", "2,60801654,4", "3,60801658,4", "4,60801650,10"}) {
        target.calls.clear();
        EXPECT_EQ(reply("Z" + p), "OK");
        EXPECT_EQ(reply("Z" + p), "OK") << "a repeated insert is answered as the first";
        EXPECT_EQ(reply("z" + p), "OK");
        EXPECT_EQ(target.calls.size(), 2u) << p;
        EXPECT_EQ(target.calls.back().substr(0, 6), "remove") << p;
        EXPECT_TRUE(session.points().empty()) << p;
        EXPECT_EQ(reply("z" + p), "OK") << "removing what is not there is no error";
    }
}

TEST_F(SessionTest, ResumeRequests) {
    struct Case {
        const char* packet;
        Resume resume;
        bool reply;
    };
    for (const Case& c :
         {Case{"c", Resume::Continue, false}, Case{"s", Resume::Step, false},
          Case{"C05", Resume::Continue, false}, Case{"vCont;c", Resume::Continue, false},
          Case{"vCont;s:1;c", Resume::Step, false}, Case{"vCont;s:2;c", Resume::Continue, false},
          Case{"vCont;t", Resume::Stay, true}, Case{"D", Resume::Detach, true},
          Case{"D;1", Resume::Detach, true}, Case{"k", Resume::Kill, false},
          Case{"vKill;1", Resume::Kill, true}, Case{"bs", Resume::ReverseStep, false},
          Case{"bc", Resume::ReverseContinue, false}, Case{"bx", Resume::Stay, true}}) {
        const Outcome o = session.handle(c.packet);
        EXPECT_EQ(o.resume, c.resume) << c.packet;
        EXPECT_EQ(o.reply.has_value(), c.reply) << c.packet;
    }
    session.handle("c60000101");
    EXPECT_EQ(target.regs[15], 0x60000101u);
    EXPECT_EQ(reply("vCont;x"), "E01");
    EXPECT_EQ(reply("cxyz"), "E01");
}

TEST_F(SessionTest, DocumentsComeInParts) {
    EXPECT_EQ(reply("qXfer:features:read:target.xml:0,8"), "m<target>");
    EXPECT_EQ(reply("qXfer:features:read:target.xml:8,100"), "l0123456789</target>");
    EXPECT_EQ(reply("qXfer:features:read:target.xml:200,10"), "l");
    EXPECT_EQ(reply("qXfer:features:read:other.xml:0,10"), "E00");
    EXPECT_EQ(reply("qXfer:memory-map:read::0,100"), "l<memory-map/>");
}

TEST_F(SessionTest, MonitorCommandsAndStopReplies) {
    EXPECT_EQ(reply("qRcmd," + hexEncode(std::string_view("time"))),
              hexEncode(std::string_view("said\n")));
    EXPECT_EQ(reply("qRcmd," + hexEncode(std::string_view("quiet"))), "OK");
    EXPECT_EQ(reply("qRcmd,zz"), "E01");
    EXPECT_EQ(target.calls.back(), "monitor quiet");
    EXPECT_EQ(stopWithSignal(11), "T0bthread:1;");
    EXPECT_EQ(stopWithReason(5, "watch", "60801654"), "T05watch:60801654;thread:1;");
    session.setStopReply(stopWithSignal(2));
    EXPECT_EQ(reply("?"), "T02thread:1;");
}

} // namespace
} // namespace panelsim::gdb
