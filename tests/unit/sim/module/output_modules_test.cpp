// The digital I/O and analog-output modules: their commands, inputs over time, latches,
// counters, refusals and saved states.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/base/input_error.h"
#include "sim/base/state_stream.h"
#include "sim/module/analog_output_model.h"
#include "sim/module/digital_io_model.h"

namespace panelsim {
namespace {

// Drives the digital I/O and analog-output models in process, passing request text and a time in
// microseconds to respond and comparing the reply bytes. Tables of request/reply pairs run in
// order against one model, so a row depends on the state left by the rows before it, including the
// error that ER reports. Other tests set inputs, counters and faults directly and choose the times
// themselves, so nothing waits on a real clock. Save and restore pass through StateWriter and
// StateReader, and the restored model is compared with the one it came from.
constexpr std::uint64_t kMs = 1000;
using protocol::ModuleError;

// The code's byte goes out as hex text behind "01=", so this matches the ER answer of a module at
// address 1.
std::string errorReply(ModuleError e) {
    return "01=" + protocol::hexText(static_cast<std::uint8_t>(e)) + "\r";
}

TEST(DigitalIoModule, OutputsAreSwitchedAndReadBack) {
    DigitalIoModel dio;
    // Row order matters. 00A5 has bits 0, 2, 5 and 7 set; setting bit 1 gives 00A7 and clearing
    // bit 0 gives 00A6, the value that must survive the refusals. ER is asked after several
    // refusals and names the latest one.
    const std::vector<std::pair<std::string, std::string>> exchanges{
        {"01:DO", "01=0000\r"},
        {"01:DW,00A5", "01=\r"},
        {"01:DO", "01=00A5\r"},
        {"01:DB,1,1", "01=\r"},
        {"01:DB,0,0", "01=\r"},
        {"01:DO", "01=00A6\r"},
        {"01:DA", "01=00A6,0000\r"},
        // Refused, and nothing changes: a bit past output 7, channel 8, a bit that is not 0/1.
        {"01:DW,0100", "01!\r"},
        {"01:DB,8,1", "01!\r"},
        {"01:ER", errorReply(ModuleError::NoChannel)},
        {"01:DB,2,2", "01!\r"},
        {"01:DW", "01!\r"},
        {"01:DO,1", "01!\r"},
        {"01:ER", errorReply(ModuleError::BadValue)},
        {"01:RD", "01!\r"}, // an input module's command
        {"01:ER", errorReply(ModuleError::UnknownCommand)},
        {"01:DO", "01=00A6\r"},
    };
    for (const auto& [request, reply] : exchanges) {
        EXPECT_EQ(dio.respond(request, 0).bytes, reply) << request;
    }
}

TEST(DigitalIoModule, InputChangesSetTheLatchesAndCountTheRisingEdges) {
    DigitalIoModel dio;
    // Input 3 is bit 3 of the masks, hence 0008 in both the DI and LR replies.
    dio.setInput(3, SteadyInput{true}, 10 * kMs);
    EXPECT_EQ(dio.respond("01:DI", 11 * kMs).bytes, "01=0008\r");
    EXPECT_EQ(dio.respond("01:LR", 11 * kMs).bytes, "01=0008\r");
    dio.setInput(3, SteadyInput{false}, 20 * kMs);
    dio.setInput(5, SteadyInput{false}, 20 * kMs); // no change: no edge
    // The on-latch comes first and the off-latch second: the fall at 20 ms sets the second without
    // clearing the first.
    EXPECT_EQ(dio.respond("01:LA", 21 * kMs).bytes, "01=0008,0008\r");
    // LC clears the on-latches and leaves the off-latches; LX below does the reverse.
    EXPECT_EQ(dio.respond("01:LC", 22 * kMs).bytes, "01=\r");
    EXPECT_EQ(dio.respond("01:LA", 23 * kMs).bytes, "01=0000,0008\r");
    EXPECT_EQ(dio.respond("01:LX", 24 * kMs).bytes, "01=\r");
    EXPECT_EQ(dio.respond("01:LA", 25 * kMs).bytes, "01=0000,0000\r");
    // Clearing the latches leaves the counter alone, so the one rising edge of input 3 still
    // counts.
    EXPECT_EQ(dio.respond("01:CR,3", 26 * kMs).bytes, "01=00000001\r");
    EXPECT_EQ(dio.respond("01:CR,5", 26 * kMs).bytes, "01=00000000\r");
}

TEST(DigitalIoModule, APulseCountsTheSameHoweverOftenItIsAsked) {
    DigitalIoConfig config;
    // On for 30 ms every 100 ms from 5 ms on: on-edges at 5, 105, ..., off at 35, 135, ...
    config.inputs[0] = PulseInput{5 * kMs, 100 * kMs, 30 * kMs};
    DigitalIoModel once(config);
    DigitalIoModel often(config);
    // The last step is 142 * 7 = 994 ms, so the comparison at 994 ms does not ask this model about
    // an earlier time.
    for (std::uint64_t t = 0; t <= 1000 * kMs; t += 7 * kMs) {
        often.inputs(t);
    }
    EXPECT_EQ(once.counter(0, 994 * kMs), often.counter(0, 994 * kMs));
    EXPECT_EQ(once.counter(0, 994 * kMs), 10u); // 5, 105, ..., 905 ms
    // The eleventh on-edge is at 5 + 10 * 100 = 1005 ms and counts at that very microsecond.
    EXPECT_EQ(once.counter(0, 1005 * kMs), 11u);
    EXPECT_EQ(once.inputs(1010 * kMs), 1);
    EXPECT_EQ(once.inputs(1035 * kMs), 0); // off at its end
    EXPECT_EQ(once.offLatch(1035 * kMs), 1);

    // A pulse set from a front end starts then: on at once, the next edge a period later.
    DigitalIoModel live;
    live.setInput(1, PulseInput{0, 10 * kMs, 5 * kMs}, 1000 * kMs);
    EXPECT_EQ(live.counter(1, 1000 * kMs), 1u);
    EXPECT_EQ(live.counter(1, 1009 * kMs), 1u);
    EXPECT_EQ(live.counter(1, 1010 * kMs), 2u);
    // An on-time as long as the period would never go off, so it is refused; inputs run from 0 to
    // 7, so 8 is refused too.
    EXPECT_THROW(live.setInput(1, PulseInput{0, 10 * kMs, 10 * kMs}, 0), InputError);
    EXPECT_THROW(live.setInput(8, SteadyInput{true}, 0), InputError);
}

TEST(DigitalIoModule, CountersWrapWithTheirOverflowFlag) {
    DigitalIoModel dio;
    // Two below the wrap: the three rising edges take the count to FFFFFFFF, 0 and then 1.
    dio.setCounter(2, 0xFFFFFFFE, 0);
    for (std::uint64_t k = 1; k <= 3; ++k) {
        dio.setInput(2, SteadyInput{true}, 2 * k * kMs);
        // The input must go off again, or the next switch-on would be no change and count nothing.
        dio.setInput(2, SteadyInput{false}, (2 * k + 1) * kMs);
    }
    const std::vector<std::pair<std::string, std::string>> exchanges{
        {"01:CR,2", "01=00000001\r"}, {"01:CO,2", "01=1\r"}, {"01:CC,2", "01=\r"},
        {"01:CR,2", "01=00000000\r"}, {"01:CO,2", "01=1\r"}, // ClearDICNT keeps the flag
        {"01:CZ,2", "01=\r"},         {"01:CO,2", "01=0\r"}, {"01:CR,9", "01!\r"},
        {"01:CR", "01!\r"},
    };
    for (const auto& [request, reply] : exchanges) {
        EXPECT_EQ(dio.respond(request, 10 * kMs).bytes, reply) << request;
    }
}

TEST(DigitalIoModule, AWriteTakesEffectWhateverBecomesOfItsAnswer) {
    DigitalIoModel dio;
    // The silence covers 0 to 5 ms. The write at 1 ms falls inside it and gets no answer; the read
    // at 6 ms is past it.
    dio.wire().faults.push_back({ModuleFault::Silence, 0, 5 * kMs});
    EXPECT_EQ(dio.respond("01:DW,0003", kMs).bytes, "");
    EXPECT_EQ(dio.outputs(), 3);
    EXPECT_EQ(dio.respond("01:DO", 6 * kMs).bytes, "01=0003\r");
}

TEST(DigitalIoModule, ASavedStateGoesOnAsTheModuleWould) {
    DigitalIoConfig config;
    config.inputs[0] = PulseInput{0, 40 * kMs, 10 * kMs};
    config.address = 7;
    DigitalIoModel original(config);
    original.respond("07:DW,0081", 0);
    original.setInput(4, SteadyInput{true}, 50 * kMs);
    original.respond("07:ES,33", 55 * kMs);
    StateWriter out;
    original.save(out);
    // Built with the default address 1, so it can answer to 07 below only if restore brings the
    // address back as well.
    DigitalIoModel restored;
    StateReader in(out.bytes());
    restored.restore(in);
    // Restore must consume exactly what save wrote; bytes left over would mean the two disagree on
    // the layout.
    EXPECT_TRUE(in.atEnd());
    // Asked long after the save, so the pulse on input 0 must keep its phase and count the edges
    // in between.
    for (const char* request : {"07:DA", "07:LA", "07:CR,0", "07:CR,4", "07:ER"}) {
        EXPECT_EQ(restored.respond(request, 500 * kMs).bytes,
                  original.respond(request, 500 * kMs).bytes)
            << request;
    }
    // A damaged state is refused, not taken.
    std::vector<std::uint8_t> bytes(out.bytes().begin(), out.bytes().end());
    bytes.resize(bytes.size() - 3);
    StateReader cut(bytes);
    EXPECT_THROW(restored.restore(cut), StateError);
}

TEST(AnalogOutputModule, ValuesInTheRangeAreSetAndReadBackExactly) {
    AnalogOutputConfig config;
    config.low = -10;
    config.high = 10;
    AnalogOutputModel ao(config);
    // Both ends of the range are accepted, -10 and +10, while +10.001 is not. A number needs its
    // sign: 5 lies in the range but is refused without a plus.
    const std::vector<std::pair<std::string, std::string>> exchanges{
        {"01:AR,0", "01=+0\r"},
        {"01:AW,1,+0.1", "01=\r"},
        {"01:AR,1", "01=+0.1\r"},
        {"01:AW,3,-10", "01=\r"},
        {"01:AW,2,+10", "01=\r"},
        {"01:AR,3", "01=-10\r"},
        // Outside the range, no number, no channel, too few arguments: refused, kept.
        {"01:AW,1,+10.001", "01!\r"},
        {"01:AW,1,NAN", "01!\r"},
        {"01:AW,1,+INF", "01!\r"},
        {"01:AW,1,5", "01!\r"},
        {"01:ER", errorReply(ModuleError::BadValue)},
        {"01:AW,4,+1", "01!\r"},
        {"01:ER", errorReply(ModuleError::NoChannel)},
        {"01:AW,1", "01!\r"},
        {"01:DO", "01!\r"},
        {"01:ER", errorReply(ModuleError::UnknownCommand)},
        {"01:AR,1", "01=+0.1\r"},
    };
    for (const auto& [request, reply] : exchanges) {
        EXPECT_EQ(ao.respond(request, 0).bytes, reply) << request;
    }
    EXPECT_EQ(ao.output(1), 0.1f);

    StateWriter out;
    ao.save(out);
    AnalogOutputModel restored;
    StateReader in(out.bytes());
    restored.restore(in);
    EXPECT_EQ(restored.outputs(), ao.outputs());
    EXPECT_EQ(restored.low(), -10);
    EXPECT_EQ(restored.lastError(), ao.lastError());
}

TEST(AnalogOutputModule, ARangeMustHoldItsPowerOnValues) {
    AnalogOutputConfig config;
    config.low = 1;
    EXPECT_THROW(AnalogOutputModel{config}, InputError); // 0 is below 1
    // Outputs lying exactly on the lower bound are accepted.
    config.outputs.fill(1);
    EXPECT_NO_THROW(AnalogOutputModel{config});
    config.high = std::numeric_limits<double>::infinity();
    EXPECT_THROW(AnalogOutputModel{config}, InputError);
    // With low equal to high the range has no width and is refused, although the outputs of 1 lie
    // on both bounds.
    config.high = 1;
    EXPECT_THROW(AnalogOutputModel{config}, InputError);
}

} // namespace
} // namespace panelsim
