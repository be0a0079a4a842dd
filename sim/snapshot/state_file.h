// The file a simulation's state is saved in: a versioned header that names the image by the
// SHA-256 of its ELF, the state bytes, and a SHA-256 over everything before it. A file is read
// and checked whole before any of it is used.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace panelsim {

// A state file that cannot be used; the message is one line for the user.
class StateFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using Sha256 = std::array<std::uint8_t, 32>;

// The largest state file read: far above any state (the whole writable memory of the board is
// a few MiB), far below what would strain the host.
inline constexpr std::uint64_t kMaxStateFileBytes = 64ULL << 20;
// The largest image whose digest is taken (ELF files with all their debugging sections).
inline constexpr std::uint64_t kMaxImageFileBytes = 256ULL << 20;

Sha256 sha256(std::span<const std::uint8_t> bytes);
// The SHA-256 of a file's bytes; throws StateFileError when it cannot be read.
Sha256 fileSha256(const std::string& path);
std::string hexDigest(const Sha256& digest);

struct StateFileFormat {
    static constexpr std::array<char, 8> kMagic = {'P', 'N', 'L', 'S', 'T', 'A', 'T', 'E'};
    // 4: a module keeps its last error, the analog-input module its full scale, the digital I/O
    // and analog-output modules are saved, and each port its terminator and checksum switch.
    static constexpr std::uint32_t kVersion = 4;
    // magic, version, the ELF's digest, the length of the state
    static constexpr std::size_t kHeaderBytes = 8 + 4 + 32 + 8;
    static constexpr std::size_t kTrailerBytes = 32; // the digest of all bytes before it
};

// The whole file for a state of the image with this digest.
std::vector<std::uint8_t> encodeStateFile(const Sha256& elf, std::span<const std::uint8_t> state);
// The state in a file's bytes, once magic, version, length, checksum and image all check out.
std::vector<std::uint8_t> decodeStateFile(std::span<const std::uint8_t> file, const Sha256& elf);

// Both throw StateFileError naming the file. The path is written as writeOutputFile does
// (sim/base/output_file.h); only a regular file of at most kMaxStateFileBytes is read.
void writeStateFile(const std::string& path, const std::string& elfPath,
                    std::span<const std::uint8_t> state);
std::vector<std::uint8_t> readStateFile(const std::string& path, const std::string& elfPath);

} // namespace panelsim
