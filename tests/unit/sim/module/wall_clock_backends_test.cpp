// The pty, serial-device and TCP backends against aimodsim and an in-process module, on the
// wall clock: real bytes, time-outs, stale replies and peers that go away.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "child_process.h"
#include "sim/module/module_exchange.h"
#include "sim/module/module_server.h"
#include "sim/serial/fd_io.h"
#include "sim/serial/serial_backends.h"

namespace panelsim {
namespace {

constexpr std::uint64_t kTimeout = 500'000; // generous: sanitizer builds on a busy machine

// aimodsim as a child process; its first output line tells where it serves.
class Aimodsim : public testutil::ChildProcess {
  public:
    explicit Aimodsim(std::vector<std::string> args) : ChildProcess(withProgram(std::move(args))) {}

    // "aimodsim: pty /dev/pts/7" -> "/dev/pts/7"
    std::string where() {
        const std::string line = readLine();
        return line.substr(line.rfind(' ') + 1);
    }

  private:
    static std::vector<std::string> withProgram(std::vector<std::string> args) {
        args.insert(args.begin(), AIMODSIM_PATH);
        return args;
    }
};

// modsim, the same program under its new name, for the other module types.
class Modsim : public testutil::ChildProcess {
  public:
    explicit Modsim(std::vector<std::string> args) : ChildProcess(withProgram(std::move(args))) {}
    std::string where() {
        const std::string line = readLine();
        return line.substr(line.rfind(' ') + 1);
    }

  private:
    static std::vector<std::string> withProgram(std::vector<std::string> args) {
        args.insert(args.begin(), MODSIM_PATH);
        return args;
    }
};

std::optional<protocol::Readings> readAll(ModuleExchanger& line, std::uint8_t address, bool sum,
                                          std::uint64_t timeout = kTimeout) {
    const auto x = line.exchange(protocol::encodeReadAll(address, sum), timeout, 0);
    if (x.timedOut) {
        return std::nullopt;
    }
    EXPECT_LE(x.elapsedMicroseconds, timeout);
    return protocol::parseReadAllReply(x.reply, address, sum);
}

TEST(WallClockBackends, PtyBackendAgainstAimodsimOnItsSlave) {
    auto pty = makePtyLine();
    pty->configure(SerialSettings{});
    Aimodsim module({"--device", pty->slavePath(), "--ai", "0=1.5", "--ai", "1=-2e-3", "--ai",
                     "2=nan", "--ai", "3=inf", "--ai", "4=-inf"});
    ASSERT_EQ(module.where(), pty->slavePath());
    LineExchanger port(*pty);

    const auto r = readAll(port, 1, false);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0], 1.5f);
    EXPECT_EQ((*r)[1], -2e-3f);
    EXPECT_TRUE(std::isnan((*r)[2]));
    EXPECT_TRUE(std::isinf((*r)[3]) && (*r)[3] > 0);
    EXPECT_TRUE(std::isinf((*r)[4]) && (*r)[4] < 0);
    EXPECT_EQ((*r)[5], 0.0f);

    // Another module's address: no answer, and the line bounds the wait.
    const auto start = std::chrono::steady_clock::now();
    const auto x = port.exchange(protocol::encodeReadAll(2, false), 100'000, 0);
    EXPECT_TRUE(x.timedOut);
    EXPECT_EQ(x.elapsedMicroseconds, 100'000U);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // The module goes away: time-outs, no crash; the line stays usable.
    EXPECT_EQ(module.stop(), 0);
    EXPECT_FALSE(readAll(port, 1, false, 100'000));
    Aimodsim again({"--device", pty->slavePath(), "--ai", "7=7"});
    ASSERT_EQ(again.where(), pty->slavePath());
    const auto r2 = readAll(port, 1, false);
    ASSERT_TRUE(r2);
    EXPECT_EQ((*r2)[7], 7.0f);
}

TEST(WallClockBackends, ModsimServesEveryModuleTypeOnAPty) {
    auto pty = makePtyLine();
    pty->configure(SerialSettings{});
    LineExchanger port(*pty);
    const auto ask = [&](const std::string& frame) {
        const auto x = port.exchange(frame, kTimeout, 0);
        return x.timedOut ? std::string("(time-out)") : x.reply;
    };
    {
        Modsim dio({"--type", "dio", "--device", pty->slavePath(), "--address", "2", "--input",
                    "5=on", "--outputs", "0x80"});
        ASSERT_EQ(dio.where(), pty->slavePath());
        EXPECT_EQ(ask("02:DA\r"), "02=0080,0020\r");
        EXPECT_EQ(ask("02:DB,0,1\r"), "02=\r");
        EXPECT_EQ(ask("02:DO\r"), "02=0081\r");
        EXPECT_EQ(ask("02:AW,0,+1\r"), "02!\r"); // not an analog-output module
        EXPECT_EQ(dio.stop(), 0);
    }
    Modsim ao({"--type", "ao", "--device", pty->slavePath(), "--low", "-5", "--high", "5",
               "--output", "3=-2.5"});
    ASSERT_EQ(ao.where(), pty->slavePath());
    EXPECT_EQ(ask("01:AR,3\r"), "01=-2.5\r");
    EXPECT_EQ(ask("01:AW,0,-5\r"), "01=\r");
    EXPECT_EQ(ask("01:AW,0,+5.5\r"), "01!\r");
    EXPECT_EQ(ask("01:ER\r"), "01=03\r");

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--type", "dio", "--pty", "--ai", "0=1"},
          {"--type", "ao", "--pty", "--input", "0=on"},
          {"--type", "dio", "--pty", "--input", "8=on"},
          {"--type", "ao", "--pty", "--low", "20"},
          {"--type", "counter", "--pty"}}) {
        Modsim refused(bad);
        EXPECT_EQ(refused.wait(), 2) << bad[1] << " " << bad.back();
    }
}

TEST(WallClockBackends, AimodsimRefusesBadArgumentsWithStatusTwo) {
    const std::vector<std::vector<std::string>> bad{
        {},                            // no line to serve
        {"--pty", "--ai", "9=1"},      // no such channel
        {"--pty", "--fault", "loud"},  // no such fault
        {"--pty", "--address", "300"}, // beyond one byte
        {"--pty", "--module", "/nonexistent/plant.json"},
        {"--pty", "--duration", "nan"}, // would run for ever
        {"--pty", "--parity", "X"},     // refused by the option parser itself
        {"--pty", "--no-such-option"},
    };
    for (const auto& args : bad) {
        Aimodsim module(args);
        EXPECT_EQ(module.wait(), 2) << (args.empty() ? "(none)" : args.back());
    }
    Aimodsim cannotOpen({"--device", "/nonexistent/tty"});
    EXPECT_EQ(cannotOpen.wait(), 1); // good arguments, a device that is not there
}

TEST(WallClockBackends, AimodsimVersionAndTimesWithUnits) {
    Aimodsim version({"--version"});
    EXPECT_EQ(version.readLine(), "aimodsim 1.0");
    EXPECT_EQ(version.wait(), 0);

    // Times take units, as panelsim's do.
    const auto start = std::chrono::steady_clock::now();
    Aimodsim brief({"--pty", "--duration", "300ms", "--fault", "silence@250ms-1"});
    EXPECT_EQ(brief.readLine().rfind("aimodsim: pty ", 0), 0U);
    EXPECT_EQ(brief.wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    for (const char* bad : {"1h", "-1", "inf"}) {
        Aimodsim refused({"--pty", "--duration", bad});
        EXPECT_EQ(refused.wait(), 2) << bad;
    }
}

TEST(WallClockBackends, AimodsimRefusesHostileInputFilesWithStatusTwo) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("aimodsim_inputs_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "big.json") << R"({"channels": {"0": 1e999}})";
    std::ofstream(dir / "zero.json") << R"({"timeline": {"csv": "/dev/zero"}})";
    ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    for (const auto& file : {std::string("/dev/zero"), (dir / "fifo.json").string(),
                             (dir / "big.json").string(), (dir / "zero.json").string()}) {
        Aimodsim module({"--pty", "--module", file});
        EXPECT_EQ(module.wait(), 2) << file;
    }
    std::filesystem::remove_all(dir);
}

TEST(WallClockBackends, DeviceBackendAgainstAimodsimPty) {
    Aimodsim module({"--pty", "--checksum", "--address", "5", "--ai", "6=-273.15"});
    const std::string path = module.where();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0U) << path;
    auto device = makeDeviceLine(path);
    LineExchanger port(*device);
    SerialSettings s;
    s.baud = 19200;
    s.parity = 'E';
    device->configure(s);
    const auto r = readAll(port, 5, true);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[6], -273.15f);
    EXPECT_FALSE(readAll(port, 5, false, 100'000)); // the module wants a checksum

    s.baud = 12345;
    try {
        device->configure(s);
        ADD_FAILURE() << "baud 12345 accepted";
    } catch (const SerialError& e) {
        EXPECT_NE(std::string(e.what()).find("baud 12345 is not supported"), std::string::npos);
    }
    EXPECT_THROW(makeDeviceLine("/dev/null")->configure(SerialSettings{}), SerialError);
}

TEST(WallClockBackends, DeviceSettingsReachTheTerminal) {
    // A pty slave stands in for a serial device. Linux keeps a pty at CS8 without parity
    // enable whatever is asked, so only the other bits and the speed can be checked here.
    auto pty = makePtyLine();
    auto device = makeDeviceLine(pty->slavePath());
    struct Case {
        std::uint32_t baud;
        char parity;
        int data;
        int stop;
        speed_t speed;
        tcflag_t cflag; // expected PARODD and CSTOPB bits
    };
    for (const auto& c :
         {Case{115200, 'N', 8, 1, B115200, 0}, Case{9600, 'E', 7, 1, B9600, 0},
          Case{19200, 'O', 8, 2, B19200, PARODD | CSTOPB}, Case{300, 'N', 5, 2, B300, CSTOPB},
          Case{4000000, 'O', 8, 1, B4000000, PARODD}}) {
        SerialSettings s;
        s.baud = c.baud;
        s.parity = c.parity;
        s.dataBits = c.data;
        s.stopBits = c.stop;
        device->configure(s);
        FileDescriptor probe(open(pty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        termios tio{};
        ASSERT_EQ(tcgetattr(probe.get(), &tio), 0);
        EXPECT_EQ(tio.c_cflag & (PARODD | CSTOPB), c.cflag) << c.baud;
        EXPECT_EQ(cfgetospeed(&tio), c.speed) << c.baud;
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0U); // raw: no line editing, no echo
        EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0U);  // CR stays CR, no XON/XOFF
    }
}

TEST(WallClockBackends, TcpBackendSurvivesItsPeer) {
    Aimodsim module({"--tcp-listen", "0", "--ai", "2=42"});
    const std::string where = module.where();
    ASSERT_FALSE(where.empty());
    auto opened = openHostLine("tcp:" + where);
    LineExchanger port(*opened.line);
    const auto r = readAll(port, 1, false);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[2], 42.0f);

    module.stop();
    for (int i = 0; i < 3; ++i) { // broken connection, then refused connections
        const auto x = port.exchange(protocol::encodeReadAll(1, false), 100'000, 0);
        EXPECT_TRUE(x.timedOut);
        EXPECT_EQ(x.elapsedMicroseconds, 100'000U);
    }
}

TEST(WallClockBackends, APeerThatNeverSendsACarriageReturnCannotHoldTheRead) {
    // The peer floods the line with far more than any frame, without a terminator.
    // It starts once the request is out (what waits before it is thrown away).
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const auto panel = makeDescriptorLine(FileDescriptor(ends[0]));
    FileDescriptor peer(ends[1]);
    LineExchanger port(*panel);
    std::thread flooder([&] {
        std::string request;
        while (request.find('\r') == std::string::npos) {
            char c = 0;
            if (read(peer.get(), &c, 1) == 1) {
                request.push_back(c);
            }
        }
        const std::string flood(16 * protocol::kMaxFrame, '7');
        EXPECT_EQ(write(peer.get(), flood.data(), flood.size()),
                  static_cast<ssize_t>(flood.size()));
    });

    const auto start = std::chrono::steady_clock::now();
    const SerialExchange x = port.exchange(protocol::encodeReadAll(1, false), 5'000'000, 0);
    flooder.join();
    // Given up as soon as the reply outgrew a frame, not at the time-out, and refused.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(x.timedOut);
    EXPECT_EQ(x.reply.size(), protocol::kMaxFrame);
    EXPECT_FALSE(protocol::parseReadAllReply(x.reply, 1, false));
}

TEST(WallClockBackends, AFloodOfRequestsWhileRepliesAreLateHoldsOnlyAFewOfThem) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    FileDescriptor module(ends[0]);
    FileDescriptor panel(ends[1]);
    setNonBlocking(module.get());
    ModuleModel model([] {
        ModuleConfig c;
        c.faults.push_back({ModuleFault::Late, 0, std::nullopt});
        c.lateDelayMicroseconds = 3'600'000'000; // an hour: nothing is sent during the test
        return c;
    }());
    ModuleServer server(model, std::chrono::steady_clock::now());
    std::string flood;
    for (int i = 0; i < 100; ++i) {
        flood += protocol::encodeReadAll(1, false);
    }
    ASSERT_EQ(write(panel.get(), flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
    server.serveUntil(module.get(),
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    EXPECT_EQ(server.pendingReplies(), ModuleServer::kMaxPendingReplies);
    EXPECT_EQ(server.framesAnswered(), ModuleServer::kMaxPendingReplies);
}

// The module in this process, serving the slave side of a pty from a thread.
class InProcessModule {
  public:
    InProcessModule(ModuleModel& model, const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)),
          server_(model, std::chrono::steady_clock::now()), thread_([this] {
              while (!stop_) {
                  server_.serveUntil(fd_.get(), std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(20));
              }
          }) {}
    ~InProcessModule() {
        stop_ = true;
        thread_.join();
    }

  private:
    FileDescriptor fd_;
    ModuleServer server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(WallClockBackends, ALateReplyIsNeverTakenForTheNextOne) {
    auto pty = makePtyLine();
    // The late reply (value 1) lands 200 ms after the first request, long before the next.
    ModuleModel lateModel([] {
        ModuleConfig c;
        c.channels[0] = ConstantSource{1};
        c.faults.push_back({ModuleFault::Late, 0, std::nullopt});
        c.lateDelayMicroseconds = 200'000;
        return c;
    }());
    InProcessModule module(lateModel, pty->slavePath());
    LineExchanger port(*pty);
    const auto late = port.exchange(protocol::encodeReadAll(1, false), 100'000, 0);
    EXPECT_TRUE(late.timedOut);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    lateModel.clearFaults();
    lateModel.setChannelValue(0, 2);
    const auto r = readAll(port, 1, false);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0], 2.0f);
}

} // namespace
} // namespace panelsim
