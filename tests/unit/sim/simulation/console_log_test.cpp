// The console's text and the ports' traffic as kept for reading and expectations: places that
// count from the first byte, tails that a saved state keeps, and a restored log that goes on
// as the uninterrupted one.
#include <gtest/gtest.h>

#include <string>

#include "sim/base/state_stream.h"
#include "sim/board/trace.h"
#include "sim/simulation/console_log.h"
#include "sim/simulation/kept_text.h"
#include "sim/simulation/port_traffic.h"

namespace panelsim {
namespace {

ConsoleOutput text(std::string_view bytes, std::uint64_t at,
                   ConsoleOutput::Source source = ConsoleOutput::Source::Semihosting) {
    ConsoleOutput out;
    out.source = source;
    out.channel = source == ConsoleOutput::Source::Semihosting ? 1 : 0;
    out.bytes = bytes;
    out.microseconds = at;
    return out;
}

ConsoleOutput record(unsigned port, std::uint32_t value, std::uint64_t at) {
    ConsoleOutput out;
    out.source = ConsoleOutput::Source::Itm;
    out.channel = port;
    out.size = 4;
    out.value = value;
    out.microseconds = at;
    return out;
}

template <typename T>
void roundTrip(const T& from, T& into) {
    StateWriter out;
    T::transfer(out, from);
    StateReader in(out.bytes());
    T::transfer(in, into);
    EXPECT_TRUE(in.atEnd());
}

TEST(KeptText, PlacesCountFromTheFirstByteWhateverTheFrontLoses) {
    KeptText kept(8, 4);
    kept.append("0123456789");
    EXPECT_EQ(kept.since(0), "0123456789"); // up to twice the kept bytes
    kept.append("abcdefghij");
    EXPECT_EQ(kept.end(), 20u);
    EXPECT_EQ(kept.keptFrom(), 12u);
    EXPECT_EQ(kept.since(0), "cdefghij"); // older places read from the oldest kept byte
    EXPECT_EQ(kept.since(15), "fghij");
    EXPECT_EQ(kept.since(20), "");
    EXPECT_EQ(kept.since(99), "");

    // A state keeps the count and the last bytes: a place means the same byte after it.
    KeptText restored(8, 4);
    roundTrip(kept, restored);
    EXPECT_EQ(restored.end(), 20u);
    EXPECT_EQ(restored.keptFrom(), 16u);
    EXPECT_EQ(restored.since(17), "hij");
    restored.append("XY");
    EXPECT_EQ(restored.since(20), "XY");
}

TEST(KeptText, AStateWithMoreTextThanWrittenOrTooLongATailIsRefused) {
    const auto damaged = [](std::uint64_t end, const std::string& tail) {
        StateWriter out;
        out.u64(end);
        out.text(tail);
        StateReader in(out.bytes());
        KeptText kept(8, 4);
        KeptText::transfer(in, kept);
    };
    EXPECT_THROW(damaged(2, "abc"), StateError);
    EXPECT_THROW(damaged(100, "abcde"), StateError);
    EXPECT_NO_THROW(damaged(100, "abcd"));
}

TEST(ConsoleLog, ARestoredLogGoesOnAsTheUninterruptedOne) {
    Trace whole;
    whole.toMemory();
    ConsoleLog uninterrupted;
    Trace before;
    before.toMemory();
    ConsoleLog saved;
    for (ConsoleLog* log : {&uninterrupted, &saved}) {
        Trace& trace = log == &saved ? before : whole;
        log->take(text("boot\nhalf a ", 10), trace);
        for (unsigned i = 0; i < 300; ++i) {
            log->take(record(1 + i % 31, i, 20 + i), trace);
        }
    }
    ConsoleLog restored;
    roundTrip(saved, restored);
    EXPECT_EQ(restored.textBytes(), uninterrupted.textBytes());
    EXPECT_EQ(restored.textSince(0), "boot\nhalf a ");
    EXPECT_EQ(restored.recordCount(), 300u);
    ASSERT_EQ(restored.records().size(), ConsoleLog::kSavedRecords);
    EXPECT_EQ(restored.records().back().value, 299u);
    EXPECT_EQ(restored.records().back().port, 1 + 299 % 31);

    // The line begun before the state ends after it in one trace record, as it does in the
    // run that was never saved.
    Trace after;
    after.toMemory();
    restored.take(text("line\n", 400), after);
    uninterrupted.take(text("line\n", 400), whole);
    ASSERT_FALSE(after.records().empty());
    EXPECT_EQ(after.records().back(), whole.records().back());
    EXPECT_EQ(after.records().back()["text"], "half a line\n");
    EXPECT_EQ(restored.textSince(5), uninterrupted.textSince(5));
}

TEST(ConsoleLog, ASilentStretchIsKeptForReadingButTracedNowhere) {
    Trace trace;
    trace.toMemory();
    trace.muteBefore(100);
    ConsoleLog log;
    log.take(text("told before\n", 50), trace, true);
    log.take(text("new\n", 150), trace);
    EXPECT_EQ(log.textSince(0), "told before\nnew\n");
    ASSERT_EQ(trace.records().size(), 1u);
    EXPECT_EQ(trace.records()[0]["text"], "new\n");
}

TEST(PortTraffic, EachPortEachWayByNameInEitherCaseAndThroughAState) {
    PortTraffic traffic;
    traffic.add("COM1", "01:RD;31\r", "01=+0\r");
    traffic.add("com2", "x", "");
    traffic.add("COM1", "01:RD;31\r", "");
    EXPECT_EQ(traffic.text("com1", PortTraffic::Direction::Sent).all(), "01:RD;31\r01:RD;31\r");
    EXPECT_EQ(traffic.text("COM1", PortTraffic::Direction::Received).all(), "01=+0\r");
    EXPECT_EQ(traffic.text("COM2", PortTraffic::Direction::Sent).all(), "x");
    EXPECT_EQ(traffic.text("COM3", PortTraffic::Direction::Sent).end(), 0u);

    PortTraffic restored;
    roundTrip(traffic, restored);
    EXPECT_EQ(restored.text("COM1", PortTraffic::Direction::Sent).since(9), "01:RD;31\r");
    EXPECT_EQ(restored.text("COM2", PortTraffic::Direction::Sent).end(), 1u);
}

} // namespace
} // namespace panelsim
