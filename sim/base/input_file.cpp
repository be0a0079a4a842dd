#include "sim/base/input_file.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/base/file_descriptor.h"
#include "sim/base/input_error.h"

namespace panelsim {

std::string readInputFile(const std::filesystem::path& file, std::uint64_t maxBytes) {
    // Non-blocking open: a FIFO without a writer must not hold us. Only a regular file of
    // bounded size is read; a device such as /dev/zero would never end.
    FileDescriptor in(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0) {
        throw InputError(file.string() + ": cannot be read (" + std::strerror(errno) + ")");
    }
    struct stat st {};
    if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw InputError(file.string() + ": not a regular file");
    }
    const std::string most = maxBytes % (1U << 20) == 0 ? std::to_string(maxBytes >> 20) + " MiB"
                                                        : std::to_string(maxBytes) + " bytes";
    const std::string tooLarge = file.string() + ": larger than " + most + ", the most it may be";
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        throw InputError(tooLarge);
    }
    std::string text;
    std::array<char, 65536> buffer{};
    while (true) {
        const ssize_t n = read(in.get(), buffer.data(), buffer.size());
        if (n == 0) {
            return text;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError(file.string() + ": cannot be read (" + std::strerror(errno) + ")");
        }
        if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
            throw InputError(tooLarge); // it grew while we read it
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

} // namespace panelsim
