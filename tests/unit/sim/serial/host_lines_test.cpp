// Opening the host's lines as a user names them: a TCP peer that is not there yet, and a
// pseudo-terminal under a stable link name.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/serial/fd_io.h"
#include "sim/serial/serial_backends.h"
#include "tests/unit/sim/serial/numbering_peer.h"

namespace panelsim {
namespace {

// A loopback port with nothing listening on it (bound, then closed).
std::uint16_t deadPort() {
    FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length), 0);
    return ntohs(a.sin_port);
}

// Sends a request and waits up to 100 ms for a line back, as a panel would.
ReceiveResult ask(SerialLine& line, std::string_view request) {
    const SendResult sent = line.send(request, 0, 100'000);
    if (sent.closed) {
        return {{}, {}, sent.doneMicroseconds, false, true};
    }
    ReceiveRequest r;
    r.nowMicroseconds = sent.doneMicroseconds;
    r.timeoutMicroseconds = 100'000;
    r.maxBytes = 200;
    r.terminator = '\r';
    return line.receive(r);
}

TEST(TcpLine, ARefusedConnectionIsToldOnceAndTriedAgainQuietly) {
    const std::uint16_t port = deadPort();
    std::vector<std::string> notices;
    auto opened = openHostLine("tcp:127.0.0.1:" + std::to_string(port),
                               [&](const std::string& text) { notices.push_back(text); });
    for (int i = 0; i < 3; ++i) {
        const SendResult x = opened.line->send("01:RD\r", 0, 100'000);
        EXPECT_TRUE(x.closed);
        EXPECT_EQ(x.doneMicroseconds, 100'000U); // the panel waited out its time-out
    }
    EXPECT_EQ(opened.line->connections(), 0U);
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0], "tcp 127.0.0.1:" + std::to_string(port) +
                              ": connection refused; trying again at each request");

    // The peer comes: the line connects at the next request and is heard.
    auto listener = std::make_optional<testutil::Listener>(port);
    ASSERT_EQ(listener->port(), port);
    ask(*opened.line, "01:RD\r"); // connects (no answer)
    FileDescriptor peer = listener->accept();
    ASSERT_TRUE(peer.valid());
    EXPECT_EQ(notices.size(), 1U);
    EXPECT_EQ(opened.line->connections(), 1U);

    // It goes away again: told once more, for the new outage.
    peer.reset();
    listener.reset();
    for (int i = 0; i < 3; ++i) {
        ask(*opened.line, "01:RD\r");
    }
    EXPECT_EQ(notices.size(), 2U);
}

// Requests go out while nobody has the pty open; they must not wait there for a peer that
// opens it late, which would answer them one by one, each answer taken for a later request's.
TEST(PtyLine, APeerThatOpensLateReadsNoStaleRequest) {
    const auto pty = makePtyLine();
    EXPECT_TRUE(ask(*pty, "01:RD;31\r").bytes.empty());
    EXPECT_TRUE(ask(*pty, "01:RD;32\r").bytes.empty());
    FileDescriptor peer(open(pty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(peer.valid());
    std::string waiting;
    char buffer[256];
    for (ssize_t n; (n = read(peer.get(), buffer, sizeof buffer)) > 0;) {
        waiting.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(waiting, "01:RD;32\r") << "only the newest request, which is still owed";
}

class PtyLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("pty_link_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(PtyLinkTest, TheLinkPointsToThePtyWhileTheLineLives) {
    const auto link = dir_ / "com1";
    {
        const OpenedLine opened = openHostLine("pty:" + link.string());
        const auto& pty = dynamic_cast<PtyLine&>(*opened.line);
        EXPECT_EQ(std::filesystem::read_symlink(link), pty.slavePath());
        EXPECT_EQ(opened.description, "pty " + pty.slavePath() + " (link " + link.string() + ")");
        // A program opens the link like the pty itself and talks to the panel.
        FileDescriptor other(open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        ASSERT_TRUE(other.valid());
        ASSERT_EQ(write(other.get(), "X\r", 2), 2);
        EXPECT_EQ(ask(*opened.line, "01:RD\r").bytes, "X\r");
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST_F(PtyLinkTest, OnlyAStaleLinkOfAnEarlierRunIsReplaced) {
    // Left behind by a run that was killed: into /dev/pts, to a pty that is gone.
    const auto stale = dir_ / "stale";
    std::filesystem::create_symlink("/dev/pts/999999", stale);
    {
        const OpenedLine opened = openHostLine("pty:" + stale.string());
        EXPECT_EQ(std::filesystem::read_symlink(stale),
                  dynamic_cast<PtyLine&>(*opened.line).slavePath());
    }

    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const auto text = [](const std::filesystem::path& p) { std::ofstream(p) << "keep me"; };
    const auto folder = [](const std::filesystem::path& p) {
        std::filesystem::create_directory(p);
    };
    const auto elsewhere = [](const std::filesystem::path& p) {
        std::filesystem::create_symlink("/etc/hostname", p);
    };
    // Into /dev/pts, to a pty that exists: another run may be using it.
    const auto other = makePtyLine();
    const auto livePty = [&](const std::filesystem::path& p) {
        std::filesystem::create_symlink(other->slavePath(), p);
    };
    for (const auto& c : {Case{"a file", text}, Case{"a folder", folder},
                          Case{"a link elsewhere", elsewhere}, Case{"a live link", livePty}}) {
        const auto path = dir_ / c.name;
        c.make(path);
        const auto before = std::filesystem::symlink_status(path).type();
        try {
            openHostLine("pty:" + path.string());
            ADD_FAILURE() << c.name << " replaced";
        } catch (const SerialError& e) {
            EXPECT_NE(std::string(e.what()).find("not replacing it"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before) << c.name;
    }
    EXPECT_THROW(openHostLine("pty:"), SerialError);
    EXPECT_THROW(openHostLine("pty:/nonexistent/dir/link"), SerialError);
}

} // namespace
} // namespace panelsim
