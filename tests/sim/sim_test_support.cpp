#include "sim_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "sim/board/elf_image.h"

extern char** environ;

namespace simtest {

std::string imagePath() {
    return PANEL_APP_ELF;
}

std::string panelsimPath() {
    return PANELSIM_EXE;
}

std::string faultImagePath(const std::string& kind) {
    return std::string(FAULT_IMAGE_DIR) + "/fault_" + kind + ".elf";
}

std::string goldenPath(const std::string& name) {
    return std::string(GOLDEN_DIR) + "/" + name;
}

std::string scratchDirectory(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("panelsim-test-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::string imageLacks(const std::vector<std::string>& symbols) {
    if (!fileExists(imagePath())) {
        return "no image at " + imagePath() + " (build the arm preset first)";
    }
    // An image that is there but unusable is a broken build, never a reason to skip.
    std::string broken;
    try {
        const auto image = panelsim::ElfImage::read(imagePath());
        for (const auto& name : symbols) {
            if (!image.symbols.contains(name)) {
                broken = "the image at " + imagePath() + " has no " + name;
                break;
            }
        }
    } catch (const std::exception& e) {
        broken = "the image at " + imagePath() + " cannot be read: " + e.what();
    }
    if (!broken.empty()) {
        ADD_FAILURE() << broken;
    }
    return broken;
}

namespace {

std::string quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

} // namespace

ProgramResult runPanelsim(const std::vector<std::string>& args) {
    return runPanelsim(args, 0);
}

ProgramResult runPanelsim(const std::vector<std::string>& args, int limitSeconds) {
    static int counter = 0;
    const std::string dir = scratchDirectory("run" + std::to_string(counter++));
    std::string command = quote(panelsimPath());
    if (limitSeconds > 0) {
        command = "timeout -s KILL " + std::to_string(limitSeconds) + " " + command;
    }
    for (const auto& a : args) {
        command += ' ' + quote(a);
    }
    command += " >" + quote(dir + "/out") + " 2>" + quote(dir + "/err") + " </dev/null";
    const int raw = std::system(command.c_str());
    ProgramResult r;
    if (raw != -1 && WIFEXITED(raw)) {
        r.status = WEXITSTATUS(raw);
    }
    r.out = readText(dir + "/out");
    r.err = readText(dir + "/err");
    std::filesystem::remove_all(dir);
    return r;
}

pid_t startPanelsim(const std::vector<std::string>& args, const std::string& outPath,
                    const std::string& errPath) {
    std::vector<std::string> argv{panelsimPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, pointers[0], &files, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    return spawned == 0 ? pid : -1;
}

bool catchesSignal(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
        }
    }
    return false;
}

bool waitUntilCatches(pid_t pid, int signal, int limitSeconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (!catchesSignal(pid, signal)) {
        if (std::chrono::steady_clock::now() >= limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace simtest
