#include "sim/base/output_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace panelsim {
namespace {

std::atomic<bool> abandoned{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

std::string errnoText(int error) {
    return std::strerror(error);
}

// Why a file of this type is never an output; "" for the ones that are.
std::string refusedKind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISBLK(mode)) {
        return "a block device, never written as an output";
    }
    if (S_ISSOCK(mode)) {
        return "a socket, not a file";
    }
    if (!S_ISREG(mode) && !S_ISCHR(mode) && !S_ISFIFO(mode)) {
        return "not a file";
    }
    return {};
}

// While it lives, a write to a pipe whose reader has gone fails with EPIPE instead of ending
// the process with SIGPIPE (which may be pending from elsewhere: only our own is taken away).
class NoSigpipe {
  public:
    NoSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~NoSigpipe() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &now) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoSigpipe(const NoSigpipe&) = delete;
    NoSigpipe& operator=(const NoSigpipe&) = delete;

  private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool wasPending_ = false;
};

// Writes every byte; "" or why not. On a descriptor that may wait (non-blocking, a FIFO or a
// device), waits for room while the reader takes something, and gives up when it has taken
// nothing for kOutputStallLimit or when waiting outputs are abandoned.
std::string writeAll(int fd, std::string_view bytes, bool mayWait) {
    std::optional<NoSigpipe> noSigpipe; // a regular file raises no SIGPIPE
    if (mayWait) {
        noSigpipe.emplace();
    }
    using Clock = std::chrono::steady_clock;
    auto progress = Clock::now();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            progress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && mayWait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (abandoned.load()) {
                return "the reader takes nothing, and the run was interrupted";
            }
            if (Clock::now() - progress >= kOutputStallLimit) {
                return "the reader took nothing for " + std::to_string(kOutputStallLimit.count()) +
                       " s";
            }
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100); // short, so that an interruption is seen soon
            continue;
        }
        return n == 0 ? "nothing could be written" : errnoText(errno);
    }
    return {};
}

// Opens a path to write in place, without waiting for a reader: a FIFO or a character
// device, or (with regularToo) a regular file; refuses every other kind. Throws OutputError.
FileDescriptor openInPlace(const std::string& path, int extraFlags, bool regularToo) {
    FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags, 0666));
    if (!fd.valid()) {
        const int error = errno;
        struct stat st {};
        if (error == ENXIO && stat(path.c_str(), &st) == 0) {
            if (S_ISFIFO(st.st_mode)) {
                throw OutputError(path, "a FIFO with no reader");
            }
            if (S_ISSOCK(st.st_mode)) {
                throw OutputError(path, "a socket, not a file");
            }
        }
        throw OutputError(path, error == EISDIR ? std::string("a directory") : errnoText(error));
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        throw OutputError(path, errnoText(errno));
    }
    if (const std::string why = refusedKind(st.st_mode); !why.empty()) {
        throw OutputError(path, why);
    }
    if (S_ISREG(st.st_mode) && !regularToo) {
        throw OutputError(path, "it became a regular file while being written");
    }
    return fd;
}

// Where a path leads once its symbolic links are followed, and what is there.
struct Target {
    std::string path;
    bool exists = false;
    struct stat st {};
};

Target resolve(const std::string& path) {
    Target target{path};
    for (int hop = 0; hop < 40; ++hop) {
        if (lstat(target.path.c_str(), &target.st) != 0) {
            if (errno != ENOENT) {
                throw OutputError(path, errnoText(errno));
            }
            return target; // a new name (perhaps at the end of a dangling link)
        }
        if (!S_ISLNK(target.st.st_mode)) {
            target.exists = true;
            return target;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = readlink(target.path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
            throw OutputError(path, n < 0 ? errnoText(errno) : "a link too long to follow");
        }
        link.resize(static_cast<std::size_t>(n));
        const std::filesystem::path from(target.path);
        target.path = link.starts_with('/') || !from.has_parent_path()
                          ? link
                          : (from.parent_path() / link).string();
    }
    throw OutputError(path, errnoText(ELOOP));
}

// A new file beside the target, made by us alone (O_EXCL): its path, or an exception.
std::string createBeside(const Target& target, FileDescriptor& fd, const std::string& shown) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path final(target.path);
    const std::filesystem::path dir = final.has_parent_path() ? final.parent_path() : ".";
    const std::string stem = final.filename().string().substr(0, 100);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = (dir / ("." + stem + "." + std::to_string(getpid()) + "-" +
                                         std::to_string(counter++) + ".part"))
                                     .string();
        fd.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.valid()) {
            return name;
        }
        if (errno != EEXIST) {
            throw OutputError(shown, errnoText(errno));
        }
    }
    throw OutputError(shown, "no free name for a file beside it");
}

// The regular-file case of writeOutputFile: a new file renamed over the target.
void replaceRegular(const std::string& shown, const Target& target, std::string_view bytes) {
    if (target.exists && faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
        throw OutputError(shown, errnoText(errno)); // a file the user may not write
    }
    FileDescriptor fd;
    const std::string part = createBeside(target, fd, shown);
    if (target.exists) {
        // The old file's permissions (without set-id bits) and owner, as far as this file
        // system and our rights allow.
        (void)fchmod(fd.get(), target.st.st_mode & 0777);
        if (target.st.st_uid != geteuid() || target.st.st_gid != getegid()) {
            (void)fchown(fd.get(), target.st.st_uid, target.st.st_gid);
        }
    }
    std::string why = writeAll(fd.get(), bytes, false);
    if (why.empty() && close(fd.release()) != 0) {
        why = errnoText(errno);
    }
    if (why.empty()) {
        // Something other than a regular file put there meanwhile is not replaced either.
        struct stat now {};
        if (lstat(target.path.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
            why = "it changed while being written";
        } else if (rename(part.c_str(), target.path.c_str()) != 0) {
            why = errnoText(errno);
        }
    }
    if (!why.empty()) {
        unlink(part.c_str()); // ours alone; what was at the target is untouched
        throw OutputError(shown, why);
    }
}

} // namespace

OutputError::OutputError(const std::string& path, const std::string& reason)
    : std::runtime_error(path.empty() ? reason : path + ": " + reason), reason_(reason) {}

void writeOutputFile(const std::string& path, std::string_view bytes) {
    if (path.empty()) {
        throw OutputError(path, "an empty file name");
    }
    const Target target = resolve(path);
    if (!target.exists || S_ISREG(target.st.st_mode)) {
        replaceRegular(path, target, bytes);
        return;
    }
    if (const std::string why = refusedKind(target.st.st_mode); !why.empty()) {
        throw OutputError(path, why);
    }
    const FileDescriptor fd = openInPlace(target.path, 0, false);
    if (const std::string why = writeAll(fd.get(), bytes, true); !why.empty()) {
        throw OutputError(path, why);
    }
}

OutputStream::OutputStream(std::string path, Mode mode) : path_(std::move(path)) {
    if (path_.empty()) {
        throw OutputError(path_, "an empty file name");
    }
    // What may not be opened is refused before the open can change anything.
    if (struct stat st{}; stat(path_.c_str(), &st) == 0) {
        if (const std::string why = refusedKind(st.st_mode); !why.empty()) {
            throw OutputError(path_, why);
        }
    }
    // Created when missing; a regular file emptied or appended to in place (a FIFO or device
    // ignores both).
    fd_ = openInPlace(path_, O_CREAT | (mode == Mode::Append ? O_APPEND : O_TRUNC), true);
    struct stat st {};
    waits_ = fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode);
    if (!waits_) {
        const int flags = fcntl(fd_.get(), F_GETFL);
        fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
}

OutputStream::~OutputStream() {
    flush();
}

void OutputStream::write(std::string_view bytes) {
    if (failed()) {
        return;
    }
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferBytes) {
        flush();
    }
}

void OutputStream::flush() {
    if (failed() || buffer_.empty()) {
        return;
    }
    error_ = writeAll(fd_.get(), buffer_, waits_);
    buffer_.clear();
    if (failed()) {
        buffer_.shrink_to_fit();
    }
}

void abandonWaitingOutputs(bool abandon) noexcept {
    abandoned.store(abandon);
}

} // namespace panelsim
