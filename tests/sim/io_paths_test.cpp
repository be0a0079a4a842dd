// panelsim's files at paths that are not plain files: every output at a device, a FIFO, a
// directory or through a link is written there or refused with one line, and what is at the
// path stays; inputs that are not regular files are refused at once; a reader that takes
// nothing never holds a run past SIGTERM; a recording holds every input up to a kill.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sim_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using simtest::runPanelsim;

// Every option that writes a file, with the arguments that send it to a path.
struct OutputOption {
    std::string name;
    std::function<std::vector<std::string>(const std::string&)> args;
    bool stream; // written as the run goes, so opened (and refused) before it starts
};

const std::vector<OutputOption>& outputOptions() {
    static const std::vector<OutputOption> options = {
        {"--screenshot",
         [](const std::string& p) {
             return std::vector<std::string>{"--screenshot", p};
         },
         false},
        {"--shot-at",
         [](const std::string& p) {
             return std::vector<std::string>{"--shot-at", "0.2:" + p};
         },
         false},
        {"--save-state",
         [](const std::string& p) {
             return std::vector<std::string>{"--save-state", p};
         },
         false},
        {"--profile",
         [](const std::string& p) {
             return std::vector<std::string>{"--profile", p};
         },
         false},
        {"--coverage",
         [](const std::string& p) {
             return std::vector<std::string>{"--coverage", p};
         },
         false},
        {"--trace",
         [](const std::string& p) {
             return std::vector<std::string>{"--trace", p};
         },
         true},
        {"--record",
         [](const std::string& p) {
             return std::vector<std::string>{"--record", p};
         },
         true},
    };
    return options;
}

// What is at a path, without following a link.
struct Node {
    mode_t type = 0;
    ino_t inode = 0;
    bool operator==(const Node&) const = default;
};

Node nodeAt(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return {static_cast<mode_t>(st.st_mode & S_IFMT), st.st_ino};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class IoPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = simtest::imageLacks({"main"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        dir_ = simtest::scratchDirectory(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }
    // A short run of the image with the given options.
    std::vector<std::string> run(const std::vector<std::string>& extra) const {
        std::vector<std::string> args = {simtest::imagePath(), "--seconds", "0.3"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::string dir_;
};

TEST_F(IoPaths, EveryOutputGoesToADeviceOrThroughALinkAndThePathStays) {
    // All outputs at once, each through a link of its own: to /dev/null, to a file of an
    // earlier run, to /dev/full.
    std::vector<std::string> toNull;
    std::vector<std::string> toFiles;
    std::vector<std::string> toFull;
    for (const auto& option : outputOptions()) {
        const std::string stem = dir_ + "/" + option.name.substr(2);
        fs::create_symlink("/dev/null", stem + "-null");
        fs::create_symlink("/dev/full", stem + "-full");
        std::ofstream(stem + "-old") << "old";
        fs::create_symlink(stem + "-old", stem + "-file");
        for (auto [list, suffix] : {std::pair{&toNull, "-null"}, std::pair{&toFiles, "-file"},
                                    std::pair{&toFull, "-full"}}) {
            const auto args = option.args(stem + suffix);
            list->insert(list->end(), args.begin(), args.end());
        }
    }
    const auto null = runPanelsim(run(toNull), 120);
    EXPECT_EQ(null.status, 0) << null.err;
    const auto files = runPanelsim(run(toFiles), 120);
    EXPECT_EQ(files.status, 0) << files.err;
    const auto full = runPanelsim(run(toFull), 120);
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.out.find("summary:"), std::string::npos);
    // One line for each output lost, naming it.
    const auto lines = linesOf(full.err);
    EXPECT_EQ(lines.size(), outputOptions().size()) << full.err;
    for (const auto& option : outputOptions()) {
        SCOPED_TRACE(option.name);
        const std::string stem = dir_ + "/" + option.name.substr(2);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("panelsim: ") && line.find(stem + "-full") != line.npos &&
                   line.find("No space left on device") != line.npos;
        })) << full.err;
        for (const char* suffix : {"-null", "-file", "-full"}) {
            EXPECT_TRUE(fs::is_symlink(stem + suffix)) << suffix;
        }
        const std::string written = simtest::readText(stem + "-old");
        EXPECT_FALSE(written.empty() || written == "old") << "the link's file was not written";
    }
    // A file that takes no writes: the same, not a silent success.
    const auto proc =
        runPanelsim(run({"--trace", "/proc/version", "--record", "/proc/version"}), 60);
    EXPECT_EQ(proc.status, 1) << proc.err;
    EXPECT_EQ(linesOf(proc.err).size(), 2u) << proc.err;
    EXPECT_NE(proc.err.find("cannot write the trace /proc/version: "), std::string::npos);
    EXPECT_NE(proc.err.find("cannot write the recording /proc/version: "), std::string::npos);
    for (const char* device : {"/dev/null", "/dev/full"}) {
        EXPECT_EQ(nodeAt(device).type, static_cast<mode_t>(S_IFCHR)) << device;
    }
}

TEST_F(IoPaths, WhatCannotTakeAnOutputIsRefusedWithOneLineAndStaysAsItWas) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir_ + "/folder";
    fs::create_directory(folder);
    std::ofstream(folder + "/inside") << "kept";
    const std::string socketPath = dir_ + "/socket";
    const int bound = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (const auto& [target, says] :
         {std::pair{fifo, "a FIFO with no reader"}, std::pair{folder, "a directory"},
          std::pair{socketPath, "a socket"}}) {
        SCOPED_TRACE(target);
        const Node before = nodeAt(target);
        // A stream is refused before the run; the others when they are due, all in one run.
        std::vector<std::string> wholeFiles;
        for (const auto& option : outputOptions()) {
            if (!option.stream) {
                const auto args = option.args(target);
                wholeFiles.insert(wholeFiles.end(), args.begin(), args.end());
                continue;
            }
            const auto r = runPanelsim(run(option.args(target)), 60);
            EXPECT_EQ(r.status, 2) << option.name << ": " << r.err;
            EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
            EXPECT_NE(r.err.find(target + ": " + says), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "") << "nothing may run";
        }
        const auto r = runPanelsim(run(wholeFiles), 120);
        EXPECT_EQ(r.status, 1) << r.err;
        const auto lines = linesOf(r.err);
        EXPECT_EQ(lines.size(), outputOptions().size() - 2) << r.err;
        for (const auto& line : lines) {
            EXPECT_NE(line.find(target), line.npos) << line;
            EXPECT_NE(line.find(says), line.npos) << line;
        }
        EXPECT_EQ(nodeAt(target), before) << "what was at the path was replaced";
    }
    close(bound);
    EXPECT_EQ(simtest::readText(folder + "/inside"), "kept");
}

// As --module already did: a state, a recording or an image that is no regular file of a
// sensible size is refused at once, with one line and status 2.
TEST_F(IoPaths, InputsThatAreNotRegularFilesAreRefusedAtOnce) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir_ + "/huge";
    std::ofstream(huge).close();
    fs::resize_file(huge, (64ULL << 20) + 1); // sparse: no disk is used
    struct Case {
        std::vector<std::string> args;
        std::string file;
        std::string says;
    };
    std::vector<Case> cases;
    for (const char* option : {"--load-state", "--replay"}) {
        for (const auto& [file, says] :
             {std::pair<std::string, std::string>{"/dev/zero", "not a regular file"},
              {fifo, "not a regular file"},
              {dir_, "not a regular file"},
              {"/proc/self/mem", "cannot be read"},
              {huge, "larger than 64 MiB"}}) {
            cases.push_back({run({option, file}), file, says});
        }
    }
    for (const std::string& image : {std::string("/dev/zero"), fifo}) {
        cases.push_back({{image, "--seconds", "0.1"}, image, "not a regular file"});
    }
    // The flash file, read and written in place: only a regular file can be one.
    for (const auto& [file, says] :
         {std::pair<std::string, std::string>{"/dev/zero", "not a regular file"},
          {fifo, "not a regular file"},
          {dir_, "not a regular file"},
          {"/proc/self/mem", "cannot be read"},
          {huge, "not a flash file of this panel"}}) {
        cases.push_back({run({"--flash", file}), file, says});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        const auto r = runPanelsim(c.args, 60);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "nothing may run";
    }
    EXPECT_EQ(nodeAt(fifo).type, S_IFIFO);
    EXPECT_EQ(fs::file_size(huge), (64ULL << 20) + 1);
}

// A flash file through a link is the file the link leads to, made there when there is none;
// the link stays as it is.
TEST_F(IoPaths, AFlashFileThroughALinkIsTheFileItLeadsTo) {
    const std::string target = dir_ + "/panel.flash";
    const std::string link = dir_ + "/link.flash";
    fs::create_symlink(target, link);
    const Node linkNode = nodeAt(link);
    for (int pass = 0; pass < 2; ++pass) {
        const auto r = runPanelsim(run({"--flash", link}), 60);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("  flash         " + link), std::string::npos) << r.out;
        EXPECT_EQ(nodeAt(link), linkNode);
        EXPECT_EQ(nodeAt(target).type, S_IFREG);
        EXPECT_EQ(fs::file_size(target), 200704u);
    }
}

// A reader that opens a FIFO and then reads nothing: once the pipe is full, a write waits;
// SIGTERM ends the run at once all the same, with the loss said.
TEST_F(IoPaths, AReaderThatTakesNothingHoldsNoRunPastSigterm) {
    struct Case {
        std::vector<std::string> args;
        int status;       // the run's status
        std::string lost; // what the line about the lost output says
    };
    const std::string fifo = dir_ + "/fifo";
    const std::vector<Case> cases = {
        {{"--seconds", "100000", "--trace", fifo}, 130, "cannot write the trace"},
        {{"--seconds", "100000", "--record", fifo}, 130, "cannot write the recording"},
        // due at the end of a short run: the state is larger than the pipe holds
        {{"--seconds", "0.2", "--save-state", fifo}, 1, "cannot write the state file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        std::vector<std::string> args = {simtest::imagePath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const pid_t pid = simtest::startPanelsim(args, dir_ + "/out", dir_ + "/err");
        ASSERT_NE(pid, -1);
        std::this_thread::sleep_for(3s); // the pipe fills, and the write waits
        int raw = 0;
        ASSERT_EQ(waitpid(pid, &raw, WNOHANG), 0) << "the run did not wait for its reader";
        kill(pid, SIGTERM);
        const auto limit = std::chrono::steady_clock::now() + 5s;
        pid_t ended = 0;
        while ((ended = waitpid(pid, &raw, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(20ms);
        }
        if (ended == 0) {
            ADD_FAILURE() << "still running 5 s after SIGTERM";
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
        } else {
            ASSERT_TRUE(WIFEXITED(raw));
            EXPECT_EQ(WEXITSTATUS(raw), c.status);
            const std::string err = simtest::readText(dir_ + "/err");
            EXPECT_NE(err.find(c.lost), std::string::npos) << err;
            EXPECT_NE(simtest::readText(dir_ + "/out").find("summary:"), std::string::npos);
        }
        close(reader);
        EXPECT_EQ(nodeAt(fifo).type, static_cast<mode_t>(S_IFIFO));
        fs::remove(fifo);
    }
}

// Each input is on disk as soon as it is recorded: a run killed outright (no chance to
// flush) leaves a recording whose every line is whole, and which grew as the run went.
TEST_F(IoPaths, ARecordingHoldsEveryInputUpToAKill) {
    const std::string recording = dir_ + "/rec.jsonl";
    const pid_t pid = simtest::startPanelsim(
        {simtest::imagePath(), "--realtime", "--seconds", "600", "--record", recording},
        dir_ + "/out", dir_ + "/err");
    ASSERT_NE(pid, -1);
    auto exchanges = [&] {
        const std::string text = simtest::readText(recording);
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find("\"kind\":\"serial\"", at)) != text.npos; ++at) {
            ++n;
        }
        return n;
    };
    // The scans poll the module ten times a second of the wall clock.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (exchanges() < 3 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(20ms);
    }
    const std::size_t seen = exchanges();
    std::this_thread::sleep_for(1s);
    kill(pid, SIGKILL);
    int raw = 0;
    waitpid(pid, &raw, 0);
    EXPECT_GE(seen, 3u) << "the first exchanges never reached the file";
    const auto lines = linesOf(simtest::readText(recording));
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << "a line cut short: " << line;
    }
    EXPECT_GE(exchanges(), seen + 5) << "the last second's exchanges were lost";
}

} // namespace
