// The user flash kept in a file between runs (--flash FILE), so that no completed operation
// is lost and the file is never left half-changed, whenever panelsim is killed. The file
// holds the flash and a redo journal: an operation's new bytes go to a journal area first,
// then a commit record names them, then they are copied into place; opening the file finishes
// the copy of the last committed operation. docs/image-contract.md describes the layout.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/base/file_descriptor.h"
#include "sim/base/input_error.h"
#include "sim/resident/flash_store.h"

namespace panelsim {

// A flash file that cannot be used, or a commit that cannot be made durable: one line that
// names the file.
class FlashFileError : public InputError {
  public:
    using InputError::InputError;
};

namespace flash_file {

inline constexpr std::uint32_t kVersion = 1;
// The first block: the header, then two commit-record slots, the rest zeros.
inline constexpr std::uint32_t kHeaderBytes = 64;
inline constexpr std::uint32_t kRecordBytes = 96;
inline constexpr std::uint32_t kFirstRecord = kHeaderBytes;
inline constexpr std::uint32_t kBlockBytes = 4096;
// The flash itself, then two journal areas of the flash's size: operation n uses record slot
// and journal area n % 2.
inline constexpr std::uint32_t kDataOffset = kBlockBytes;
inline constexpr std::uint32_t kJournalOffset = kDataOffset + FlashGeometry::kBytes;
inline constexpr std::uint32_t kFileBytes = kJournalOffset + 2 * FlashGeometry::kBytes;

constexpr std::uint32_t recordOffset(std::uint64_t sequence) {
    return kFirstRecord + static_cast<std::uint32_t>(sequence % 2) * kRecordBytes;
}
constexpr std::uint32_t journalOffset(std::uint64_t sequence) {
    return kJournalOffset + static_cast<std::uint32_t>(sequence % 2) * FlashGeometry::kBytes;
}

// What a whole, valid file holds once its last committed operation is in place.
struct Contents {
    std::vector<std::uint8_t> flash; // FlashGeometry::kBytes
    std::uint64_t sequence = 0;      // of the last committed operation (0: none yet)
    // The last operation's range, when its bytes still had to be copied into place (the file
    // itself is unchanged: the opener writes them).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> redone;
};

// The file a new flash starts as: erased, no operation yet.
std::vector<std::uint8_t> freshFile();
// Reads a whole file's bytes; throws FlashFileError with the reason (no file name) when they
// are not a flash file of this panel or are damaged.
Contents inspect(std::span<const std::uint8_t> file);
// Whether these bytes are the start of freshFile() (a file whose making was cut short).
bool isFreshPrefix(std::span<const std::uint8_t> file);
// One step of a commit: bytes written at a file offset, then (when sync) made durable before
// the next step.
struct FileWrite {
    std::uint32_t at;
    std::vector<std::uint8_t> bytes;
    bool sync;
};
// The steps that commit operation `sequence` (the last one plus 1), whose range
// [offset, offset + data.size()) gets data: the new bytes into the journal area, the record
// that names them (from its durability on, the operation has happened), their copy in place.
// That copy is made durable by the next commit's first sync, or redone by the next open.
std::vector<FileWrite> commitSteps(std::uint64_t sequence, std::uint32_t offset,
                                   std::span<const std::uint8_t> data);

// The SHA-256 of some bytes in hex (the trace names the flash's content by it).
std::string sha256Hex(std::span<const std::uint8_t> bytes);
// The commit record of an operation whose new bytes are journal[0, length).
std::array<std::uint8_t, kRecordBytes> record(std::uint64_t sequence, std::uint32_t offset,
                                              std::span<const std::uint8_t> journal);

} // namespace flash_file

class FlashFile final : public FlashStore {
  public:
    // Opens the file, or makes it (erased) when there is none or it is empty; a file left
    // half-made by a killed run is finished. FlashFileError "FILE: ..." when it cannot be
    // used: not a regular file, another size or format, damaged, in use by another run, not
    // readable or writable. A refused file is left as it was.
    static std::unique_ptr<FlashFile> open(const std::string& path);
    // Reads the flash a file holds without changing the file (Python, tests).
    static std::vector<std::uint8_t> read(const std::string& path);

    std::span<const std::uint8_t> bytes() const override { return flash_; }
    void commit(std::uint32_t offset, std::span<const std::uint8_t> data) override;
    std::string description() const override { return path_; }
    std::uint64_t sequence() const { return sequence_; }

  private:
    FlashFile(std::string path, FileDescriptor fd, flash_file::Contents contents);
    void writeAt(std::uint64_t at, std::span<const std::uint8_t> bytes);
    void sync();

    std::string path_;
    FileDescriptor fd_;
    std::vector<std::uint8_t> flash_;
    std::uint64_t sequence_ = 0;
};

} // namespace panelsim
