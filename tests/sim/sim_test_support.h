// Shared helpers of the simulator tests: where things are, running panelsim as a program,
// and whether the image on disk is complete enough for a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace simtest {

std::string imagePath();
std::string panelsimPath();
std::string faultImagePath(const std::string& kind); // "unmapped", "park", "undefined", "loop"
std::string goldenPath(const std::string& name);
// A fresh directory for one test's files.
std::string scratchDirectory(const std::string& name);

bool fileExists(const std::string& path);
std::vector<std::uint8_t> readFile(const std::string& path);
std::string readText(const std::string& path); // "" for a file that cannot be read
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Why the image cannot serve a test that needs the listed symbols ("" when it can). A missing
// file only skips (the arm_image fixture fails the suite for it); an image that is there but
// unreadable or without the symbols also fails the test.
std::string imageLacks(const std::vector<std::string>& symbols);

struct ProgramResult {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs panelsim with the arguments (no shell quoting needed for plain words).
ProgramResult runPanelsim(const std::vector<std::string>& args);
// The same, killed after limitSeconds (status 137 then): for runs that must not hang.
ProgramResult runPanelsim(const std::vector<std::string>& args, int limitSeconds);
// Starts panelsim with the arguments, its output and errors written to the two files; the
// process id, or -1 when it cannot start. The caller waits for it.
pid_t startPanelsim(const std::vector<std::string>& args, const std::string& outPath,
                    const std::string& errPath);
// True once the process has a handler for the signal (its SigCgt mask in /proc). A signal sent
// before that only kills a run, which a loaded machine can take a second or more to reach.
bool catchesSignal(pid_t pid, int signal);
// Waits, up to limitSeconds, until catchesSignal; false when it never came.
bool waitUntilCatches(pid_t pid, int signal, int limitSeconds = 30);

} // namespace simtest
