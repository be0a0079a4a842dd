// Files a user names as outputs: screenshots, saved states, profiles, traces, recordings.
// panelsim often runs as root, where a path may name a device, a FIFO or a symbolic link:
// what is at the path is never replaced or removed, unless it is a regular file written anew.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/base/file_descriptor.h"

namespace panelsim {

// An output that cannot be written. what() is "FILE: reason" on one line; reason() is the
// reason alone ("No space left on device", "a FIFO with no reader", ...).
class OutputError : public std::runtime_error {
  public:
    OutputError(const std::string& path, const std::string& reason);
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// The longest a write waits for a reader (of a FIFO, a terminal) that takes nothing.
inline constexpr std::chrono::seconds kOutputStallLimit{10};

// Writes a whole output at once:
// - a regular file, or a name with nothing at it: written to a new file beside it that is
//   then renamed over it, so that a reader never sees half a file and a failed write leaves
//   what was there; an existing file keeps its permission bits and its owner;
// - a symbolic link: the same for the file it leads to; the link stays as it is;
// - a character device (/dev/null, a terminal) or a FIFO with a reader: written in place;
// - a FIFO with no reader, a directory, a socket, a block device, an empty name: refused.
// Throws OutputError.
void writeOutputFile(const std::string& path, std::string_view bytes);

// An output written while the run goes on (a trace, a recording): opened in place, so that it
// can be read as it grows and holds everything flushed when the run is killed. A regular file
// is emptied (or appended to), never replaced; the same kinds are refused as by
// writeOutputFile. Writes are kept until flush() or until enough have gathered; the first
// failure is kept and everything after it dropped.
class OutputStream {
  public:
    enum class Mode { Truncate, Append };
    // Throws OutputError when the path cannot be opened as an output.
    explicit OutputStream(std::string path, Mode mode = Mode::Truncate);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void write(std::string_view bytes);
    void flush();
    bool failed() const { return !error_.empty(); }
    // Why the output failed; "" while it has not.
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

  private:
    static constexpr std::size_t kBufferBytes = 64 * 1024;
    std::string path_;
    FileDescriptor fd_;
    bool waits_ = false; // a FIFO or a device: writes may wait for room
    std::string buffer_;
    std::string error_;
};

// From a signal handler (SIGINT, SIGTERM): a write waiting for a reader that takes nothing
// gives up at once, and so does every later one that would wait; false turns that off again
// (a new run in the same process).
void abandonWaitingOutputs(bool abandon = true) noexcept;

} // namespace panelsim
