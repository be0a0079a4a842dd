#include "sim/serial/pty_link.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "sim/serial/serial_backends.h"

namespace panelsim {
namespace {

// Where a symbolic link points; nullopt when path is no symbolic link.
std::optional<std::string> linkTarget(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// A link an earlier run left behind: into /dev/pts, to a pty that no longer exists.
bool isStaleLinkOfOurs(const std::string& path) {
    const auto target = linkTarget(path);
    struct stat st {};
    return target && target->starts_with("/dev/pts/") && stat(target->c_str(), &st) != 0 &&
           errno == ENOENT;
}

} // namespace

PtyLink::PtyLink(std::string link, std::string target)
    : link_(std::move(link)), target_(std::move(target)) {
    if (link_.empty()) {
        throw SerialError("pty: the link needs a name (pty:PATH)");
    }
    if (symlink(target_.c_str(), link_.c_str()) == 0) {
        return;
    }
    if (errno != EEXIST) {
        throw SerialError("pty: cannot make the link " + link_ + " (" + std::strerror(errno) + ")");
    }
    if (!isStaleLinkOfOurs(link_)) {
        const auto other = linkTarget(link_);
        throw SerialError("pty: " + link_ +
                          (other ? " already points to " + *other : " already exists") +
                          "; not replacing it (remove it or choose another name)");
    }
    // Replaced in one step, so that the name never points nowhere.
    const std::string fresh = link_ + ".new" + std::to_string(getpid());
    unlink(fresh.c_str());
    if (symlink(target_.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link_.c_str()) != 0) {
        const int error = errno;
        unlink(fresh.c_str());
        throw SerialError("pty: cannot replace the link " + link_ + " (" + std::strerror(error) +
                          ")");
    }
}

PtyLink::~PtyLink() {
    if (linkTarget(link_) == target_) {
        unlink(link_.c_str());
    }
}

} // namespace panelsim
