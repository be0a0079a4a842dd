#include "sim/resident/flash_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/base/byte_order.h"

namespace panelsim {
namespace flash_file {
namespace {

using G = FlashGeometry;
using Digest = std::array<std::uint8_t, 32>;

constexpr std::array<std::uint8_t, 8> kFileMagic = {'P', 'N', 'L', 'F', 'L', 'A', 'S', 'H'};
constexpr std::array<std::uint8_t, 8> kRecordMagic = {'P', 'N', 'L', 'F', 'C', 'O', 'M', 'T'};
// Header fields: magic, version, flash bytes, sector bytes, data offset, journal offset, file
// bytes; then the digest of those.
constexpr std::uint32_t kHeaderFields = 32;
// Record fields: magic, sequence, offset, length, the journal's digest, zeros; then the digest.
constexpr std::uint32_t kRecordFields = 64;

Digest digest(std::span<const std::uint8_t> bytes) {
    Digest d{};
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), d.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw FlashFileError("SHA-256 failed");
    }
    return d;
}

void put32(std::span<std::uint8_t> to, std::uint32_t at, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) {
        to[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void put64(std::span<std::uint8_t> to, std::uint32_t at, std::uint64_t v) {
    put32(to, at, static_cast<std::uint32_t>(v));
    put32(to, at + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint64_t get64(std::span<const std::uint8_t> from, std::uint32_t at) {
    return littleEndian32(&from[at]) | (std::uint64_t{littleEndian32(&from[at + 4])} << 32);
}

std::array<std::uint8_t, kHeaderBytes> header() {
    std::array<std::uint8_t, kHeaderBytes> h{};
    std::copy(kFileMagic.begin(), kFileMagic.end(), h.begin());
    put32(h, 8, kVersion);
    put32(h, 12, G::kBytes);
    put32(h, 16, G::kSectorBytes);
    put32(h, 20, kDataOffset);
    put32(h, 24, kJournalOffset);
    put32(h, 28, kFileBytes);
    const Digest d = digest(std::span(h).first(kHeaderFields));
    std::copy(d.begin(), d.end(), h.begin() + kHeaderFields);
    return h;
}

struct Record {
    std::uint64_t sequence;
    std::uint32_t offset;
    std::uint32_t length;
    Digest journal;
};

enum class Slot { Empty, Valid, Torn };

// A slot as it reads: empty (never written), valid, or torn (a write of it was cut short, or
// something else changed it).
Slot readSlot(std::span<const std::uint8_t> file, unsigned slot, Record& r) {
    const auto bytes = file.subspan(kFirstRecord + slot * kRecordBytes, kRecordBytes);
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
        return Slot::Empty;
    }
    const Digest d = digest(bytes.first(kRecordFields));
    if (!std::equal(kRecordMagic.begin(), kRecordMagic.end(), bytes.begin()) ||
        !std::equal(d.begin(), d.end(), bytes.begin() + kRecordFields)) {
        return Slot::Torn;
    }
    r.sequence = get64(bytes, 8);
    r.offset = littleEndian32(&bytes[16]);
    r.length = littleEndian32(&bytes[20]);
    std::copy_n(bytes.begin() + 24, r.journal.size(), r.journal.begin());
    const bool fits = r.sequence >= 1 &&
                      recordOffset(r.sequence) == kFirstRecord + slot * kRecordBytes &&
                      r.length >= 1 && r.length <= G::kBytes && r.offset <= G::kBytes - r.length;
    if (!fits) {
        throw FlashFileError("the flash file is damaged (a commit record names an impossible "
                             "operation)");
    }
    return Slot::Valid;
}

} // namespace

std::vector<std::uint8_t> freshFile() {
    std::vector<std::uint8_t> file(kFileBytes, 0);
    const auto h = header();
    std::copy(h.begin(), h.end(), file.begin());
    std::fill_n(file.begin() + kDataOffset, G::kBytes, G::kErased);
    return file;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : digest(bytes)) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0xF]);
    }
    return text;
}

bool isFreshPrefix(std::span<const std::uint8_t> file) {
    if (file.size() >= kFileBytes) {
        return false;
    }
    const auto fresh = freshFile();
    return std::equal(file.begin(), file.end(), fresh.begin());
}

std::array<std::uint8_t, kRecordBytes> record(std::uint64_t sequence, std::uint32_t offset,
                                              std::span<const std::uint8_t> journal) {
    std::array<std::uint8_t, kRecordBytes> r{};
    std::copy(kRecordMagic.begin(), kRecordMagic.end(), r.begin());
    put64(r, 8, sequence);
    put32(r, 16, offset);
    put32(r, 20, static_cast<std::uint32_t>(journal.size()));
    const Digest j = digest(journal);
    std::copy(j.begin(), j.end(), r.begin() + 24);
    const Digest d = digest(std::span(r).first(kRecordFields));
    std::copy(d.begin(), d.end(), r.begin() + kRecordFields);
    return r;
}

std::vector<FileWrite> commitSteps(std::uint64_t sequence, std::uint32_t offset,
                                   std::span<const std::uint8_t> data) {
    const auto r = record(sequence, offset, data);
    std::vector<FileWrite> steps;
    steps.push_back({journalOffset(sequence), {data.begin(), data.end()}, true});
    steps.push_back({recordOffset(sequence), {r.begin(), r.end()}, true});
    steps.push_back({kDataOffset + offset, {data.begin(), data.end()}, false});
    return steps;
}

Contents inspect(std::span<const std::uint8_t> file) {
    if (file.size() != kFileBytes) {
        throw FlashFileError("not a flash file of this panel (" + std::to_string(file.size()) +
                             " bytes; a flash file has " + std::to_string(kFileBytes) + ")");
    }
    if (!std::equal(kFileMagic.begin(), kFileMagic.end(), file.begin())) {
        throw FlashFileError("not a flash file of this panel (no PNLFLASH header)");
    }
    const auto expected = header();
    const Digest d = digest(file.first(kHeaderFields));
    if (!std::equal(d.begin(), d.end(), file.begin() + kHeaderFields)) {
        throw FlashFileError("the flash file is damaged (its header checksum does not match)");
    }
    if (const std::uint32_t version = littleEndian32(&file[8]); version != kVersion) {
        throw FlashFileError("flash file format version " + std::to_string(version) +
                             "; this panelsim reads version " + std::to_string(kVersion));
    }
    if (!std::equal(expected.begin(), expected.end(), file.begin())) {
        throw FlashFileError("the flash file is for another flash size or layout");
    }

    std::array<Record, 2> records{};
    const std::array<Slot, 2> slots = {readSlot(file, 0, records[0]),
                                       readSlot(file, 1, records[1])};
    const auto valid = [&](unsigned i) { return slots[i] == Slot::Valid; };
    if (slots[0] == Slot::Torn && slots[1] == Slot::Torn) {
        throw FlashFileError("the flash file is damaged (both commit records are unreadable)");
    }
    std::optional<Record> last;
    if (valid(0) && valid(1)) {
        const Record& a = records[0];
        const Record& b = records[1];
        if (a.sequence + 1 != b.sequence && b.sequence + 1 != a.sequence) {
            throw FlashFileError("the flash file is damaged (its commit records do not follow "
                                 "each other)");
        }
        last = a.sequence > b.sequence ? a : b;
    } else if (valid(0) || valid(1)) {
        const unsigned i = valid(0) ? 0 : 1;
        // Only the first operation leaves the other slot as it was made.
        if (slots[1 - i] == Slot::Empty && records[i].sequence != 1) {
            throw FlashFileError("the flash file is damaged (a commit record is missing)");
        }
        last = records[i];
    }

    Contents c;
    c.flash.assign(file.begin() + kDataOffset, file.begin() + kDataOffset + G::kBytes);
    if (!last) {
        return c; // no operation has committed yet
    }
    c.sequence = last->sequence;
    const auto journal = file.subspan(journalOffset(last->sequence), last->length);
    const Digest j = digest(journal);
    if (!std::equal(j.begin(), j.end(), last->journal.begin())) {
        throw FlashFileError("the flash file is damaged (the last operation's journal does not "
                             "match its record)");
    }
    const auto place = c.flash.begin() + last->offset;
    if (!std::equal(journal.begin(), journal.end(), place)) {
        std::copy(journal.begin(), journal.end(), place);
        c.redone = std::pair(last->offset, last->length);
    }
    return c;
}

} // namespace flash_file

namespace {

std::string reason(const std::string& path, const std::string& what) {
    return path + ": " + what;
}

std::string systemError(const std::string& path, const char* doing) {
    return reason(path, std::string(doing) + " (" + std::strerror(errno) + ")");
}

// The whole content of an open file of at most the flash file's size, read to its end rather
// than to the size it claims: a file of the kernel's (/proc, /sys) says 0 bytes and holds more,
// and must never pass for an empty file that is made into a new flash file.
std::vector<std::uint8_t> readWhole(int fd, const std::string& path) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        throw FlashFileError(systemError(path, "cannot be read"));
    }
    if (!S_ISREG(st.st_mode)) {
        throw FlashFileError(reason(path, "not a regular file"));
    }
    const auto tooLarge = [&](const std::string& size) {
        return FlashFileError(reason(path, "not a flash file of this panel (" + size +
                                               " bytes; a flash file has " +
                                               std::to_string(flash_file::kFileBytes) + ")"));
    };
    if (st.st_size > static_cast<off_t>(flash_file::kFileBytes)) {
        throw tooLarge(std::to_string(st.st_size));
    }
    // One byte more than a flash file holds tells a larger one.
    std::vector<std::uint8_t> bytes(flash_file::kFileBytes + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw FlashFileError(systemError(path, "cannot be read"));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got > flash_file::kFileBytes) {
        throw tooLarge("more than " + std::to_string(flash_file::kFileBytes));
    }
    bytes.resize(got);
    return bytes;
}

// Refuses what is at the path when it is there and no regular file, before opening it: a
// FIFO or a device is never opened.
void requireRegularOrMissing(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throw FlashFileError(systemError(path, "cannot be used"));
    }
    if (!S_ISREG(st.st_mode)) {
        throw FlashFileError(reason(path, "not a regular file"));
    }
}

} // namespace

std::unique_ptr<FlashFile> FlashFile::open(const std::string& path) {
    requireRegularOrMissing(path);
    FileDescriptor fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
    if (!fd.valid()) {
        throw FlashFileError(systemError(path, "cannot be opened for reading and writing"));
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throw FlashFileError(reason(path, "in use by another run"));
        }
        throw FlashFileError(systemError(path, "cannot be locked"));
    }
    const std::vector<std::uint8_t> bytes = readWhole(fd.get(), path);
    if (flash_file::isFreshPrefix(bytes)) {
        // New, or its making was cut short: made (again) from where it stopped.
        auto file = std::unique_ptr<FlashFile>(new FlashFile(path, std::move(fd), {}));
        const auto fresh = flash_file::freshFile();
        file->writeAt(bytes.size(), std::span(fresh).subspan(bytes.size()));
        file->sync();
        file->flash_.assign(fresh.begin() + flash_file::kDataOffset,
                            fresh.begin() + flash_file::kDataOffset + FlashGeometry::kBytes);
        return file;
    }
    flash_file::Contents contents;
    try {
        contents = flash_file::inspect(bytes);
    } catch (const FlashFileError& e) {
        throw FlashFileError(reason(path, e.what()));
    }
    const auto redone = contents.redone;
    auto file = std::unique_ptr<FlashFile>(new FlashFile(path, std::move(fd), std::move(contents)));
    if (redone) {
        // The last committed operation had not reached its place: it does now.
        file->writeAt(flash_file::kDataOffset + redone->first,
                      std::span(file->flash_).subspan(redone->first, redone->second));
        file->sync();
    }
    return file;
}

std::vector<std::uint8_t> FlashFile::read(const std::string& path) {
    requireRegularOrMissing(path);
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        throw FlashFileError(systemError(path, "cannot be opened"));
    }
    const std::vector<std::uint8_t> bytes = readWhole(fd.get(), path);
    if (flash_file::isFreshPrefix(bytes)) {
        return std::vector<std::uint8_t>(FlashGeometry::kBytes, FlashGeometry::kErased);
    }
    try {
        return flash_file::inspect(bytes).flash;
    } catch (const FlashFileError& e) {
        throw FlashFileError(reason(path, e.what()));
    }
}

FlashFile::FlashFile(std::string path, FileDescriptor fd, flash_file::Contents contents)
    : path_(std::move(path)), fd_(std::move(fd)), flash_(std::move(contents.flash)),
      sequence_(contents.sequence) {}

void FlashFile::writeAt(std::uint64_t at, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd_.get(), bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw FlashFileError(systemError(path_, "cannot be written"));
        }
        done += static_cast<std::size_t>(n);
    }
}

void FlashFile::sync() {
    if (fdatasync(fd_.get()) != 0) {
        throw FlashFileError(systemError(path_, "cannot be made durable"));
    }
}

void FlashFile::commit(std::uint32_t offset, std::span<const std::uint8_t> data) {
    const std::uint64_t sequence = sequence_ + 1;
    for (const auto& step : flash_file::commitSteps(sequence, offset, data)) {
        writeAt(step.at, step.bytes);
        if (step.sync) {
            sync();
        }
    }
    std::copy(data.begin(), data.end(), flash_.begin() + offset);
    sequence_ = sequence;
}

} // namespace panelsim
