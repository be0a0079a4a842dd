// Flash files: any bytes are a flash file's contents or one line saying why not, and never a
// crash. Input: byte 0 even: the rest is the whole file (mostly too short: refused on its
// size); odd: the rest are edits of a file with two committed operations, each four bytes
// (a 24-bit offset into the file, then the byte put there), so that damage reaches the header,
// the commit records and the journals.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "sim/resident/flash_file.h"

namespace {

namespace ff = panelsim::flash_file;

std::vector<std::uint8_t> withHistory() {
    std::vector<std::uint8_t> file = ff::freshFile();
    const auto commit = [&](std::uint64_t sequence, std::uint32_t offset, std::size_t length) {
        const std::vector<std::uint8_t> data(length, static_cast<std::uint8_t>(sequence * 37));
        for (const auto& step : ff::commitSteps(sequence, offset, data)) {
            std::copy(step.bytes.begin(), step.bytes.end(), file.begin() + step.at);
        }
    };
    commit(1, 0x100, 40);
    commit(2, 0xFFF0, 16);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::vector<std::uint8_t> file;
    if ((data[0] & 1) == 0) {
        file.assign(data + 1, data + size);
    } else {
        static const std::vector<std::uint8_t> base = withHistory();
        file = base;
        for (std::size_t i = 1; i + 4 <= size; i += 4) {
            const std::uint32_t at =
                (data[i] | (data[i + 1] << 8) | (data[i + 2] << 16)) % ff::kFileBytes;
            file[at] = data[i + 3];
        }
    }
    (void)ff::isFreshPrefix(file);
    try {
        const ff::Contents c = ff::inspect(file);
        if (c.flash.size() != panelsim::FlashGeometry::kBytes) {
            std::abort();
        }
        if (c.redone && (c.redone->second == 0 ||
                         c.redone->first + c.redone->second > panelsim::FlashGeometry::kBytes)) {
            std::abort();
        }
    } catch (const panelsim::FlashFileError& e) {
        if (std::string_view(e.what()).find('\n') != std::string_view::npos) {
            std::abort();
        }
    }
    return 0;
}
