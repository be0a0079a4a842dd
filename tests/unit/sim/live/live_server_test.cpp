// The live view's server on an ephemeral loopback port, driven with httplib's client: what
// it serves, what it refuses, and event streams that come and go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "sim/display/frame_buffer.h"
#include "sim/live/live_server.h"
#include "sim/live/request_head.h"
#include "sim/live/screen_encoding.h"
#include "sim/module/analog_input_device.h"
#include "sim/serial/host_address.h"

namespace panelsim::live {
namespace {

using namespace std::chrono_literals;

// A running server with one published state, and a sink that notes each request it is given. The
// sink runs on the server's threads, so the list is guarded by the mutex. The server is declared
// last and therefore destroyed first, before the state, the mutex and the list that it and its
// sink refer to.
class Server : public ::testing::Test {
  protected:
    void SetUp() override {
        // Pixels are 16 bits with five bits of red at the top, so 0xFFFF is white and 0xF800 pure
        // red. One pixel that differs lets the screen test check both the colour conversion and
        // where the picture starts.
        pixels.assign(FrameBuffer::kWidth * FrameBuffer::kHeight, 0xFFFF);
        pixels[0] = 0xF800; // one red pixel at (0, 0)
        // Published once, before the server starts, so that the first answer already has a state.
        // The snapshot test counts on this being version 1 for both state and screen.
        state.publish({{"ticks", 1}}, pixels);
        // COM1 carries the analog-input module; COM3 a peer outside.
        server.offerPorts(
            {{"COM1", "module model at address 01", "ai", AnalogInputDevice().controls()},
             {"COM3", "pty /dev/pts/9", "", {}}});
        std::string error;
        // Port 0 asks the system for any free port, which lets test runs share a machine. The real
        // number is known only after the start, through port().
        ASSERT_TRUE(server.start("127.0.0.1", 0, error)) << error;
        ASSERT_GT(server.port(), 0);
    }

    // Returns a copy made under the lock, so the caller can compare it while the server's threads
    // may still add to the original.
    std::vector<ControlRequest> taken() {
        const std::lock_guard lock(mutex);
        return requests;
    }

    // The time-outs turn a server that never answers into a failed test after five seconds instead
    // of a test run that hangs.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(5, 0);
        c.set_connection_timeout(5, 0);
        return c;
    }

    LiveState state;
    std::vector<std::uint16_t> pixels;
    std::mutex mutex;
    std::vector<ControlRequest> requests;
    // Left empty, it means the request was taken. Any other text is the reason the client gets
    // back with status 409.
    std::string refusal; // what the sink answers
    LiveServer server{state, [this](const ControlRequest& r) {
                          const std::lock_guard lock(mutex);
                          requests.push_back(r);
                          return refusal;
                      }};
};

// A loopback connection spoken to byte by byte, as a slow or careless client would.
class RawClient {
  public:
    // A small receive buffer makes a client that stops reading fill the server's socket soon.
    explicit RawClient(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // The size has to be set before connecting, because TCP settles its window scaling during
        // the handshake. With 0 the system's default is kept.
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    // A copy would close the same descriptor a second time, possibly after the number had been
    // given to another socket.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    // MSG_NOSIGNAL turns a write to a connection the server has closed into a plain failure.
    // Without it SIGPIPE would end the whole test process, and several tests go on sending until
    // they notice the close. A partial write also counts as failure.
    bool send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Everything until the server closes the connection or the time passes.
    std::string readAll(std::chrono::milliseconds limit) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + limit;
        // One pass waits at most 50 ms, so the call can run over its limit by about that much. It
        // always uses up the whole time unless the server closes the connection.
        while (!closed_ && std::chrono::steady_clock::now() < end) {
            readOnce(text);
        }
        return text;
    }
    // Reads on until the text holds marker, the server closes, or the time passes; no
    // further than the read that brought the marker.
    std::string readUntil(std::string_view marker, std::chrono::milliseconds limit) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + limit;
        std::size_t from = 0; // the marker cannot start before here
        while (!closed_ && text.find(marker, from) == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            // Steps back by one byte less than the marker's length, so a marker split over two
            // reads is still found without searching the whole text again. With 10 bytes read and
            // a marker of 4, the next search starts at 7.
            from = text.size() < marker.size() ? 0 : text.size() - marker.size() + 1;
            readOnce(text);
        }
        return text;
    }
    // Turns true only when a read has met the end of the connection. A test has to call readAll or
    // readUntil first, or a close by the server goes unnoticed.
    bool closedByServer() const { return closed_; }

  private:
    // What one read brings within 50 ms, if anything.
    void readOnce(std::string& text) {
        pollfd p{fd_, POLLIN, 0};
        // A time-out and a failed poll both leave the text as it was, and the caller's loop
        // decides whether to try again.
        if (::poll(&p, 1, 50) <= 0) {
            return;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative result covers a reset. Both count as closed by
        // the server, since a server dropping unread data may cause either.
        if (n <= 0) {
            closed_ = true;
            return;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }

    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

// A page on an event stream that reads everything, on a thread of its own.
class ReadingPage {
  public:
    explicit ReadingPage(int port) : raw_(port) {
        raw_.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // From here on only this thread touches the connection. What it read is shared through
        // seen_ under the mutex, and the two flags that end the loop are checked between reads.
        reader_ = std::thread([this] {
            while (!stop_ && !raw_.closedByServer()) {
                // The read happens before the lock is taken. Holding the mutex through a wait of
                // 50 ms would keep saw() from looking at the text.
                const std::string more = raw_.readAll(50ms);
                const std::lock_guard lock(mutex_);
                seen_ += more;
            }
        });
    }
    ~ReadingPage() {
        // The flag must be set before the join, or a page whose stream stays open would never let
        // its thread end. The thread notices it after the read in progress, within roughly 100 ms.
        stop_ = true;
        reader_.join();
    }
    ReadingPage(const ReadingPage&) = delete;
    ReadingPage& operator=(const ReadingPage&) = delete;

    // Whether what the page read holds the marker within the time.
    bool saw(std::string_view marker, std::chrono::milliseconds limit) {
        // Searches everything read since the page was opened, so a marker that arrived before the
        // call counts too. The lock is released between looks to let the reader add more.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                const std::lock_guard lock(mutex_);
                if (seen_.find(marker) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

  private:
    RawClient raw_;
    std::mutex mutex_;
    std::string seen_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

constexpr std::string_view kStreamRequest = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Waits (at most five seconds) until the server holds this many streams.
bool streamsOpen(const LiveServer& server, int count) {
    // The count must match exactly, so the same helper waits for streams to open and, with 0, for
    // them to go away.
    for (int i = 0; i < 500 && server.openStreams() != count; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return server.openStreams() == count;
}

// Large states for the time given: none fits the socket of a page that does not read.
void publishFiller(LiveState& state, const std::vector<std::uint16_t>& pixels,
                   std::chrono::milliseconds during) {
    // The round number makes each state differ from the one before. At one state every 50 ms, a
    // call for 1500 ms publishes about 30 of them, some 7.5 MiB of filler in all.
    const std::string filler(256 * 1024, 'x');
    const auto end = std::chrono::steady_clock::now() + during;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        state.publish({{"filler", filler}, {"round", i}}, pixels);
        std::this_thread::sleep_for(50ms);
    }
}

// A GET whose head, the empty line included, is exactly size bytes long.
std::string headOfSize(std::size_t size) {
    // The fixed parts take 49 and 4 bytes, so a size of 100 gets 47 bytes of padding. A size below
    // 53 would wrap around in the unsigned subtraction.
    const std::string start = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'p') + end;
}

struct BadRequest {
    const char* path;
    std::string body;
    const char* contentType;
};

TEST_F(Server, MalformedControlRequestsGet400AndQueueNothing) {
    // All of these get 400, whether the fault lies in the path, the media type, the size or the
    // values. The clock requests carry no needed body, yet their media type is checked like that
    // of the others.
    const std::vector<BadRequest> bad = {
        {"/api/touch", R"({"kind":"down","x":320,"y":10})", "application/json"},
        {"/api/touch", R"({"kind":"down","x":10,"y":-1})", "application/json"},
        {"/api/touch", R"({"kind":"down","x":NaN,"y":1})", "application/json"},
        {"/api/touch", R"({"kind":"squeeze","x":1,"y":1})", "application/json"},
        {"/api/touch", R"({"kind":"down","x":1,"y":1})", "text/plain"},
        {"/api/channel", R"({"channel":9,"value":1})", "application/json"},
        {"/api/channel", R"({"channel":0,"value":NaN})", "application/json"},
        {"/api/channel", R"({"channel":0,"value":1e999})", "application/json"},
        {"/api/fault", R"({"fault":"meltdown","on":true})", "application/json"},
        {"/api/clock/rewind", "{}", "application/json"},
        // What a form on another site can send without asking first.
        {"/api/clock/pause", "a=1", "application/x-www-form-urlencoded"},
        {"/api/clock/step", "", "text/plain"},
        // Over the parser's limit, and over the limit httplib enforces itself.
        {"/api/touch", std::string(kMaxBodyBytes + 1, ' '), "application/json"},
        {"/api/channel", std::string(200'000, ' '), "application/json"},
    };
    auto c = client();
    for (const auto& b : bad) {
        const auto res = c.Post(b.path, b.body, b.contentType);
        ASSERT_TRUE(res) << b.path << " " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 400) << b.path << " " << b.body.substr(0, 60);
        // One line that says why.
        EXPECT_GT(res->body.size(), 1u);
        // The first line break must be the last byte, which makes the body exactly one line. The
        // size check before it matters: for an empty body, npos and the wrapped size() - 1 would
        // be equal and the comparison would pass.
        EXPECT_EQ(res->body.find('\n'), res->body.size() - 1) << res->body;
    }
    EXPECT_TRUE(taken().empty());
}

TEST_F(Server, ValidControlRequestsReachTheSinkInOrder) {
    auto c = client();
    EXPECT_EQ(
        c.Post("/api/touch", R"({"kind":"down","x":319,"y":239})", "application/json")->status,
        200);
    EXPECT_EQ(c.Post("/api/channel", R"({"channel":0,"value":12.7})", "application/json")->status,
              200);
    EXPECT_EQ(c.Post("/api/fault", R"({"fault":"silence","on":true})", "application/json")->status,
              200);
    // The general path names both port and control in the body. The port is given in lower case
    // and is expected to reach the sink as "COM1".
    EXPECT_EQ(
        c.Post("/api/control", R"({"port":"com1","control":"clear-faults"})", "application/json")
            ->status,
        200);
    // An empty body is enough for a clock request, but the JSON media type is still required.
    EXPECT_EQ(c.Post("/api/clock/pause", "", "application/json")->status, 200);
    const std::vector<ControlRequest> expected = {
        TouchRequest{TouchKind::Down, 319, 239},
        DeviceRequest{"COM1", "channel", {{"channel", 0}, {"value", 12.7}}},
        DeviceRequest{"COM1", "fault", {{"fault", "silence"}, {"on", true}}},
        DeviceRequest{"COM1", "clear-faults", nlohmann::json::object()}, ClockRequest::Pause};
    // The order is certain because the posts run one after another, and each answer depends on
    // what the sink returned for that request.
    EXPECT_EQ(taken(), expected);
}

TEST_F(Server, ARequestNothingCanCarryOutGetsItsReason) {
    struct Case {
        const char* path;
        const char* body;
        const char* reason;
    };
    // The fixture offers COM1 and COM3 only. COM2 nevertheless gets the same kind of reason as
    // COM3: to the client, a port that is absent and one wired elsewhere both lack the module.
    for (const auto& c :
         {Case{"/api/channel", R"({"port":"COM3","channel":0,"value":1})",
               "COM3 is not wired to the built-in module"},
          Case{"/api/channel", R"({"port":"COM2","channel":0,"value":1})",
               "COM2 is not wired to the built-in module"},
          Case{"/api/control", R"({"control":"explode"})", "COM1 has no control \"explode\""}}) {
        const auto res = client().Post(c.path, c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 409) << c.body;
        EXPECT_EQ(res->body, std::string(c.reason) + "\n");
    }
    // And so does one the sink cannot take.
    refusal = "too many requests waiting; try again";
    // This request passes every check and reaches the sink, whose text comes back unchanged apart
    // from the line break added at the end.
    const auto res =
        client().Post("/api/channel", R"({"channel":0,"value":1})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_EQ(res->body, refusal + "\n");
}

TEST_F(Server, ServesOnlyTheEmbeddedPage) {
    auto c = client();
    const auto index = c.Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_NE(index->body.find("<canvas id=\"screen\""), std::string::npos);
    EXPECT_EQ(c.Get("/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(c.Get("/style.css")->status, 200);
    // Nothing else exists, however the path is spelled.
    for (const char* path : {"/etc/passwd", "/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                             "/page/index.html", "/index.html/", "/CMakeLists.txt"}) {
        const auto res = c.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
}

TEST_F(Server, OffersTheRecordingOnlyWhenThereIsOne) {
    // The fixture's server was never offered a recording, so the path is answered like one that
    // does not exist.
    EXPECT_EQ(client().Get("/recording")->status, 404);

    // The process id keeps test processes that run side by side from writing over each other's
    // file.
    const std::string path =
        ::testing::TempDir() + "live-recording-" + std::to_string(getpid()) + ".jsonl";
    const std::string lines =
        "{\"kind\":\"recording\",\"format\":1}\n"
        "{\"kind\":\"touch\",\"t_us\":5,\"touch\":\"down\",\"x\":1,\"y\":2}\n";
    std::ofstream(path) << lines;
    LiveServer recording{state, [](const ControlRequest&) { return std::string(); }};
    recording.offerRecording(path);
    std::string error;
    ASSERT_TRUE(recording.start("127.0.0.1", 0, error)) << error;
    httplib::Client c("127.0.0.1", recording.port());
    c.set_read_timeout(5, 0);
    const auto res = c.Get("/recording");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, lines);
    // "attachment" makes a browser save the recording as a file instead of showing it.
    EXPECT_NE(res->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    recording.stop();
    std::remove(path.c_str());

    // A recording sent to a FIFO cannot be read back: said at once, never waited on.
    const std::string fifo =
        ::testing::TempDir() + "live-recording-" + std::to_string(getpid()) + ".fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening for both reading and writing succeeds on Linux without waiting for another process.
    // It also keeps a write end open, so a server that tried to read the FIFO would find neither
    // data nor an end.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK); // the run's end, still open
    LiveServer piped{state, [](const ControlRequest&) { return std::string(); }};
    piped.offerRecording(fifo);
    ASSERT_TRUE(piped.start("127.0.0.1", 0, error)) << error;
    httplib::Client p("127.0.0.1", piped.port());
    p.set_read_timeout(5, 0);
    const auto refused = p.Get("/recording");
    // Must come before the assertion and the stop: if a server thread did wait on the FIFO,
    // closing the last writer lets it finish, so the test fails with a message instead of hanging.
    close(writer); // lets a reader that waited see the end
    ASSERT_TRUE(refused) << "the request waited on the FIFO";
    EXPECT_EQ(refused->status, 409);
    EXPECT_NE(refused->body.find("not a regular file"), std::string::npos) << refused->body;
    piped.stop();
    std::remove(fifo.c_str());
}

TEST_F(Server, RefusesHostNamesThatAreNotLoopback) {
    // What a page of another site sees after pointing its own name at 127.0.0.1.
    auto c = client();
    // The connection itself comes from loopback, so the address of the client says nothing here.
    // The name in the Host header is what decides.
    const auto res = c.Get("/api/state", {{"Host", "attacker.example:8080"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    const auto post =
        c.Post("/api/clock/pause", {{"Host", "attacker.example"}}, "{}", "application/json");
    EXPECT_EQ(post->status, 403);
    EXPECT_TRUE(taken().empty());
    // The port in the Host header is not compared with the server's own: 1234 is accepted because
    // the name is a loopback one.
    EXPECT_EQ(c.Get("/api/state", {{"Host", "localhost:1234"}})->status, 200);
}

TEST_F(Server, AChangeNamesOneValidHostAndComesFromItsOwnPage) {
    const std::string port = std::to_string(server.port());
    const std::string json = "Content-Type: application/json\r\n";
    struct Case {
        std::string headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"Host: 127.0.0.1:" + port + "@evil.example\r\n" + json, 400},
        {"Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n" + json, 400},
        {"Host: evil.example\r\nHost: 127.0.0.1\r\n" + json, 400},
        {json, 400}, // no Host
        {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://evil.example\r\n" + json, 403},
        {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:1\r\n" + json, 403},
        {"Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n" + json, 403},
        {"Host: 127.0.0.1:" + port + "\r\nContent-Type: application/jsonx\r\n", 400},
        {"Host: 127.0.0.1:" + port + "\r\n" + json + json, 400},
        // The page's own requests, in the spellings a browser may use.
        {"Host: LOCALHOST:" + port + "\r\nOrigin: http://localhost:" + port +
             "\r\nContent-Type: Application/JSON; charset=UTF-8\r\n",
         200},
        {"Host: 127.0.0.1:" + port + "\r\n" + json, 200},
    };
    std::size_t accepted = 0;
    for (const Case& c : cases) {
        RawClient raw(server.port());
        // The request is written by hand because an HTTP client would supply or merge headers
        // itself, and doubled or missing ones are the point here. Content-Length is 2 for the body
        // {}.
        raw.send("POST /api/clock/pause HTTP/1.1\r\n" + c.headers +
                 "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
        const std::string answer = raw.readUntil("\r\n\r\n", 3s);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
            << testing::PrintToString(c.headers) << "\n"
            << answer;
        // Counts what the sink should hold so far: 0 through the nine refused cases, then 1 and 2.
        // A refused request that still reached the sink would show up at its own case.
        accepted += c.status == 200 ? 1 : 0;
        EXPECT_EQ(taken().size(), accepted) << testing::PrintToString(c.headers);
    }
    // Event streams are answered apart from the rest: the same Host rules hold there.
    for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
             {"Host: evil.example:" + port + "\r\n", 403},
             {"Host: 127.0.0.1\r\nHost: evil.example\r\n", 400},
             {"Host: 127.0.0.1:" + port + "@evil.example\r\n", 400},
             {"", 400}}) {
        RawClient raw(server.port());
        raw.send("GET /api/events HTTP/1.1\r\n" + host + "\r\n");
        const std::string answer = raw.readUntil("\r\n\r\n", 3s);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(status) + " "))
            << testing::PrintToString(host) << "\n"
            << answer;
    }
    // A refused request must not take up one of the limited places for streams.
    EXPECT_EQ(server.openStreams(), 0);
}

TEST_F(Server, TakesBracketedLoopbackAddressesThroughTheHostHeader) {
    struct Case {
        const char* host;
        int status;
    };
    auto c = client();
    // The status tells two things apart: [::2] is a well-formed address that is not loopback, so
    // 403, while an unbalanced bracket or a name inside brackets is no valid host at all, so 400.
    for (const Case& k : {Case{"[::1]:8080", 200}, Case{"[::1]", 200}, Case{"127.0.0.1:80", 200},
                          Case{"[::2]:8080", 403}, Case{"[::1", 400}, Case{"::1]:80", 400},
                          Case{"[attacker.example]:80", 400}}) {
        const auto res = c.Get("/api/state", {{"Host", k.host}});
        ASSERT_TRUE(res) << k.host;
        EXPECT_EQ(res->status, k.status) << k.host;
    }
}

TEST_F(Server, StateAndScreenComeFromThePublishedSnapshot) {
    auto c = client();
    const auto json = nlohmann::json::parse(c.Get("/api/state")->body);
    EXPECT_EQ(json["ticks"], 1);
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["screenVersion"], 1);

    const auto raw = c.Get("/api/screen");
    // Each 16-bit pixel is sent as four bytes: red, green, blue and alpha.
    ASSERT_EQ(raw->body.size(), pixels.size() * 4);
    EXPECT_EQ(raw->get_header_value("X-Screen-Version"), "1");
    // The explicit length is needed because the expected bytes contain NULs, where a plain C
    // string would stop. The first four are the red pixel, 0xF800 widened to FF 00 00 with full
    // alpha, and the next four a white one.
    EXPECT_EQ(raw->body.substr(0, 8), std::string("\xFF\x00\x00\xFF\xFF\xFF\xFF\xFF", 8));

    const auto png = c.Get("/screen.png");
    ASSERT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    // Compares with the encoder's own output, so this checks that the right pixels and sizes are
    // passed on and nothing is altered on the way, not the PNG format itself.
    EXPECT_EQ(png->body, encodePng(pixels, FrameBuffer::kWidth, FrameBuffer::kHeight));
}

TEST_F(Server, AStreamSendsEachNewStateAndAPageThatLeavesEndsOnlyItsStream) {
    std::atomic<int> messages{0};
    std::string first;
    std::thread watcher([&] {
        auto c = client();
        // The client calls this function for each piece of the body, and returning false makes it
        // drop the connection. The text in first is written on this thread and read by the test
        // only after the join.
        c.Get("/api/events", [&](const char* data, std::size_t length) {
            if (messages == 0) {
                first.assign(data, length);
            }
            // Two states seen: the page closes the connection mid-stream.
            return ++messages < 2;
        });
    });
    // Waits until the page has its first state before publishing the second. Published too early,
    // the second could be the one the stream begins with, and the two messages would not be the
    // two states.
    for (int i = 0; i < 200 && messages == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    state.publish({{"ticks", 2}}, pixels);
    watcher.join();
    EXPECT_EQ(messages, 2);
    EXPECT_TRUE(first.starts_with("data: {")) << first;

    // The stream's thread is given back once the server notices the page is gone.
    for (int i = 0; i < 100 && server.openStreams() > 0; ++i) {
        // Each new state gives the server something to write, and a write is one way to find out
        // that the other end has gone. The loop gives it about two seconds.
        state.publish({{"ticks", 3 + i}}, pixels);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(server.openStreams(), 0);
    EXPECT_EQ(client().Get("/api/state")->status, 200);
}

TEST_F(Server, AStreamWithNothingNewSaysSoAboutOnceASecond) {
    RawClient page(server.port());
    page.send(kStreamRequest);
    const auto start = std::chrono::steady_clock::now();
    const std::string seen = page.readUntil(": still here", 3s);
    EXPECT_NE(seen.find(": still here"), std::string::npos);
    // The limit is a little under a second to allow for timing. A line that came sooner would mean
    // the stream did not really wait for a new state.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "no state was left to wait for";
    // The first and the last occurrence being the same place means that the line was sent exactly
    // once.
    EXPECT_EQ(seen.find(": still here"), seen.rfind(": still here")) << seen;
}

TEST_F(Server, SeveralPagesWatchAtOnce) {
    constexpr int kPages = 4;
    std::atomic<int> pagesThatSawTicks5{0};
    std::vector<std::thread> pages;
    for (int p = 0; p < kPages; ++p) {
        pages.emplace_back([&] {
            auto c = client();
            c.Get("/api/events", [&](const char* data, std::size_t length) {
                if (std::string_view(data, length).find("\"ticks\":5") != std::string_view::npos) {
                    // The page leaves right after counting, so it cannot count twice, and the
                    // total equals the number of pages that got the state.
                    ++pagesThatSawTicks5;
                    return false;
                }
                return true;
            });
        });
    }
    // All four streams are open before the state is published, so it has to reach several waiting
    // pages rather than pages that find it on arrival.
    for (int i = 0; i < 200 && server.openStreams() < kPages; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    state.publish({{"ticks", 5}}, pixels);
    for (auto& t : pages) {
        t.join();
    }
    EXPECT_EQ(pagesThatSawTicks5, kPages);
}

TEST_F(Server, StoppingEndsOpenStreams) {
    std::thread watcher([&] {
        auto c = client();
        // This page never leaves by its own choice, so the stream can end only from the server's
        // side.
        c.Get("/api/events", [](const char*, std::size_t) { return true; });
    });
    for (int i = 0; i < 200 && server.openStreams() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const auto before = std::chrono::steady_clock::now();
    // The time measured covers both the stop and the end of the client's request: stop() must
    // return with a stream open, and the client must see its connection end.
    server.stop();
    watcher.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(Server, MalformedHeadsGet400AndQueueNothing) {
    const std::string body = R"({"kind":"down","x":1,"y":2})";
    // The length fits the body: {"kind":"down","x":1,"y":2} is 27 bytes. The heads built on this
    // are therefore refused for what is added to them, not for a wrong length.
    const std::string post = "POST /api/touch HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nContent-Length: 27\r\n";
    std::string manyHeaders;
    // 20,000 lines of five bytes add 100,000 bytes to the head, each line valid by itself.
    for (int i = 0; i < 20'000; ++i) {
        manyHeaders += "a:b\r\n";
    }
    using namespace std::string_literals;
    // In turn: a line without a colon, a NUL inside a value, too many headers, a body length given
    // in two ways at once, and lines ended by a bare line feed. The s suffix keeps the NUL in the
    // string.
    for (const std::string& head : {post + "X-Note no colon here\r\n", post + "X-Note: a\0b\r\n"s,
                                    post + manyHeaders, post + "Transfer-Encoding: chunked\r\n",
                                    "POST /api/touch HTTP/1.1\nHost: 127.0.0.1\n"s}) {
        RawClient raw(server.port());
        ASSERT_TRUE(raw.connected());
        raw.send(head + "\r\n" + body);
        const std::string answer = raw.readAll(3s);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer.substr(0, 200);
        // The connection has to end as well. After a head that could not be read, the bytes that
        // follow must not be taken for a new request.
        EXPECT_TRUE(raw.closedByServer());
    }
    EXPECT_TRUE(taken().empty());
    // The same request, well formed, is taken; a second one on the same connection too.
    RawClient raw(server.port());
    // Both requests go out in one write, so the second is already waiting when the first is
    // handled. Its "Connection: close" lets readAll return early instead of running out its time.
    raw.send(post + "\r\n" + body + post + "Connection: close\r\n\r\n" + body);
    const std::string answers = raw.readAll(3s);
    EXPECT_TRUE(answers.starts_with("HTTP/1.1 200 ")) << answers;
    // Starting at 10 skips the status line at the very beginning, so a match here is a second
    // answer.
    EXPECT_NE(answers.find("HTTP/1.1 200 ", 10), std::string::npos) << answers;
    EXPECT_EQ(taken().size(), 2u);
}

TEST_F(Server, AHeadOfExactlyTheLimitIsServedAndOneByteMoreIsRefused) {
    // The limit is inclusive, and the empty line that ends the head counts toward it. Whoever
    // changes the comparison in the server has to keep both sides of this pair.
    for (const auto& [size, status] : {std::pair{kMaxHeadBytes, std::string("200")},
                                       std::pair{kMaxHeadBytes + 1, std::string("400")}}) {
        RawClient raw(server.port());
        raw.send(headOfSize(size));
        const std::string answer = raw.readUntil("\r\n\r\n", 3s);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + status + " ")) << size << "\n" << answer;
    }
}

TEST_F(Server, ClientsThatTrickleTheirRequestsDoNotLockThePageOut) {
    // Twice as many as the server has threads; each sends one byte of its head now and then.
    constexpr int kSlow = 2 * (LiveServer::kMaxStreams + 16);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(slow.back()->connected());
        // With more letters following and never a line end, the request line grows but the head is
        // never complete. Each of these connections stays in the state of waiting for its request.
        slow.back()->send("G");
    }
    std::atomic<bool> trickling{true};
    // Until the join, only this thread uses the connections in slow. The main thread works with
    // its own client meanwhile.
    std::thread trickle([&] {
        while (trickling) {
            for (auto& s : slow) {
                s->send("E");
            }
            std::this_thread::sleep_for(300ms);
        }
    });
    // Answered while they trickle, well within the client's time-out.
    auto c = client();
    c.set_read_timeout(3, 0);
    for (int i = 0; i < 3; ++i) {
        const auto res = c.Get("/api/state");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
    }
    trickling = false;
    trickle.join();
}

TEST(ServerLimits, PastTheWaitingLimitTheOldestConnectionIsClosed) {
    LiveState state;
    LiveServer::Limits limits;
    limits.maxWaiting = 4;
    LiveServer server(
        state, [](const ControlRequest&) { return std::string{}; }, limits);
    std::string error;
    ASSERT_TRUE(server.start("127.0.0.1", 0, error)) << error;
    std::vector<std::unique_ptr<RawClient>> idle;
    // Opens one more idle connection and then pauses. Without the pause the server could accept
    // two in another order, and which one is the oldest would be open.
    const auto connect = [&] {
        idle.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(idle.back()->connected());
        std::this_thread::sleep_for(50ms); // in the order they came
    };
    for (int i = 0; i < 4; ++i) {
        connect();
    }
    // Exactly at the limit: every one stays.
    for (auto& c : idle) {
        // Reading is what reveals a close, so each connection is read for a moment before it is
        // asked. No request was sent, so no data is expected.
        c->readAll(100ms);
        EXPECT_FALSE(c->closedByServer());
    }
    // The fifth connection is one more than the four allowed. It must be let in, at the cost of
    // the first one in the list.
    connect();
    idle.front()->readAll(2s);
    EXPECT_TRUE(idle.front()->closedByServer()) << "the oldest stayed";
    for (std::size_t i = 1; i < idle.size(); ++i) {
        idle[i]->readAll(100ms);
        EXPECT_FALSE(idle[i]->closedByServer()) << "connection " << i << " was closed";
    }
    // The newest is served.
    idle.back()->send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(idle.back()->readUntil("\r\n\r\n", 3s).starts_with("HTTP/1.1 200 "));
}

TEST(ServerLimits, AConnectionServesItsNumberOfRequestsAndThenCloses) {
    LiveState state;
    state.publish({{"ticks", 1}}, {});
    LiveServer::Limits limits;
    limits.requestsPerConnection = 3;
    LiveServer server(
        state, [](const ControlRequest&) { return std::string{}; }, limits);
    std::string error;
    ASSERT_TRUE(server.start("127.0.0.1", 0, error)) << error;
    const std::string get = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto answers = [](const std::string& text) {
        std::size_t n = 0;
        // Counts complete status lines in the text. The state's JSON does not contain this marker,
        // so every match is one answer.
        for (auto at = text.find("HTTP/1.1 200 "); at != std::string::npos;
             at = text.find("HTTP/1.1 200 ", at + 1)) {
            ++n;
        }
        return n;
    };
    RawClient under(server.port());
    // Two of the three allowed requests: both are answered and the connection is still open a
    // second later.
    under.send(get + get);
    EXPECT_EQ(answers(under.readAll(1s)), 2u);
    EXPECT_FALSE(under.closedByServer());
    RawClient over(server.port());
    // Four requests are sent at once with three allowed. The fourth gets no answer, because the
    // connection closes after the third.
    over.send(get + get + get + get);
    EXPECT_EQ(answers(over.readAll(2s)), 3u);
    EXPECT_TRUE(over.closedByServer());
}

// A server that offers a recording far larger than what the kernel buffers for a connection,
// so that a client that reads none of it leaves the answer waiting in the server.
class LargeAnswers : public ::testing::Test {
  protected:
    static constexpr std::size_t kSize = std::size_t{16} << 20;
    static constexpr std::string_view kOk = "HTTP/1.1 200 ";

    // The file is one long line, so the letter r directly before a line feed occurs only at its
    // end. In the answer's head a carriage return always stands between, which makes "r\n" a
    // reliable sign that the whole recording has arrived.
    void SetUp() override { std::ofstream(path) << std::string(kSize - 1, 'r') << '\n'; }
    // The server may still be sending, so it is stopped before its file goes away. The pointer is
    // empty if a test failed before calling start.
    void TearDown() override {
        if (server) {
            server->stop();
        }
        std::remove(path.c_str());
    }
    // Not part of SetUp because each test brings its own limits. The assertion inside only leaves
    // this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    void start(const LiveServer::Limits& limits) {
        state.publish({{"ticks", 1}}, {});
        server = std::make_unique<LiveServer>(
            state, [](const ControlRequest&) { return std::string{}; }, limits);
        server->offerRecording(path);
        std::string error;
        ASSERT_TRUE(server->start("127.0.0.1", 0, error)) << error;
    }
    std::unique_ptr<RawClient> askAndReadNothing() {
        // The small receive buffer leaves most of the 16 MiB on the server's side. The caller must
        // keep the returned client, as destroying it closes the connection and ends the wait.
        auto client = std::make_unique<RawClient>(server->port(), 4096);
        client->send("GET /recording HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return client;
    }

    const std::string path =
        ::testing::TempDir() + "live-large-recording-" + std::to_string(getpid()) + ".jsonl";
    LiveState state;
    std::unique_ptr<LiveServer> server;
};

TEST_F(LargeAnswers, ClientsThatDoNotReadThemHoldNoWorker) {
    LiveServer::Limits limits;
    // Two workers against four answers that nobody reads. If a waiting answer kept its worker,
    // none would be left for the state requests below.
    limits.workers = 2;
    // Long enough that the deadline cannot end the waiting answers during the test and free a
    // worker that way.
    limits.writeDeadline = 60s;
    ASSERT_NO_FATAL_FAILURE(start(limits));
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(askAndReadNothing());
    }
    // Every answer made (its first bytes are here); none taken further.
    for (auto& client : idle) {
        ASSERT_TRUE(client->readUntil(kOk, 30s).starts_with(kOk));
    }
    httplib::Client c("127.0.0.1", server->port());
    c.set_read_timeout(10, 0); // well within the answers' write deadline
    for (int i = 0; i < 3; ++i) {
        const auto res = c.Get("/api/state");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
    }
}

TEST_F(LargeAnswers, OneNotTakenIsDroppedAtTheWriteDeadline) {
    LiveServer::Limits limits;
    limits.writeDeadline = 300ms;
    ASSERT_NO_FATAL_FAILURE(start(limits));
    const auto slow = askAndReadNothing();
    // The deadline runs from when the answer is made, which the first bytes show.
    std::string got = slow->readUntil(kOk, 30s);
    // Five times the write deadline passes without a read. What arrives afterwards is only what
    // the kernel had already buffered, followed by the close.
    std::this_thread::sleep_for(1500ms);
    got += slow->readAll(5s);
    EXPECT_TRUE(slow->closedByServer());
    EXPECT_TRUE(got.starts_with(kOk)) << got.substr(0, 100);
    // A short answer is the proof that it was cut: everything received, head included, is less
    // than the recording alone.
    EXPECT_LT(got.size(), kSize);
}

TEST_F(LargeAnswers, PastTheirBudgetTheOldestIsDroppedAndTheNewestWrittenWhole) {
    LiveServer::Limits limits;
    // Room for one recording, so two such answers cannot both be held. The newest has to be kept
    // even when it fills the budget by itself.
    limits.maxAnswerBytes = kSize;
    limits.writeDeadline = 60s; // a loaded machine may take a while over 16 MiB
    ASSERT_NO_FATAL_FAILURE(start(limits));
    // An answer's age is from when it was made: the older one is being written (its first
    // bytes are here) before the newer one is asked for.
    const auto older = askAndReadNothing();
    std::string fromOlder = older->readUntil(kOk, 30s);
    ASSERT_TRUE(fromOlder.starts_with(kOk)) << fromOlder.substr(0, 100);
    const auto newer = askAndReadNothing();
    // Reads up to the recording's final bytes. The size check that follows holds because the head
    // comes on top of the full 16 MiB.
    const std::string whole = newer->readUntil("r\n", 60s);
    EXPECT_TRUE(whole.starts_with(kOk)) << whole.substr(0, 100);
    EXPECT_GT(whole.size(), kSize);
    fromOlder += older->readAll(30s);
    EXPECT_TRUE(older->closedByServer());
    EXPECT_LT(fromOlder.size(), kSize);
}

TEST(ServerLimits, AClientThatNeverFinishesItsRequestIsCutOffAtTheDeadline) {
    LiveState state;
    LiveServer::Limits limits;
    limits.requestDeadline = 500ms;
    LiveServer server(
        state, [](const ControlRequest&) { return std::string{}; }, limits);
    std::string error;
    ASSERT_TRUE(server.start("127.0.0.1", 0, error)) << error;
    RawClient slow(server.port());
    RawClient silent(server.port());
    slow.send("GET /api/state HTTP/1.1\r\n");
    const auto before = std::chrono::steady_clock::now();
    std::string answer;
    // One more byte goes out about every 200 ms, so the client is never idle for the 500 ms of the
    // deadline. It is cut off all the same, which shows that the time runs for the whole request
    // and is not renewed by new bytes.
    while (!slow.closedByServer() && std::chrono::steady_clock::now() - before < 4s) {
        slow.send("X");
        answer += slow.readAll(200ms);
    }
    EXPECT_TRUE(slow.closedByServer());
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
    // This client has sent nothing at all. The deadline holds for it too, and here only the close
    // is checked, not an answer.
    silent.readAll(2s);
    EXPECT_TRUE(silent.closedByServer());
}

// Pages that open an event stream and read nothing, as many as the parameter says.
class PagesThatReadNothing : public Server, public ::testing::WithParamInterface<int> {};

TEST_P(PagesThatReadNothing, KeepNoNewPageFromItsEvents) {
    std::vector<std::unique_ptr<RawClient>> stuck;
    for (int i = 0; i < GetParam(); ++i) {
        stuck.push_back(std::make_unique<RawClient>(server.port(), 4096));
        ASSERT_TRUE(stuck.back()->connected());
        stuck.back()->send(kStreamRequest);
    }
    // All the streams must be counted before the large states begin, so that every one of them
    // falls behind.
    ASSERT_TRUE(streamsOpen(server, GetParam()));
    publishFiller(state, pixels, 1500ms);
    // Page after page comes and gets the newest state at once.
    for (int page = 0; page < 3; ++page) {
        const std::string marker = "\"newest\":" + std::to_string(page);
        state.publish({{"newest", page}}, pixels);
        // When the parameter is kMaxStreams every place is taken, so a new page gets in only if a
        // stuck one gives way. The three pages come one after another, each with its own marker,
        // so an older state cannot pass for the newest.
        RawClient fresh(server.port());
        fresh.send(kStreamRequest);
        const std::string seen = fresh.readUntil(marker, 3s);
        EXPECT_TRUE(seen.starts_with("HTTP/1.1 200 ")) << seen.substr(0, 200);
        EXPECT_NE(seen.find(marker), std::string::npos) << "page " << page;
    }
    EXPECT_LE(server.openStreams(), LiveServer::kMaxStreams);
}

INSTANTIATE_TEST_SUITE_P(Streams, PagesThatReadNothing,
                         ::testing::Values(16, LiveServer::kMaxStreams));

TEST(StreamLimits, PagesThatKeepUpAreNeverPushedOutAndAStuckOneGivesWay) {
    LiveState state;
    const std::vector<std::uint16_t> pixels(FrameBuffer::kWidth * FrameBuffer::kHeight, 0);
    state.publish({{"ticks", 0}}, pixels);
    LiveServer::Limits limits;
    // Two places, one for a page that reads on and one for a page that will stop. The half second
    // is how long a stream must have been stuck before it may be replaced.
    limits.maxStreams = 2;
    limits.streamYieldAfter = 500ms;
    LiveServer server(
        state, [](const ControlRequest&) { return std::string{}; }, limits);
    std::string error;
    ASSERT_TRUE(server.start("127.0.0.1", 0, error)) << error;

    ReadingPage reading(server.port());
    auto stuck = std::make_unique<RawClient>(server.port(), 4096);
    stuck->send(kStreamRequest);
    ASSERT_TRUE(streamsOpen(server, 2));
    // The page reads its first state and nothing after it. At this point it is not behind, so the
    // third page below must not take its place.
    ASSERT_NE(stuck->readUntil("\"ticks\":0", 3s).find("\"ticks\":0"), std::string::npos);
    // Both keep up: one more page is refused, and neither of them goes.
    {
        RawClient third(server.port());
        third.send(kStreamRequest);
        EXPECT_TRUE(third.readUntil("\r\n\r\n", 3s).starts_with("HTTP/1.1 503 "));
    }
    EXPECT_EQ(server.openStreams(), 2);

    // One stops reading; once stuck past the limit it gives its place to the next page.
    publishFiller(state, pixels, 1000ms);
    state.publish({{"ticks", 1}}, pixels);
    RawClient next(server.port());
    next.send(kStreamRequest);
    EXPECT_NE(next.readUntil("\"ticks\":1", 3s).find("\"ticks\":1"), std::string::npos);
    EXPECT_TRUE(reading.saw("\"ticks\":1", 3s));
    // What the kernel still holds for this page has to be read before the close behind it can be
    // seen.
    stuck->readAll(3s);
    EXPECT_TRUE(stuck->closedByServer());
    // The page that kept reading and the newcomer hold the two places; the stuck one is no longer
    // counted.
    EXPECT_EQ(server.openStreams(), 2);
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    // Compares the fields one by one rather than the raw bytes, since the structure also has
    // padding that carries no address.
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The server's end of a loopback client's connection (the server runs in this process), or
// -1: the socket whose own address is the client's peer and whose peer is the client.
int serverEndOf(int client) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length);
    length = sizeof peer;
    ::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &length);
    // On Linux this directory lists the process's open descriptors under their numbers. Entries
    // that are no sockets, or not connected, fail one of the two calls below and are passed over.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in own{};
        sockaddr_in other{};
        socklen_t a = sizeof own;
        socklen_t b = sizeof other;
        if (fd != client && ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &a) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&other), &b) == 0 &&
            sameAddress(own, peer) && sameAddress(other, local)) {
            return fd;
        }
    }
    return -1;
}

// A stream whose page stops reading: the server's socket fills and its writes wait.
class StalledStream : public ::testing::Test {
  protected:
    // The three times are far apart, so how long something took shows which limit applied. The
    // function is static because the server member is built from it while the fixture is still
    // being constructed.
    static LiveServer::Limits limits() {
        LiveServer::Limits l;
        l.writeDeadline = 200ms;
        l.streamWriteDeadline = 20s;
        l.lastStateGrace = 1500ms;
        return l;
    }

    void SetUp() override {
        state.publish({{"ticks", 0}}, pixels);
        std::string error;
        ASSERT_TRUE(server.start("127.0.0.1", 0, error)) << error;
        page = std::make_unique<RawClient>(server.port(), 4096);
        ASSERT_TRUE(page->connected());
        page->send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The page takes the first state and then stops reading. Each test starts from a stream
        // known to work, and every later state piles up behind it.
        ASSERT_NE(page->readUntil("\"ticks\":0", 5s).find("\"ticks\":0"), std::string::npos);
    }

    // Large states published, none of which the stalled page reads, for at least the given
    // time and until the server's socket is full: its unsent bytes stop growing.
    void publishUntilTheServerWaits(std::chrono::milliseconds atLeast) {
        const int serverEnd = serverEndOf(page->fd());
        ASSERT_GE(serverEnd, 0);
        const std::string filler(256 * 1024, 'x');
        const auto start = std::chrono::steady_clock::now();
        auto grew = start;
        int most = 0;
        for (int i = 1;; ++i) {
            state.publish({{"ticks", i}, {"filler", filler}}, pixels);
            std::this_thread::sleep_for(10ms);
            const auto now = std::chrono::steady_clock::now();
            int unsent = 0;
            // SIOCOUTQ tells how many bytes sit in the socket's send queue. Looking at the
            // server's end shows that it is really held up, which a fixed sleep could not.
            ASSERT_EQ(::ioctl(serverEnd, SIOCOUTQ, &unsent), 0);
            if (unsent > most) {
                most = unsent;
                grew = now;
            }
            // Three conditions must hold: something is queued, the caller's minimum time has
            // passed, and the queue has not reached a new high for 300 ms. The last one is taken
            // to mean that the socket is full.
            if (most > 0 && now - start >= atLeast && now - grew >= 300ms) {
                return;
            }
            ASSERT_LT(now - start, 20s) << "the server's socket never filled";
        }
    }

    LiveState state;
    std::vector<std::uint16_t> pixels =
        std::vector<std::uint16_t>(FrameBuffer::kWidth * FrameBuffer::kHeight, 0);
    LiveServer server{state, [](const ControlRequest&) { return std::string{}; }, limits()};
    std::unique_ptr<RawClient> page;
};

TEST_F(StalledStream, APageThatReadsOnAfterAStallStillGetsTheNewestState) {
    // Far longer than an ordinary answer may wait.
    ASSERT_NO_FATAL_FAILURE(publishUntilTheServerWaits(1500ms));
    // The number is far above any the loop can have published, since 20 seconds at 10 ms a round
    // make at most about 2000. Finding it means the newest state arrived; the ones before it may
    // have been skipped.
    state.publish({{"ticks", 424242}}, pixels);
    const std::string seen = page->readUntil("\"ticks\":424242", 10s);
    EXPECT_NE(seen.find("\"ticks\":424242"), std::string::npos);
    // The stall lasted at least 1500 ms, well past the 200 ms for ordinary answers. The stream
    // survives because its own deadline of 20 seconds applies.
    EXPECT_FALSE(page->closedByServer());
    EXPECT_EQ(server.openStreams(), 1);
}

TEST(StreamLimits, APageThatTakesNothingForTheStreamDeadlineIsClosed) {
    LiveState state;
    const std::vector<std::uint16_t> pixels(FrameBuffer::kWidth * FrameBuffer::kHeight, 0);
    state.publish({{"ticks", 0}}, pixels);
    LiveServer::Limits limits;
    limits.streamWriteDeadline = 500ms;
    LiveServer server(
        state, [](const ControlRequest&) { return std::string{}; }, limits);
    std::string error;
    ASSERT_TRUE(server.start("127.0.0.1", 0, error)) << error;
    RawClient page(server.port(), 4096);
    page.send(kStreamRequest);
    ASSERT_TRUE(streamsOpen(server, 1));
    // Three times the stream deadline of 500 ms, with new states the whole time that the page does
    // not read.
    publishFiller(state, pixels, 1500ms);
    EXPECT_TRUE(streamsOpen(server, 0)) << "the stuck stream was kept";
}

TEST_F(StalledStream, TheLastStateReachesAPageThatIsBehindWhenTheServerStops) {
    ASSERT_NO_FATAL_FAILURE(publishUntilTheServerWaits(500ms));
    state.publish({{"ticks", 424242}, {"ended", true}}, pixels);
    // The stop waits for pages that are behind, so it runs on its own thread while this one reads.
    // Called here directly, it would wait out the grace with nobody reading.
    std::thread stopper([&] { server.stop(); });
    // Well inside the grace of 1500 ms, so the page begins to read while the server is still
    // willing to wait for it.
    std::this_thread::sleep_for(400ms); // the page is still behind when the stop begins
    const std::string seen = page->readUntil("\"ended\":true", 10s);
    stopper.join();
    EXPECT_NE(seen.find("\"ended\":true"), std::string::npos);
}

TEST_F(StalledStream, APageThatNeverReadsHoldsTheStopOnlyForTheGrace) {
    ASSERT_NO_FATAL_FAILURE(publishUntilTheServerWaits(500ms));
    const auto before = std::chrono::steady_clock::now();
    server.stop();
    const auto took = std::chrono::steady_clock::now() - before;
    // It waited out the grace (1.5 s), not the stream's patience (20 s).
    EXPECT_GE(took, 1s);
    // The wide upper limit allows for a slow machine and still lies clearly below the 20 seconds
    // of the stream's own deadline.
    EXPECT_LT(took, 10s);
}

TEST(ServerStart, AnAddressInUseIsReportedNotThrown) {
    LiveState state;
    const auto sink = [](const ControlRequest&) { return std::string{}; };
    LiveServer first(state, sink);
    std::string error;
    ASSERT_TRUE(first.start("127.0.0.1", 0, error)) << error;
    LiveState other;
    LiveServer second(other, sink);
    // The first server still holds the port, so listening fails. The failure must come back as
    // false with a reason in error, and the second server is then destroyed without ever having
    // run.
    EXPECT_FALSE(second.start("127.0.0.1", first.port(), error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
}

TEST(Loopback, OnlyTheMachineItselfCounts) {
    for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "LOCALHOST", "LocalHost", "::1",
                             "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    }
    for (const char* host : {"0.0.0.0", "10.0.0.1", "128.0.0.1", "localhost.evil", "", "127.0.0",
                             "::2", "::", "::ffff:10.0.0.1", "localhos"}) {
        EXPECT_FALSE(isLoopbackHost(host)) << host;
    }
}

} // namespace
} // namespace panelsim::live
