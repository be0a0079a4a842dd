// Outputs at every kind of path: regular files are written anew (or in place, for streams),
// links are followed and kept, devices and FIFOs with a reader are written in place, and
// nothing else is ever replaced or removed, whether the write succeeds or fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim/base/file_descriptor.h"
#include "sim/base/output_file.h"

namespace panelsim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What is at a path, without following a link: its type and inode.
struct Node {
    mode_t type = 0;
    ino_t inode = 0;
    bool operator==(const Node&) const = default;
};

Node nodeAt(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return {static_cast<mode_t>(st.st_mode & S_IFMT), st.st_ino};
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const OutputError& e) {
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        return e.what();
    }
    return {};
}

class OutputFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("output-file-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path file(const std::string& name, const std::string& content) const {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Only the names the test made itself: no file was left beside an output.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // A socket file at the path, bound while the returned descriptor lives.
    FileDescriptor socketAt(const fs::path& path) const {
        FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    fs::path dir_;
};

TEST_F(OutputFiles, ARegularFileIsWrittenAnewKeepingItsModeAndOwner) {
    const fs::path old = file("shot.png", "old");
    chmod(old.c_str(), 0640);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(old.c_str(), 65534, 65534), 0);
    }
    writeOutputFile(old, "new content");
    EXPECT_EQ(contentOf(old), "new content");
    struct stat st {};
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
    }
    // A new name is created; nothing is left beside either.
    writeOutputFile(dir_ / "fresh.state", "fresh");
    EXPECT_EQ(contentOf(dir_ / "fresh.state"), "fresh");
    EXPECT_EQ(names(), (std::vector<std::string>{"fresh.state", "shot.png"}));
}

TEST_F(OutputFiles, AReadOnlyFileStaysReadOnlyAndIsRefusedToThoseWhoMayNotWriteIt) {
    const fs::path locked = file("locked.txt", "keep");
    chmod(locked.c_str(), 0444);
    if (geteuid() == 0) {
        // Root may write any file; the file stays read-only all the same.
        writeOutputFile(locked, "root wrote");
        EXPECT_EQ(contentOf(locked), "root wrote");
        struct stat st {};
        ASSERT_EQ(stat(locked.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    } else {
        EXPECT_NE(errorOf([&] { writeOutputFile(locked, "x"); }).find("Permission denied"),
                  std::string::npos);
        EXPECT_EQ(contentOf(locked), "keep");
    }
}

TEST_F(OutputFiles, ALinkIsFollowedAndKept) {
    const fs::path target = file("target.png", "old");
    fs::create_symlink("target.png", dir_ / "link.png");
    fs::create_symlink(dir_ / "link.png", dir_ / "link-to-link.png");
    fs::create_symlink("new-target.png", dir_ / "dangling.png");
    writeOutputFile(dir_ / "link-to-link.png", "through two links");
    writeOutputFile(dir_ / "dangling.png", "made at the end of the link");
    EXPECT_EQ(contentOf(target), "through two links");
    EXPECT_EQ(contentOf(dir_ / "new-target.png"), "made at the end of the link");
    for (const char* link : {"link.png", "link-to-link.png", "dangling.png"}) {
        EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
    }
    EXPECT_EQ(names().size(), 5u); // nothing left beside them

    // Streams follow links too.
    {
        OutputStream stream((dir_ / "link.png").string());
        stream.write("streamed");
    }
    EXPECT_EQ(contentOf(target), "streamed");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
}

TEST_F(OutputFiles, WhatIsNotARegularFileIsWrittenInPlaceOrRefusedAndNeverReplaced) {
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "dir");
    file("dir/inside", "kept");
    const FileDescriptor bound = socketAt(dir_ / "sock");
    const bool blockNode = mknod((dir_ / "disk").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0;
    struct Case {
        fs::path path;
        std::string says; // "" when the write succeeds
    };
    std::vector<Case> cases = {
        {"/dev/null", ""},
        {"/dev/full", "No space left on device"},
        {dir_ / "fifo", "a FIFO with no reader"},
        {dir_ / "dir", "a directory"},
        {dir_ / "sock", "a socket"},
        {"", "an empty file name"},
    };
    if (blockNode) {
        cases.push_back({dir_ / "disk", "a block device"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const Node before = nodeAt(c.path);
        auto whole = std::async(std::launch::async, [&] {
            return errorOf([&] { writeOutputFile(c.path, std::string(100'000, 'x')); });
        });
        if (whole.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "the write waits";
            const FileDescriptor reader(open(c.path.c_str(), O_RDONLY | O_NONBLOCK)); // let it go
        }
        const std::string wholeError = whole.get();
        // A stream is refused at once, or fails when its bytes go out.
        std::string streamError = errorOf([&] {
            OutputStream stream(c.path);
            stream.write(std::string(100'000, 'x'));
            stream.flush();
            if (stream.failed()) {
                throw OutputError(stream.path(), stream.error());
            }
        });
        if (c.says.empty()) {
            EXPECT_EQ(wholeError, "");
            EXPECT_EQ(streamError, "");
        } else {
            EXPECT_NE(wholeError.find(c.says), std::string::npos) << wholeError;
            EXPECT_NE(streamError.find(c.says), std::string::npos) << streamError;
            EXPECT_EQ(wholeError.rfind(c.path.string(), 0), 0u) << "names the file";
        }
        EXPECT_EQ(nodeAt(c.path), before) << "what was at the path was replaced";
    }
    EXPECT_EQ(contentOf(dir_ / "dir/inside"), "kept");
    EXPECT_EQ(names().size(), blockNode ? 4u : 3u);
}

TEST_F(OutputFiles, AFifoWithAReaderGetsEveryByte) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes(300'000, 'p'); // several times what the pipe holds
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "whole file");
        FileDescriptor reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        ASSERT_TRUE(reader.valid());
        auto read = std::async(std::launch::async, [&] {
            std::string got;
            char buffer[4096];
            for (auto until = std::chrono::steady_clock::now() + 10s;
                 got.size() < bytes.size() && std::chrono::steady_clock::now() < until;) {
                const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
                if (n > 0) {
                    got.append(buffer, static_cast<std::size_t>(n));
                } else {
                    std::this_thread::sleep_for(1ms);
                }
            }
            return got;
        });
        if (stream) {
            OutputStream out(fifo);
            out.write(bytes);
            out.flush();
            EXPECT_FALSE(out.failed()) << out.error();
        } else {
            writeOutputFile(fifo, bytes);
        }
        EXPECT_EQ(read.get().size(), bytes.size());
        EXPECT_EQ(nodeAt(fifo).type, static_cast<mode_t>(S_IFIFO));
    }
}

// A reader that opens the FIFO and then takes nothing: a write waits (bounded), and gives up
// at once when the run is interrupted.
TEST_F(OutputFiles, AStalledReaderHoldsAWriteNoLongerThanAnInterruption) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const FileDescriptor reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader.valid());
    OutputStream out(fifo);
    auto flushed = std::async(std::launch::async, [&] {
        out.write(std::string(1 << 20, 's'));
        out.flush();
        return out.error();
    });
    EXPECT_EQ(flushed.wait_for(300ms), std::future_status::timeout) << "it did not wait at all";
    abandonWaitingOutputs();
    ASSERT_EQ(flushed.wait_for(2s), std::future_status::ready);
    abandonWaitingOutputs(false);
    EXPECT_NE(flushed.get().find("interrupted"), std::string::npos);
    out.write("more"); // dropped: the stream has failed
    EXPECT_TRUE(out.failed());
}

TEST_F(OutputFiles, AFailedWriteLeavesWhatWasThere) {
    // A file size limit makes the write fail half way, as a full disk would.
    const fs::path old = file("state", "the old state");
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    const std::string error = errorOf([&] { writeOutputFile(old, std::string(100'000, 'n')); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_EQ(contentOf(old), "the old state");
    EXPECT_EQ(names(), std::vector<std::string>{"state"}) << "a partial file was left";
}

TEST_F(OutputFiles, AStreamWritesARegularFileInPlaceAsItGoes) {
    const fs::path trace = file("trace.jsonl", "from an earlier run\n");
    fs::create_hard_link(trace, dir_ / "other-name");
    const Node before = nodeAt(trace);
    {
        OutputStream out(trace);
        out.write("one\n");
        out.flush();
        EXPECT_EQ(contentOf(trace), "one\n") << "readable while the run goes on";
        out.write("two\n");
    }
    EXPECT_EQ(contentOf(trace), "one\ntwo\n");
    EXPECT_EQ(nodeAt(trace), before) << "the same file, not a new one";
    EXPECT_EQ(contentOf(dir_ / "other-name"), "one\ntwo\n");
    {
        OutputStream out(trace, OutputStream::Mode::Append);
        out.write("three\n");
    }
    EXPECT_EQ(contentOf(trace), "one\ntwo\nthree\n");
    // A missing directory is named in the refusal.
    EXPECT_NE(
        errorOf([&] { OutputStream(dir_ / "no" / "t.jsonl"); }).find("No such file or directory"),
        std::string::npos);
}

} // namespace
} // namespace panelsim
