// Loading an image: where its bytes land, what the data regions hold before reset, and which
// files are refused with a clear message.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <unistd.h>
#include <vector>

#include "board_fixture.h"

using namespace panelsim;
using board_test::imagePath;
using board_test::loadedBoard;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector and no
// error, so callers assert the size before they index into it.
std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the bytes to a file in the temp directory and returns its path; the caller removes it.
// The process id keeps test processes running at the same time apart, and RefusesUnusableFiles
// recognises its own files by this name pattern.
std::string writeTemp(const std::string& name, const std::vector<char>& bytes) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("board_test_" + std::to_string(::getpid()) + "_" + name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anyone opens the path.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    return path.string();
}

// Returns the message of the ElfError that loading throws, or an empty string when the file is
// accepted. The board lives inside the try block, so it is gone before the result reaches the
// caller, which the descriptor count relies on.
std::string loadError(const std::string& path) {
    try {
        Board board;
        board.load(path);
    } catch (const ElfError& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(BoardLoad, InitialValuesSitBehindTheCodeAndDataHoldsGarbageUntilReset) {
    auto board = loadedBoard();
    // The initial values of init_words are loaded here, behind the code; reset copies them to
    // their run address.
    const GuestAddress etext = board->symbols().at("_etext").address;
    const GuestAddress init = board->symbol("init_words");
    const GuestAddress zeros = board->symbol("zero_words");
    EXPECT_EQ(board->read32(etext), 0x12345678u);
    EXPECT_EQ(board->read32(etext + 4), 0xCAFEF00Du);

    // Before reset neither region holds its final values, and the garbage is not uniform.
    EXPECT_NE(board->read32(init), 0x12345678u);
    unsigned zeroWords = 0;
    std::set<std::uint32_t> distinct;
    // 64 bytes are 16 words. None may be zero, so untouched memory cannot pass for cleared memory,
    // and more than 8 must differ from one another.
    for (GuestAddress a = zeros; a < zeros + 64; a += 4) {
        zeroWords += board->read32(a) == 0 ? 1 : 0;
        distinct.insert(board->read32(a));
    }
    EXPECT_EQ(zeroWords, 0u);
    EXPECT_GT(distinct.size(), 8u);

    board->runReset();
    EXPECT_EQ(board->read32(init), 0x12345678u);
    EXPECT_EQ(board->read32(init + 4), 0xCAFEF00Du);
    for (GuestAddress a = zeros; a < zeros + 64; a += 4) {
        EXPECT_EQ(board->read32(a), 0u) << std::hex << a;
    }
}

// Linkers give a segment of zero-initialised data alone its run address as load address;
// with no bytes to load it must not be taken for code placed outside the code region.
TEST(BoardLoad, AcceptsZeroInitialisedDataInASegmentOfItsOwn) {
    auto board = loadedBoard("bss_segment");
    const GuestAddress zeros = board->symbol("zero_words");
    EXPECT_NE(board->read32(zeros), 0u); // mapped, and garbage until reset
    // Reset has to do both jobs with this layout too: copy the initial values and clear the
    // segment that brought no bytes.
    board->runReset();
    EXPECT_EQ(board->read32(board->symbol("init_words")), 0x12345678u);
    for (GuestAddress a = zeros; a < zeros + 64; a += 4) {
        EXPECT_EQ(board->read32(a), 0u) << std::hex << a;
    }
}

TEST(BoardLoad, GarbageIsTheSameInEveryRun) {
    // Two boards with the default seed, alive together, so nothing from one board's memory or
    // address on the host may leak into the fill.
    auto a = loadedBoard();
    auto b = loadedBoard();
    const GuestAddress zeros = a->symbol("zero_words");
    for (GuestAddress p = zeros; p < zeros + 64; p += 4) {
        EXPECT_EQ(a->read32(p), b->read32(p));
    }
}

TEST(BoardLoad, GarbageFollowsTheRamSeed) {
    auto a = Board::fromElf(imagePath("board_test"), 1);
    auto b = Board::fromElf(imagePath("board_test"), 2);
    // Seed 0 stands apart: it fills memory with zeros instead of garbage.
    auto zero = Board::fromElf(imagePath("board_test"), 0);
    const GuestAddress zeros = a->symbol("zero_words");
    int differing = 0;
    for (GuestAddress p = zeros; p < zeros + 64; p += 4) {
        differing += a->read32(p) != b->read32(p) ? 1 : 0;
        EXPECT_EQ(zero->read32(p), 0u);
    }
    // 64 bytes in steps of 4 are 16 words, so each word must differ between seeds 1 and 2.
    EXPECT_EQ(differing, 16);
}

TEST(BoardLoad, SymbolsResolveBothWays) {
    auto board = loadedBoard();
    const Symbol& spin = board->symbols().at("spin");
    EXPECT_TRUE(spin.function);
    // The table keeps a function's plain, even address, while symbol() adds bit 0 to make it
    // callable. Offsets such as the spin+0x4 below are counted from the even one.
    EXPECT_EQ(spin.address % 2, 0u);
    EXPECT_EQ(board->symbol("spin"), spin.address | 1u);
    EXPECT_EQ(board->symbols().describe(spin.address + 4), "spin+0x4");
    // An address that belongs to no symbol comes out as bare hex, padded to eight digits.
    EXPECT_EQ(board->symbols().describe(0x00300000), "0x00300000");
    EXPECT_THROW(board->symbols().at("no_such_symbol"), std::out_of_range);
}

TEST(BoardLoad, RefusesUnusableFiles) {
    const std::vector<char> good = readFile(imagePath("board_test"));
    // Guards the patches and the 30-byte cut below, which index into the file without a check.
    ASSERT_GT(good.size(), 64u);
    // Changes one byte in a fresh copy, so each case has a single reason to be refused. Offsets 4
    // and 5 are the ELF class and byte order; 18 is the low byte of the machine number, so writing
    // 3 there reads as machine 3.
    auto patched = [&](std::size_t offset, char value) {
        auto bytes = good;
        bytes[offset] = value;
        return bytes;
    };
    // A 32-bit ELF header takes 52 bytes, so 30 end in the middle of it, with the leading magic,
    // class and byte order still good.
    const std::vector<char> truncatedHeader(good.begin(), good.begin() + 30);
    // Cut inside the first segment's bytes, past the ELF and program headers.
    const std::vector<char> truncatedBody(good.begin(), good.begin() + 0x1100);

    struct Case {
        const char* name;
        std::string path;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"missing file", "/nonexistent/panel.elf", "cannot open"},
        {"a directory", std::filesystem::temp_directory_path().string(), "is a directory"},
        {"not an ELF", writeTemp("text.elf", {'h', 'e', 'l', 'l', 'o'}), "not an ELF"},
        {"64-bit", writeTemp("class.elf", patched(4, 2)), "not a 32-bit ELF"},
        {"big-endian", writeTemp("endian.elf", patched(5, 2)), "not a little-endian ELF"},
        {"not ARM", writeTemp("machine.elf", patched(18, 3)), "not an ARM ELF (machine 3)"},
        {"truncated header", writeTemp("short.elf", truncatedHeader), "truncated"},
        {"truncated body", writeTemp("cut.elf", truncatedBody), "truncated"},
        {"no ResetISR", imagePath("board_test_noreset"), "no symbol ResetISR"},
        {"outside the map", imagePath("outside_map"), "outside the code region"},
    };
    for (const Case& c : cases) {
        const std::string message = loadError(c.path);
        EXPECT_NE(message.find(c.expected), std::string::npos)
            << c.name << ": got \"" << message << "\"";
        // Messages must fit on one line.
        EXPECT_EQ(message.find('\n'), std::string::npos) << c.name;
        // The list also holds the temp directory and test images, which must not be deleted. The
        // process id in the pattern keeps board_test_noreset.elf from matching.
        if (c.path.find("/board_test_" + std::to_string(::getpid()) + "_") != std::string::npos) {
            std::filesystem::remove(c.path); // one of the files written above
        }
    }
}

TEST(BoardLoad, RefusedFilesLeaveNoDescriptorOpen) {
    // Listing the directory opens a descriptor of its own, but it does so in both counts, so the
    // comparison still holds.
    auto openDescriptors = [] {
        const auto fds = std::filesystem::directory_iterator("/proc/self/fd");
        return std::distance(std::filesystem::begin(fds), std::filesystem::end(fds));
    };
    const std::string text = writeTemp("leak.elf", {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    const auto before = openDescriptors();
    // Three different ways out of the loader: contents that are no ELF, a path that is a
    // directory, and a real ELF refused for a missing symbol.
    for (const std::string& path :
         {text, std::filesystem::temp_directory_path().string(), imagePath("board_test_noreset")}) {
        // A non-empty message also proves that the file was refused; an accepted one would say
        // nothing about the error paths.
        EXPECT_FALSE(loadError(path).empty()) << path;
    }
    EXPECT_EQ(openDescriptors(), before);
    std::filesystem::remove(text);
}

TEST(BoardLoad, HostAccessIsCheckedAgainstTheMap) {
    auto board = loadedBoard();
    // Eight bytes, so that a read can start inside the address range and end outside it: from
    // kPlatformEnd - 4 the last four lie past the end, and from 0xFFFFFFFC the end wraps round to
    // 4.
    std::array<std::uint8_t, 8> buf{};
    EXPECT_THROW(board->read32(0), GuestFault); // page 0 stays unmapped
    EXPECT_THROW(board->read32(0x40000000), GuestFault);
    EXPECT_THROW(board->read(memory_map::kPlatformEnd - 4, buf), GuestFault); // runs off the end
    EXPECT_THROW(board->read(0xFFFFFFFC, buf), GuestFault);                   // wraps around
    EXPECT_THROW(board->write32(memory_map::kCodeBase, 0), GuestFault);       // code is read-only
    // The counterpart to the refusals above: a mapped, writable word takes the value and gives it
    // back.
    EXPECT_NO_THROW(board->write32(memory_map::kServiceTablePointer, 0x2000));
    EXPECT_EQ(board->read32(memory_map::kServiceTablePointer), 0x2000u);
}

TEST(BoardLoad, ServedEntriesAndAllocationsAreDistinct) {
    auto board = loadedBoard();
    const GuestAddress a = board->serve("a", [](ServiceCall&) { return 0u; });
    const GuestAddress b = board->serve("b", [](ServiceCall&) { return 0u; });
    // Bit 0 is set so that guest code can branch to the entry as Thumb code.
    EXPECT_EQ(a & 1u, 1u);
    EXPECT_EQ(b & 1u, 1u);
    EXPECT_NE(a, b);
    EXPECT_GE(a, memory_map::kServedBase);
    EXPECT_LT(b, memory_map::kServedEnd);

    const GuestAddress p = board->allocate(10);
    // The first block ends at p + 10, so a start on a multiple of 32 has to be rounded up past it.
    const GuestAddress q = board->allocate(64, 32);
    EXPECT_GE(p, memory_map::kPlatformHeapBase);
    EXPECT_GE(q, p + 10);
    EXPECT_EQ(q % 32, 0u);
    // Allocated memory starts as zero, unlike the data regions, which hold garbage until reset.
    EXPECT_EQ(board->read32(q), 0u);
    // Taken as a size, the end address is larger than the space between the heap's base and that
    // end, so the request cannot fit.
    EXPECT_THROW(board->allocate(memory_map::kPlatformEnd), std::length_error);
}

// Nothing makes a program-header table start on a multiple of its alignment: one moved to an
// odd offset at the end of the file is read as well as the original.
TEST(BoardLoad, ReadsProgramHeadersAtAnyOffset) {
    std::vector<char> bytes = readFile(imagePath("board_test"));
    ASSERT_GT(bytes.size(), 64u);
    // Reads a header field of two or four bytes. The value starts at zero, so a two-byte field
    // leaves the upper half clear; this counts on a little-endian host. Copying avoids any demand
    // on alignment.
    auto field = [&](std::size_t offset, std::size_t size) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + offset, size);
        return v;
    };
    // Offsets 28, 42 and 44 of a 32-bit ELF header hold the table's position, the size of one
    // entry and the number of entries.
    const std::uint32_t phoff = field(28, 4);
    const std::uint32_t phentsize = field(42, 2);
    const std::uint32_t phnum = field(44, 2);
    // For example 4099 bytes: 4099 % 4 is 3, so the new size is 4099 + 6 - 3 = 4102, which is 4 *
    // 1025 + 2.
    bytes.resize(bytes.size() + 6 - bytes.size() % 4, '\0'); // 2 past a multiple of four
    // Taken before the table is appended, so it is the offset at which the copy starts.
    const auto moved = static_cast<std::uint32_t>(bytes.size());
    bytes.insert(bytes.end(), bytes.begin() + phoff, bytes.begin() + phoff + phentsize * phnum);
    // Points the header at the copy. The old table stays in the file, but nothing refers to it any
    // more.
    std::memcpy(bytes.data() + 28, &moved, 4);

    const std::string path = writeTemp("odd_phdrs.elf", bytes);
    Board board;
    board.load(path);
    board.setTickPeriod(0);
    EXPECT_EQ(board.call(board.symbol("add6"), {1, 2, 3, 4, 5, 6}), 21u);
    std::filesystem::remove(path);

    // The same bytes parsed straight from memory, then compared with the untouched image: moving
    // the table must change neither the contents of a segment nor where it is loaded.
    const auto image = ElfImage::fromMemory(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    const auto original = ElfImage::read(imagePath("board_test"));
    // Asserted because the loop indexes both lists with one counter.
    ASSERT_EQ(image.segments.size(), original.segments.size());
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        EXPECT_EQ(image.segments[i].bytes, original.segments[i].bytes) << i;
        EXPECT_EQ(image.segments[i].loadAddress, original.segments[i].loadAddress) << i;
    }
}
