#include "sim/board/semihosting.h"

#include <algorithm>
#include <array>
#include <vector>

namespace panelsim {

namespace {

enum Operation : std::uint32_t {
    kOpen = 0x01,
    kClose = 0x02,
    kWriteC = 0x03,
    kWrite0 = 0x04,
    kWrite = 0x05,
    kRead = 0x06,
    kReadC = 0x07,
    kIsError = 0x08,
    kIsTty = 0x09,
    kSeek = 0x0A,
    kFileLength = 0x0C,
    kTempName = 0x0D,
    kRemove = 0x0E,
    kRename = 0x0F,
    kClock = 0x10,
    kTime = 0x11,
    kSystem = 0x12,
    kErrno = 0x13,
    kCommandLine = 0x15,
    kHeapInfo = 0x16,
    kExit = 0x18,
    kExitExtended = 0x20,
    kElapsed = 0x30,
    kTickFrequency = 0x31,
};

constexpr std::uint32_t kFailed = 0xFFFFFFFF; // -1
constexpr std::uint32_t kNoSuchHandle = 9;    // EBADF
constexpr std::uint32_t kNotAllowed = 13;     // EACCES
constexpr std::uint32_t kNotSeekable = 29;    // ESPIPE
constexpr std::uint32_t kApplicationExit = 0x20026;
constexpr std::uint32_t kMostNameBytes = 1024;
constexpr std::uint32_t kPiece = 256;

bool isConsole(std::uint32_t handle) {
    return handle <= Semihosting::kErrors;
}
bool writesConsole(std::uint32_t handle) {
    return handle == Semihosting::kOutput || handle == Semihosting::kErrors;
}

// Guest bytes in pieces that never cross a page, so that a run of bytes up to the end of
// mapped memory is read and passed on before the fault at its end.
template <typename Each>
void readPieces(Guest& guest, GuestAddress address, std::uint32_t length, Each&& each) {
    std::array<std::uint8_t, kPiece> piece{};
    while (length > 0) {
        const std::uint32_t toPage = 0x1000 - (address & 0xFFFu);
        const std::uint32_t n = std::min({length, kPiece, toPage});
        guest.read(address, std::span(piece.data(), n));
        if (!each(std::string_view(reinterpret_cast<const char*>(piece.data()), n))) {
            return;
        }
        address += n;
        length -= n;
    }
}

std::string guestText(Guest& guest, GuestAddress address, std::uint32_t length) {
    std::string text;
    readPieces(guest, address, std::min(length, kMostNameBytes), [&](std::string_view s) {
        text += s;
        return true;
    });
    return text;
}

std::string hexByte(std::uint32_t value) {
    std::array<char, 12> text{};
    std::snprintf(text.data(), text.size(), "0x%02X", static_cast<unsigned>(value));
    return text.data();
}

} // namespace

std::string Semihosting::operationName(std::uint32_t operation) {
    switch (operation) {
    case kOpen:
        return "SYS_OPEN";
    case kClose:
        return "SYS_CLOSE";
    case kWriteC:
        return "SYS_WRITEC";
    case kWrite0:
        return "SYS_WRITE0";
    case kWrite:
        return "SYS_WRITE";
    case kRead:
        return "SYS_READ";
    case kReadC:
        return "SYS_READC";
    case kIsError:
        return "SYS_ISERROR";
    case kIsTty:
        return "SYS_ISTTY";
    case kSeek:
        return "SYS_SEEK";
    case kFileLength:
        return "SYS_FLEN";
    case kTempName:
        return "SYS_TMPNAM";
    case kRemove:
        return "SYS_REMOVE";
    case kRename:
        return "SYS_RENAME";
    case kClock:
        return "SYS_CLOCK";
    case kTime:
        return "SYS_TIME";
    case kSystem:
        return "SYS_SYSTEM";
    case kErrno:
        return "SYS_ERRNO";
    case kCommandLine:
        return "SYS_GET_CMDLINE";
    case kHeapInfo:
        return "SYS_HEAPINFO";
    case kExit:
        return "SYS_EXIT";
    case kExitExtended:
        return "SYS_EXIT_EXTENDED";
    case kElapsed:
        return "SYS_ELAPSED";
    case kTickFrequency:
        return "SYS_TICKFREQ";
    default:
        return hexByte(operation);
    }
}

Semihosting::Result Semihosting::refuse(std::uint32_t operation, std::uint32_t error,
                                        std::string why) {
    errno_ = error;
    return {kFailed, operationName(operation), std::move(why)};
}

Semihosting::Result Semihosting::serve(Guest& guest, std::uint32_t operation,
                                       std::uint32_t argument, const Output& output) {
    const auto word = [&](unsigned i) { return guest.read32(argument + 4 * i); };
    const std::string name = operationName(operation);
    const std::uint64_t cycles = guest.clock().cycles();
    const std::uint64_t microseconds = guest.clock().microseconds();
    switch (operation) {
    case kWriteC: {
        const char c = static_cast<char>(guest.read8(argument));
        output(kOutput, std::string_view(&c, 1));
        return {argument, name, {}};
    }
    case kWrite0: {
        bool ended = false;
        while (!ended) {
            // Up to the terminator; a string that runs off mapped memory faults there.
            readPieces(guest, argument, kPiece, [&](std::string_view s) {
                const std::size_t end = s.find('\0');
                output(kOutput, s.substr(0, end));
                ended = end != std::string_view::npos;
                argument += static_cast<std::uint32_t>(s.size());
                return false;
            });
        }
        return {0, name, {}};
    }
    case kWrite: {
        const std::uint32_t handle = word(0);
        const GuestAddress data = word(1);
        const std::uint32_t length = word(2);
        if (!writesConsole(handle)) {
            errno_ = kNoSuchHandle;
            return {length, name, "handle " + std::to_string(handle) + " is no console output"};
        }
        readPieces(guest, data, length, [&](std::string_view s) {
            output(handle, s);
            return true;
        });
        return {0, name, {}}; // every byte written
    }
    case kRead: {
        const std::uint32_t handle = word(0);
        const std::uint32_t length = word(2);
        if (handle != kInput) {
            errno_ = kNoSuchHandle;
            return {length, name, "handle " + std::to_string(handle) + " is no console input"};
        }
        return {length, name, {}}; // the console has no input: at its end at once
    }
    case kOpen: {
        const std::string file = guestText(guest, word(0), word(2));
        const std::uint32_t mode = word(1);
        if (file == ":tt" && mode <= 11) {
            return {mode < 4 ? kInput : (mode < 8 ? kOutput : kErrors), name, {}};
        }
        return refuse(operation, kNotAllowed,
                      "\"" + file + "\": the panel's console opens no host files");
    }
    case kClose:
        if (isConsole(word(0))) {
            return {0, name, {}};
        }
        return refuse(operation, kNoSuchHandle, "no such handle");
    case kIsTty:
        if (isConsole(word(0))) {
            return {1, name, {}};
        }
        errno_ = kNoSuchHandle;
        return {0, name, "no such handle"};
    case kSeek:
    case kFileLength:
        return refuse(operation, isConsole(word(0)) ? kNotSeekable : kNoSuchHandle,
                      "the console is no file");
    case kIsError:
        return {(word(0) & 0x80000000u) != 0 ? 1u : 0u, name, {}};
    case kTempName:
    case kRemove:
    case kRename:
        return refuse(operation, kNotAllowed, "the panel's console touches no host files");
    case kSystem:
        return refuse(operation, kNotAllowed, "the panel's console runs no host commands");
    case kClock:
        return {static_cast<std::uint32_t>(microseconds / 10'000), name, {}};
    case kTime:
        // Virtual seconds: the panel's clock starts at the epoch, so runs stay the same.
        return {static_cast<std::uint32_t>(microseconds / 1'000'000), name, {}};
    case kErrno:
        return {errno_, name, {}};
    case kCommandLine: {
        const GuestAddress buffer = word(0);
        if (word(1) == 0) {
            return refuse(operation, kNotAllowed, "no room for the command line");
        }
        guest.write8(buffer, 0);
        guest.write32(argument + 4, 0);
        return {0, name, {}};
    }
    case kHeapInfo: {
        // Zeros: "not known", so the image's start-up takes its own limits.
        const GuestAddress block = word(0);
        for (GuestAddress i = 0; i < 4; ++i) {
            guest.write32(block + 4 * i, 0);
        }
        return {argument, name, {}};
    }
    case kElapsed:
        guest.write32(argument, static_cast<std::uint32_t>(cycles));
        guest.write32(argument + 4, static_cast<std::uint32_t>(cycles >> 32));
        return {0, name, {}};
    case kTickFrequency:
        return {
            static_cast<std::uint32_t>(VirtualClock::kCyclesPerMicrosecond * 1'000'000), name, {}};
    case kExit:
    case kExitExtended: {
        const std::uint32_t reason = operation == kExit ? argument : word(0);
        std::string what =
            "the image asked to end the run (semihosting " + name + ", reason " + hex32(reason);
        if (reason == kApplicationExit) {
            what += ", the application's exit";
            if (operation == kExitExtended) {
                what += " with status " + std::to_string(static_cast<std::int32_t>(word(1)));
            }
        }
        throw SemihostingStop(what + ")");
    }
    case kReadC:
        throw SemihostingStop("semihosting SYS_READC: the panel's console has no input to wait "
                              "for");
    default:
        throw SemihostingStop("semihosting operation " + hexByte(operation) +
                              " is none that panelsim serves");
    }
}

} // namespace panelsim
