#include "sim/snapshot/state_file.h"

#include <openssl/evp.h>

#include <algorithm>

#include "sim/base/input_error.h"
#include "sim/base/input_file.h"
#include "sim/base/output_file.h"

namespace panelsim {
namespace {

using Format = StateFileFormat;

void put(std::vector<std::uint8_t>& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

std::uint64_t get(std::span<const std::uint8_t> in, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v |= std::uint64_t{in[at + static_cast<std::size_t>(i)]} << (8 * i);
    }
    return v;
}

std::vector<std::uint8_t> readAll(const std::string& path, std::uint64_t maxBytes) {
    // Only a regular file of bounded size: a FIFO would hold the run, a device never end.
    try {
        const std::string text = readInputFile(path, maxBytes);
        return {text.begin(), text.end()};
    } catch (const InputError& e) {
        throw StateFileError(e.what());
    }
}

} // namespace

Sha256 sha256(std::span<const std::uint8_t> bytes) {
    Sha256 digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digest.size()) {
        throw StateFileError("SHA-256 failed");
    }
    return digest;
}

Sha256 fileSha256(const std::string& path) {
    return sha256(readAll(path, kMaxImageFileBytes));
}

std::string hexDigest(const Sha256& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (const std::uint8_t b : digest) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

std::vector<std::uint8_t> encodeStateFile(const Sha256& elf, std::span<const std::uint8_t> state) {
    std::vector<std::uint8_t> out;
    for (const char c : Format::kMagic) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    put(out, Format::kVersion, 4);
    for (const std::uint8_t b : elf) {
        out.push_back(b);
    }
    put(out, state.size(), 8);
    out.resize(Format::kHeaderBytes + state.size());
    std::copy(state.begin(), state.end(), out.begin() + Format::kHeaderBytes);
    const Sha256 sum = sha256(out);
    out.resize(out.size() + sum.size());
    std::copy(sum.begin(), sum.end(), out.end() - static_cast<std::ptrdiff_t>(sum.size()));
    return out;
}

std::vector<std::uint8_t> decodeStateFile(std::span<const std::uint8_t> file, const Sha256& elf) {
    if (file.size() < Format::kMagic.size() ||
        !std::equal(Format::kMagic.begin(), Format::kMagic.end(), file.begin())) {
        throw StateFileError("not a panelsim state file");
    }
    if (file.size() < Format::kHeaderBytes + Format::kTrailerBytes) {
        throw StateFileError("the state file is truncated");
    }
    const std::uint64_t version = get(file, 8, 4);
    if (version != Format::kVersion) {
        throw StateFileError("state file format " + std::to_string(version) +
                             ", this panelsim reads format " + std::to_string(Format::kVersion));
    }
    const std::uint64_t length = get(file, 44, 8);
    const std::size_t room = file.size() - Format::kHeaderBytes - Format::kTrailerBytes;
    if (length > room) {
        throw StateFileError("the state file is truncated");
    }
    if (length < room) {
        throw StateFileError("the state file has bytes after its end");
    }
    const auto body = file.first(file.size() - Format::kTrailerBytes);
    const Sha256 sum = sha256(body);
    if (!std::equal(sum.begin(), sum.end(), body.end())) {
        throw StateFileError("the state file is damaged (its checksum does not match)");
    }
    if (!std::equal(elf.begin(), elf.end(), file.begin() + 12)) {
        Sha256 other{};
        std::copy_n(file.begin() + 12, other.size(), other.begin());
        throw StateFileError("the state belongs to another image (ELF SHA-256 " +
                             hexDigest(other).substr(0, 16) + "..., this one " +
                             hexDigest(elf).substr(0, 16) + "...)");
    }
    const auto state = body.subspan(Format::kHeaderBytes);
    return {state.begin(), state.end()};
}

void writeStateFile(const std::string& path, const std::string& elfPath,
                    std::span<const std::uint8_t> state) {
    const auto bytes = encodeStateFile(fileSha256(elfPath), state);
    // A regular file is written aside and renamed, so that a reader never sees half a file;
    // a device or FIFO is written in place; nothing else at the path is replaced.
    try {
        writeOutputFile(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    } catch (const OutputError& e) {
        throw StateFileError(path + ": cannot write the state file (" + e.reason() + ")");
    }
}

std::vector<std::uint8_t> readStateFile(const std::string& path, const std::string& elfPath) {
    const Sha256 elf = fileSha256(elfPath);
    const auto bytes = readAll(path, kMaxStateFileBytes);
    try {
        return decodeStateFile(bytes, elf);
    } catch (const StateFileError& e) {
        throw StateFileError(path + ": " + e.what());
    }
}

} // namespace panelsim
