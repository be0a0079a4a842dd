// The state file: what goes in comes out, and a file that was cut, changed or made for another
// image is refused, never half read.
#include <gtest/gtest.h>

#include "sim/base/state_stream.h"
#include "sim/snapshot/state_file.h"

namespace panelsim {
namespace {

Sha256 digestOf(const std::string& text) {
    return sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::vector<std::uint8_t> sampleState() {
    StateWriter w;
    w.tag("part");
    w.u8(7);
    w.u32(0xDEADBEEF);
    w.u64(1ull << 60);
    w.i64(-5);
    w.boolean(true);
    w.f64(-0.25);
    w.text("COM1,115200,N,8,1");
    w.blob(std::vector<std::uint8_t>{0, 255, 1});
    return w.take();
}

TEST(StateFile, RoundTripsAndNamesItsImage) {
    const auto state = sampleState();
    const Sha256 elf = digestOf("image one");
    const auto file = encodeStateFile(elf, state);
    EXPECT_EQ(file.size(),
              StateFileFormat::kHeaderBytes + state.size() + StateFileFormat::kTrailerBytes);
    EXPECT_EQ(decodeStateFile(file, elf), state);
    try {
        decodeStateFile(file, digestOf("image two"));
        FAIL() << "a state for another image was accepted";
    } catch (const StateFileError& e) {
        EXPECT_NE(std::string(e.what()).find("another image"), std::string::npos) << e.what();
    }
}

TEST(StateFile, EveryChangedByteAndEveryCutIsRefused) {
    const Sha256 elf = digestOf("image");
    const auto file = encodeStateFile(elf, sampleState());
    for (std::size_t i = 0; i < file.size(); ++i) {
        for (const std::uint8_t bit : {0x01, 0x80}) {
            auto changed = file;
            changed[i] ^= bit;
            EXPECT_THROW(decodeStateFile(changed, elf), StateFileError) << "byte " << i;
        }
    }
    for (std::size_t n = 0; n < file.size(); ++n) {
        const std::vector<std::uint8_t> cut(file.begin(),
                                            file.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(decodeStateFile(cut, elf), StateFileError) << "cut to " << n;
    }
    auto longer = file;
    longer.push_back(0);
    EXPECT_THROW(decodeStateFile(longer, elf), StateFileError);
}

} // namespace
} // namespace panelsim
