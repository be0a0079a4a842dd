// The image's debug console on the board: semihosting calls answered with the run going on
// after the bkpt, bad argument blocks as faults, and the trace unit's stimulus ports with
// their enable, privilege, control and lock registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "sim/base/state_stream.h"
#include "sim/board/itm_unit.h"
#include "sim/board/semihosting.h"

using namespace panelsim;

namespace {

constexpr GuestAddress kItm = ItmUnit::kBase;
constexpr GuestAddress kTer = kItm + ItmUnit::kTraceEnable;
constexpr GuestAddress kTpr = kItm + ItmUnit::kTracePrivilege;
constexpr GuestAddress kTcr = kItm + ItmUnit::kTraceControl;
constexpr GuestAddress kLar = kItm + ItmUnit::kLockAccess;
constexpr GuestAddress kLsr = kItm + ItmUnit::kLockStatus;
// The halting and monitor registers are reached through kControlPage, not through the trace unit's
// own block at kItm.
constexpr GuestAddress kDhcsr = ItmUnit::kControlPage + ItmUnit::kHaltingControl;
constexpr GuestAddress kDemcr = ItmUnit::kControlPage + ItmUnit::kMonitorControl;
constexpr std::uint32_t kUnlock = ItmUnit::kUnlockKey;

// One console output as the listener saw it. The bytes are copied into a string of their own, so
// an entry can be checked long after the listener has returned.
struct Heard {
    ConsoleOutput::Source source;
    unsigned channel;
    std::string bytes;
    unsigned size;
    std::uint32_t value;
};

// Runs small guest routines of the "console" image and collects what they print. Guest registers
// are reached through the image's own load and store routines, so each access takes the path a
// real program's would. Arguments in memory are written straight to the board.
class Console : public ::testing::Test {
  protected:
    // GoogleTest runs this before each test, and one test calls it again for a new board per case.
    // It replaces the board and the block address but leaves heard as it is.
    void SetUp() override {
        board = board_test::loadedBoard("console");
        board->setConsoleListener([this](const ConsoleOutput& o) {
            heard.push_back({o.source, o.channel, std::string(o.bytes), o.size, o.value});
        });
        block = board->symbols().at("block").address;
    }
    std::uint32_t semihost(std::uint32_t op, std::uint32_t argument) {
        return board->call(board->symbol("semihost"), {op, argument});
    }
    // An argument block of words in the image's buffer.
    GuestAddress words(std::initializer_list<std::uint32_t> values) {
        // Each call starts again at the front of the buffer, so a second block overwrites the
        // first. words({2, hello, 3}) puts 2 at block, hello at block + 4 and 3 at block + 8, and
        // returns block.
        GuestAddress at = block;
        for (const std::uint32_t v : values) {
            board->write32(at, v);
            at += 4;
        }
        return block;
    }
    // The width is the name of a guest routine, such as "store8", which makes the access with that
    // size.
    void store(const char* width, GuestAddress address, std::uint32_t value) {
        board->call(board->symbol(width), {address, value});
    }
    std::uint32_t load(GuestAddress address) {
        return board->call(board->symbol("load32"), {address});
    }
    // Joins the output of all sources and channels in the order it arrived. A test that cares
    // about the channel has to look at heard itself.
    std::string text() const {
        std::string all;
        for (const Heard& h : heard) {
            all += h.bytes;
        }
        return all;
    }
    // Gives back the report of the fault that run is expected to cause. If run returns normally,
    // the test is marked as failed but goes on with an empty report.
    FaultReport crashOf(const std::function<void()>& run) {
        try {
            run();
        } catch (const GuestCrash& e) {
            return e.report();
        }
        ADD_FAILURE() << "the run did not fault";
        return {};
    }

    std::unique_ptr<Board> board;
    std::vector<Heard> heard;
    GuestAddress block = 0;
};

TEST_F(Console, SemihostingWritesReachTheConsoleAndTheRunGoesOn) {
    const GuestAddress hello = board->symbols().at("hello").address;
    EXPECT_EQ(semihost(0x04, hello), 0u); // SYS_WRITE0
    // The character sits 32 bytes in, clear of the three argument words that the next write puts
    // at the front of the block. SYS_WRITEC takes the character's address, not its value.
    board->write8(block + 32, 'x');
    semihost(0x03, block + 32);                          // SYS_WRITEC
    // Three bytes of "hello\n" are asked for, so "hel" follows the "x". The result counts the
    // bytes not written, hence 0.
    EXPECT_EQ(semihost(0x05, words({2, hello, 3})), 0u); // SYS_WRITE to the error handle
    EXPECT_EQ(text(), "hello\nxhel");
    EXPECT_EQ(heard.back().channel, Semihosting::kErrors);
    EXPECT_EQ(heard.front().source, ConsoleOutput::Source::Semihosting);

    // Two calls in one guest call, callee-saved registers kept: the run resumes after each.
    heard.clear();
    EXPECT_EQ(board->call(board->symbol("semihost_twice"), {0x05, words({1, hello, 6})}), 0u);
    EXPECT_EQ(text(), "hello\nhello\n");
}

TEST_F(Console, OtherOperationsAnswerAsTheConventionSays) {
    // Opens a name the way the guest would. The name goes 40 bytes in, so that the argument words
    // do not overwrite it.
    auto open = [&](const char* name, std::uint32_t mode) {
        const GuestAddress at = block + 40;
        const std::string s(name);
        // The loop runs one past the end to write the closing zero, which the length passed leaves
        // out: ":tt" takes four bytes and is passed as 3.
        for (std::size_t i = 0; i <= s.size(); ++i) {
            board->write8(at + static_cast<GuestAddress>(i), i < s.size() ? s[i] : 0);
        }
        return semihost(0x01, words({at, mode, static_cast<std::uint32_t>(s.size())}));
    };
    EXPECT_EQ(open(":tt", 0), 0u);
    EXPECT_EQ(open(":tt", 4), 1u);
    EXPECT_EQ(open(":tt", 8), 2u);
    EXPECT_EQ(open("log.txt", 4), 0xFFFFFFFFu); // no host files
    EXPECT_EQ(semihost(0x13, 0), 13u);          // SYS_ERRNO: EACCES

    struct Case {
        std::uint32_t op;
        std::vector<std::uint32_t> block; // none: the argument is 0
        std::uint32_t result;
    };
    // Reads and writes answer with the count of bytes left undone, so a full count means nothing
    // was moved: 10 of 10 for the read at the end of input, 7 of 7 for the write to handle 5.
    const std::vector<Case> cases = {
        {0x09, {1}, 1},             // SYS_ISTTY on the output
        {0x09, {7}, 0},             // ... on no handle
        {0x02, {1}, 0},             // SYS_CLOSE the output
        {0x02, {9}, 0xFFFFFFFF},    // ... no handle
        {0x06, {0, block, 10}, 10}, // SYS_READ the input: at its end, nothing read
        {0x05, {5, block, 7}, 7},   // SYS_WRITE to no handle: nothing written
        {0x08, {0xFFFFFFFF}, 1},    // SYS_ISERROR
        {0x08, {3}, 0},
        {0x0A, {1, 0}, 0xFFFFFFFF},     // SYS_SEEK on the console
        {0x0E, {block, 1}, 0xFFFFFFFF}, // SYS_REMOVE
        {0x12, {block, 1}, 0xFFFFFFFF}, // SYS_SYSTEM runs nothing
        {0x31, {}, 72'000'000},         // SYS_TICKFREQ
    };
    for (const Case& c : cases) {
        GuestAddress argument = 0;
        if (!c.block.empty()) {
            for (std::size_t i = 0; i < c.block.size(); ++i) {
                board->write32(block + static_cast<GuestAddress>(4 * i), c.block[i]);
            }
            argument = block;
        }
        EXPECT_EQ(semihost(c.op, argument), c.result) << "operation " << c.op;
    }
    EXPECT_TRUE(heard.empty());

    // 1.234567 s is 123.4567 centiseconds and is cut to 123, and to 1 in whole seconds. The calls
    // made earlier have spent time too, but the total only has to stay below 1.24 s.
    board->clock().advanceMicroseconds(1'234'567);
    EXPECT_EQ(semihost(0x10, 0), 123u); // SYS_CLOCK: centiseconds of virtual time
    EXPECT_EQ(semihost(0x11, 0), 1u);   // SYS_TIME: the panel's clock starts at the epoch
    const std::uint64_t before = board->clock().cycles();
    EXPECT_EQ(semihost(0x30, block), 0u); // SYS_ELAPSED: the cycles, low word first
    const std::uint64_t elapsed =
        board->read32(block) | static_cast<std::uint64_t>(board->read32(block + 4)) << 32;
    // The count is taken in the middle of the guest call, so it lies strictly between the clock's
    // readings before and after it.
    EXPECT_GT(elapsed, before);
    EXPECT_LT(elapsed, board->clock().cycles());
}

TEST_F(Console, BadArgumentsAndUnservedCallsAreFaults) {
    struct Case {
        std::uint32_t op;
        // A function, not a value, because some arguments must be written into the board that the
        // loop creates for the case.
        std::function<std::uint32_t()> argument;
        FaultKind kind;
        const char* part;
    };
    const GuestAddress dataEnd = memory_map::kDataBase + 0x1000; // the image's data: one page
    const std::vector<Case> cases = {
        {0x04, [] { return 0x40000000u; }, FaultKind::BadServiceArgument, "SYS_WRITE0"},
        {0x03, [] { return 0u; }, FaultKind::BadServiceArgument, "SYS_WRITEC"},
        {0x05, [] { return 0x00000010u; }, FaultKind::BadServiceArgument, "SYS_WRITE"},
        {0x05,
         [&] {
             // The block itself can be read, but its text starts three bytes before the end of the
             // data and claims 100, so the fault comes from the fourth byte.
             return words({1, dataEnd - 3, 100});
         },
         FaultKind::BadServiceArgument, "SYS_WRITE"},
        {0x42, [] { return 0u; }, FaultKind::Exception, "0x42"},
        {0x07, [] { return 0u; }, FaultKind::Exception, "SYS_READC"},
        {0x18, [] { return 0x20026u; }, FaultKind::Exception, "asked to end the run"},
        {0x20,
         [&] {
             // This call takes a block whose second word is the status, while 0x18 above takes its
             // value directly as the argument.
             return words({0x20026, 3});
         },
         FaultKind::Exception, "with status 3"},
    };
    for (const Case& c : cases) {
        SetUp();
        // Worked out before crashOf, so that only the semihosting call itself runs where a fault
        // is expected.
        const GuestAddress argument = c.argument();
        const FaultReport r = crashOf([&] { semihost(c.op, argument); });
        EXPECT_EQ(r.kind, c.kind) << c.part << ": " << r.message;
        EXPECT_NE(r.message.find(c.part), std::string::npos) << r.message;
        EXPECT_EQ(r.pcSymbol, "semihost");
        // The board is usable after the fault.
        EXPECT_EQ(semihost(0x31, 0), 72'000'000u);
    }
}

TEST_F(Console, AWriteRunningOffMemoryPassesOnWhatItReadBeforeTheFault) {
    const GuestAddress dataEnd = memory_map::kDataBase + 0x1000;
    board->write8(dataEnd - 2, 'o');
    board->write8(dataEnd - 1, 'k');
    // Only the last two bytes of the page can be read out of the 100 asked for. The report is
    // dropped here, yet crashOf still fails the test if no fault comes.
    crashOf([&] { semihost(0x05, words({1, dataEnd - 2, 100})); });
    EXPECT_EQ(text(), "ok");
}

TEST_F(Console, StimulusPortsPassOnWritesOfEachWidth) {
    store("store8", kItm, 'A');
    // The guest is little-endian, so the low byte 'B' comes out first.
    store("store16", kItm, 'B' | 'C' << 8);
    // Ports are one word apart, so port 3 is at offset 12.
    store("store32", kItm + 4 * 3, 0xCAFEF00D);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].source, ConsoleOutput::Source::Itm);
    EXPECT_EQ(heard[0].bytes, "A");
    EXPECT_EQ(heard[1].bytes, "BC");
    EXPECT_EQ(heard[2].channel, 3u);
    EXPECT_EQ(heard[2].size, 4u);
    EXPECT_EQ(heard[2].value, 0xCAFEF00Du);
    EXPECT_EQ(load(kItm), 1u);        // ready for the next write
    EXPECT_EQ(load(kDhcsr) & 1u, 1u); // a debugger is on
}

TEST_F(Console, EnableControlAndLockRegistersAreHonoured) {
    // Clears what was heard first, so the answer is about this one write alone.
    auto port0Heard = [&] {
        heard.clear();
        store("store8", kItm, 'z');
        return !heard.empty();
    };
    // Locked at power-on: the write to the enable register is dropped, and noted.
    board->tracer().toMemory();
    EXPECT_EQ(load(kLsr), 3u);
    store("store32", kTer, 0);
    EXPECT_TRUE(port0Heard());
    const auto& records = board->tracer().records();
    // Exactly one record is expected: the write to the port that follows the dropped one passes
    // and adds no note about the lock. Records without a "what" field count as empty text.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const nlohmann::json& r) {
                                return r.value("what", "").find("locked") != std::string::npos;
                            }),
              1);

    store("store32", kLar, kUnlock);
    // Bit 1 is the locked state: the status goes from 3 to 1 once the key is written, while bit 0
    // stays set.
    EXPECT_EQ(load(kLsr), 1u);
    store("store32", kTer, 0xFFFFFFFE); // port 0 off, the others on
    EXPECT_FALSE(port0Heard());
    EXPECT_EQ(load(kTer), 0xFFFFFFFEu);
    store("store32", kTer, 1);
    EXPECT_TRUE(port0Heard());

    store("store32", kTcr, 0); // the unit off: nothing passes, the ports read not ready
    EXPECT_FALSE(port0Heard());
    EXPECT_EQ(load(kItm), 0u);
    // The register still holds 1 from before. Had this 0 been taken, the read below would give 0
    // and port 0 would stay silent once the unit is on again.
    store("store32", kTer, 0); // the enable register takes writes only with the unit on
    store("store32", kTcr, 1);
    EXPECT_EQ(load(kTer), 1u);
    EXPECT_TRUE(port0Heard());

    store("store32", kDemcr, 0); // trace off in the debug monitor register
    EXPECT_FALSE(port0Heard());
    // Setting bit 24 is enough to bring port 0 back, since the enable and control registers kept
    // their values meanwhile.
    store("store32", kDemcr, 1u << 24);
    EXPECT_TRUE(port0Heard());
    EXPECT_EQ(load(kDemcr), 1u << 24);
}

TEST_F(Console, PortsKeptForPrivilegedCodeDropUnprivilegedWrites) {
    // The privilege register is behind the same lock, so the key has to come first.
    store("store32", kLar, kUnlock);
    store("store32", kTpr, 1); // ports 0-7 for privileged code only
    board->call(board->symbol("store32_unprivileged"), {kItm + 4, 'p'});
    EXPECT_TRUE(heard.empty());
    // Port 8 belongs to the next group, whose bit is clear. Hearing it shows that the write to
    // port 1 was dropped because of the mask, not because every unprivileged write is.
    board->call(board->symbol("store32_unprivileged"), {kItm + 4 * 8, 'q'});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].channel, 8u);
}

TEST_F(Console, OtherSystemControlRegistersAreFaults) {
    const FaultReport w = crashOf([&] { store("store32", 0xE000E010, 1); }); // SysTick's
    EXPECT_EQ(w.kind, FaultKind::UnmappedWrite);
    EXPECT_EQ(w.accessAddress, 0xE000E010u);
    EXPECT_NE(w.message.find("system control space"), std::string::npos) << w.message;
    // Reads have a fault kind of their own, so a load is tried as well as the store.
    const FaultReport r = crashOf([&] { load(0xE000ED00); });
    EXPECT_EQ(r.kind, FaultKind::UnmappedRead);
}

TEST_F(Console, TheUnitsRegistersAreSavedWithTheBoard) {
    store("store32", kLar, kUnlock);
    // An open lock and a disabled port 0 both differ from the power-on state, so a restore that
    // missed either would show below.
    store("store32", kTer, 0);
    StateWriter out;
    board->saveState(out);
    auto restored = board_test::loadedBoard("console");
    std::vector<Heard> later;
    // The fixture's listener is tied to the fixture's board, so the restored one needs its own to
    // show whether anything gets through.
    restored->setConsoleListener([&](const ConsoleOutput& o) {
        later.push_back({o.source, o.channel, std::string(o.bytes), o.size, o.value});
    });
    StateReader in(out.bytes());
    restored->restoreState(in);
    restored->call(restored->symbol("store8"), {kItm, 'z'});
    EXPECT_TRUE(later.empty());
    // A newly loaded board would answer 3 here, being locked.
    EXPECT_EQ(restored->call(restored->symbol("load32"), {kLsr}), 1u);
}

} // namespace
