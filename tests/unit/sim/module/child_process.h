// A program run by a test: its standard output on a pipe, stopped (SIGTERM) and reaped when
// the test is done with it, so that no test leaves a process behind.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/serial/fd_io.h"

extern char** environ;

namespace panelsim::testutil {

class ChildProcess {
  public:
    explicit ChildProcess(std::vector<std::string> argv) {
        int out[2] = {-1, -1};
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> args;
        for (auto& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_.reset(out[0]);
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // The next line of output without its newline; "" at the end or after the time limit.
    std::string readLine(std::chrono::seconds limit = std::chrono::seconds(20)) {
        const Deadline deadline = std::chrono::steady_clock::now() + limit;
        std::string line;
        while (true) {
            if (!waitReadable(output_.get(), deadline)) {
                return "";
            }
            char c = 0;
            if (read(output_.get(), &c, 1) != 1) {
                return line;
            }
            if (c == '\n') {
                return line;
            }
            line.push_back(c);
        }
    }

    // Everything up to the end of output (the program's exit), within the time limit.
    std::string readAll(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const Deadline deadline = std::chrono::steady_clock::now() + limit;
        std::string text;
        char buffer[512];
        while (waitReadable(output_.get(), deadline)) {
            const ssize_t n = read(output_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    // Exit status (128 + signal when killed); asks it to stop first if it still runs.
    int stop() {
        if (pid_ <= 0) {
            return status_;
        }
        kill(pid_, SIGTERM);
        return reap();
    }
    // Waits for it to end on its own.
    int wait() { return pid_ <= 0 ? status_ : reap(); }

  private:
    int reap() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    FileDescriptor output_;
};

} // namespace panelsim::testutil
