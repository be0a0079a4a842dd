// The ELF reader on arbitrary bytes: it reads an image or refuses it with ElfError, and an
// image it reads has segments whose bytes fit their memory size. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sim/board/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto image = panelsim::ElfImage::fromMemory(std::span(data, size));
        for (const auto& segment : image.segments) {
            if (segment.bytes.size() > segment.memorySize) {
                std::abort();
            }
        }
    } catch (const panelsim::ElfError&) {
        // refused with its one-line reason
    }
    return 0;
}
