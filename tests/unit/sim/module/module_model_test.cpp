#include "sim/module/module_model.h"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

namespace panelsim {
namespace {

constexpr std::uint64_t kSecond = 1'000'000;

ModuleModel moduleWithValues() {
    ModuleConfig config;
    for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
        config.channels[ch] = ConstantSource{static_cast<double>(ch) + 0.5};
    }
    return ModuleModel(config);
}

TEST(ModuleModel, AnswersOnlyItsOwnAddress) {
    ModuleModel model = moduleWithValues();
    const auto reply = model.respond(protocol::encodeReadAll(1, false), 0);
    const auto readings = protocol::parseReadAllReply(reply.bytes, 1, false);
    ASSERT_TRUE(readings) << reply.bytes;
    EXPECT_EQ((*readings)[0], 0.5f);
    EXPECT_EQ((*readings)[7], 7.5f);

    EXPECT_TRUE(model.respond(protocol::encodeReadAll(2, false), 0).bytes.empty());
    EXPECT_TRUE(model.respond(protocol::encodeReadAll(0, false), 0).bytes.empty());
    EXPECT_TRUE(model.respond("garbage\r", 0).bytes.empty());

    model.setAddress(0x2A);
    EXPECT_TRUE(model.respond(protocol::encodeReadAll(1, false), 0).bytes.empty());
    EXPECT_TRUE(protocol::parseReadAllReply(
        model.respond(protocol::encodeReadAll(0x2A, false), 0).bytes, 0x2A, false));
}

TEST(ModuleModel, ChecksumModeAndUnknownCommands) {
    ModuleModel model = moduleWithValues();
    // Off: a request with a good checksum is still served; a damaged one is not.
    EXPECT_FALSE(model.respond(protocol::encodeReadAll(1, true), 0).bytes.empty());
    EXPECT_TRUE(model.respond("01:RD;00\r", 0).bytes.empty());

    model.setChecksum(true);
    EXPECT_TRUE(model.respond(protocol::encodeReadAll(1, false), 0).bytes.empty());
    const auto reply = model.respond(protocol::encodeReadAll(1, true), 0);
    EXPECT_TRUE(protocol::parseReadAllReply(reply.bytes, 1, true)) << reply.bytes;

    EXPECT_EQ(model.respond("01:ZZ;" + std::string("??"), 0).bytes, "");
    model.setChecksum(false);
    EXPECT_EQ(model.respond("01:ZZ\r", 0).bytes, "01!\r");
}

TEST(ModuleModel, OneChannelAndConverterCodes) {
    ModuleConfig config;
    config.fullScale = 10.0;
    const double values[] = {5.0, -10.0, 20.0, -20.0, std::nan(""), 0.000152, 0.000153, 10.0};
    for (std::size_t ch = 0; ch < protocol::kChannels; ++ch) {
        config.channels[ch] = ConstantSource{values[ch]};
    }
    ModuleModel model(config);
    EXPECT_EQ(model.respond("01:RD,0\r", 0).bytes, "01=+5\r");
    EXPECT_EQ(model.respond("01:rd,4\r", 0).bytes, "01=NAN\r");
    // Half of full scale, full scale, beyond it both ways, NaN, the rounding edge (0.000152
    // is 0.498 of a step, 0.000153 is 0.501), and full scale exactly.
    EXPECT_EQ(model.respond("01:RH\r", 0).bytes, "01=4000,8001,7FFF,8000,8000,0000,0001,7FFF\r");
    EXPECT_EQ(model.respond("01:RH,1\r", 0).bytes, "01=8001\r");
    EXPECT_EQ(model.lastError(), 0);
}

// The answer to a read of all channels is kept while its readings hold still: whatever it
// was made from changing must give a new one.
TEST(ModuleModel, AReadOfAllChannelsFollowsWhatItIsMadeFrom) {
    ModuleModel model = moduleWithValues();
    const std::string text = "01=+0.5,+1.5,+2.5,+3.5,+4.5,+5.5,+6.5,+7.5\r";
    EXPECT_EQ(model.respond("01:RD\r", 0).bytes, text);
    EXPECT_EQ(model.respond("01:RD\r", kSecond).bytes, text);
    // The same readings as codes, then as text again.
    EXPECT_EQ(model.respond("01:RH\r", 0).bytes, "01=0666,1333,2000,2CCC,3999,4666,5333,5FFF\r");
    EXPECT_EQ(model.respond("01:RD\r", 0).bytes, text);
    model.setChannelValue(3, -2);
    EXPECT_EQ(model.respond("01:RD\r", 0).bytes, "01=+0.5,+1.5,+2.5,-2,+4.5,+5.5,+6.5,+7.5\r");
    model.setChannelValue(3, std::nan(""));
    model.respond("01:RD\r", 0);
    EXPECT_EQ(model.respond("01:RD\r", 0).bytes, "01=+0.5,+1.5,+2.5,NAN,+4.5,+5.5,+6.5,+7.5\r");
}

TEST(ModuleModel, RefusalsAreNotedAsTheLastError) {
    ModuleModel model = moduleWithValues();
    struct Case {
        const char* request;
        const char* reply;
        protocol::ModuleError error;
    };
    using protocol::ModuleError;
    const Case cases[] = {
        {"01:RD,8\r", "01!\r", ModuleError::NoChannel},
        {"01:RD,x\r", "01!\r", ModuleError::BadValue},
        {"01:RD,1,2\r", "01!\r", ModuleError::BadValue},
        {"01:DW,0001\r", "01!\r", ModuleError::UnknownCommand}, // not an output module
        {"01:QQ\r", "01!\r", ModuleError::UnknownCommand},
        {"01:RD;00\r", "", ModuleError::Checksum}, // damaged: no answer, but noted
        {"01:ES,7G\r", "01!\r", ModuleError::BadValue},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(model.respond("01:EC\r", 0).bytes, "01=\r");
        EXPECT_EQ(model.respond(c.request, 0).bytes, c.reply) << c.request;
        EXPECT_EQ(model.respond("01:ER\r", 0).bytes,
                  "01=" + protocol::hexText(static_cast<std::uint8_t>(c.error)) + "\r")
            << c.request;
    }
    // A request for another module leaves this one's error alone; the panel may set one.
    EXPECT_EQ(model.respond("02:RD;00\r", 0).bytes, "");
    EXPECT_EQ(model.lastError(), static_cast<std::uint8_t>(ModuleError::BadValue));
    EXPECT_EQ(model.respond("01:ES,a5\r", 0).bytes, "01=\r");
    EXPECT_EQ(model.lastError(), 0xA5);
    // A good request does not clear it.
    EXPECT_FALSE(model.respond("01:RD\r", 0).bytes.empty());
    EXPECT_EQ(model.lastError(), 0xA5);
    model.setChecksum(true);
    EXPECT_EQ(model.respond("01:RD\r", 0).bytes, "");
    EXPECT_EQ(model.lastError(), static_cast<std::uint8_t>(ModuleError::NoChecksum));
}

TEST(ModuleModel, EveryFaultKindBreaksTheReplyItsOwnWay) {
    for (const bool sum : {false, true}) {
        for (std::size_t k = 0; k <= static_cast<std::size_t>(ModuleFault::BadChecksum); ++k) {
            const auto kind = static_cast<ModuleFault>(k);
            SCOPED_TRACE(std::string(faultName(kind)) + (sum ? " with checksum" : ""));
            ModuleModel model = moduleWithValues();
            model.setChecksum(sum);
            model.addFault({kind, 0, std::nullopt});
            const auto r = model.respond(protocol::encodeReadAll(1, sum), 5 * kSecond);
            EXPECT_EQ(r.fault, kind);
            const bool accepted = protocol::parseReadAllReply(r.bytes, 1, false).has_value();
            switch (kind) {
            case ModuleFault::Silence:
                EXPECT_TRUE(r.bytes.empty());
                break;
            case ModuleFault::Late:
                // Intact, but marked to arrive after the time-out.
                EXPECT_TRUE(r.late);
                EXPECT_TRUE(accepted);
                break;
            case ModuleFault::Garbage:
                EXPECT_EQ(r.bytes.back(), '\r');
                EXPECT_FALSE(accepted);
                break;
            case ModuleFault::Truncated:
                EXPECT_FALSE(r.bytes.empty());
                EXPECT_EQ(r.bytes.find('\r'), std::string::npos);
                break;
            case ModuleFault::WrongAddress:
                EXPECT_FALSE(accepted);
                EXPECT_TRUE(protocol::parseReadAllReply(r.bytes, 2, sum));
                break;
            case ModuleFault::BadChecksum:
                EXPECT_NE(r.bytes.find(';'), std::string::npos);
                EXPECT_FALSE(accepted);
                break;
            }
        }
    }
}

TEST(ModuleModel, FaultsFollowTheirTimeSpans) {
    ModuleModel model = moduleWithValues();
    model.addFault(parseFaultOption("silence@2-3"));
    model.addFault(parseFaultOption("garbage@2.5"));
    const auto at = [&](double seconds) {
        return model.activeFault(static_cast<std::uint64_t>(seconds * kSecond));
    };
    EXPECT_EQ(at(1.999999), std::nullopt);
    EXPECT_EQ(at(2), ModuleFault::Silence);   // start inclusive
    EXPECT_EQ(at(2.7), ModuleFault::Silence); // both active: the first kind wins
    EXPECT_EQ(at(3), ModuleFault::Garbage);   // end exclusive
    EXPECT_EQ(at(1000), ModuleFault::Garbage);
    EXPECT_TRUE(model.respond("01:RD\r", 2 * kSecond).bytes.empty());
    EXPECT_TRUE(protocol::parseReadAllReply(model.respond("01:RD\r", kSecond).bytes, 1, false));

    // Live view: set replaces that kind's schedule; clear by name.
    model.setFaultFromText("silence@10-11");
    EXPECT_EQ(at(2.2), std::nullopt);
    EXPECT_EQ(at(10.5), ModuleFault::Silence);
    model.clearFault("garbage");
    EXPECT_EQ(at(1000), std::nullopt);
    EXPECT_THROW(model.clearFault("smoke"), InputError);
    model.clearFaults();
    EXPECT_TRUE(model.faults().empty());
}

TEST(ModuleModel, GeneratorsArePureFunctionsOfTime) {
    const SineSource sine{2.0, 4.0, 10.0, 0.0};
    EXPECT_DOUBLE_EQ(sampleSource(sine, 0), 10.0);
    EXPECT_NEAR(sampleSource(sine, 1 * kSecond), 12.0, 1e-12);
    EXPECT_NEAR(sampleSource(sine, 3 * kSecond), 8.0, 1e-12);
    EXPECT_NEAR(sampleSource(sine, 5 * kSecond), 12.0, 1e-12); // periodic
    EXPECT_NEAR(sampleSource(SineSource{1, 4, 0, 90}, 0), 1.0, 1e-12);

    const RampSource ramp{-10, 10, 2.0};
    EXPECT_DOUBLE_EQ(sampleSource(ramp, 0), -10);
    EXPECT_DOUBLE_EQ(sampleSource(ramp, kSecond / 2), -5);
    EXPECT_DOUBLE_EQ(sampleSource(ramp, 2 * kSecond), -10); // starts again

    const NoiseSource noise{5.0, 1.0, 42};
    std::set<double> seen;
    for (std::uint64_t t = 0; t < 200; ++t) {
        const double v = sampleSource(noise, t * 1000);
        EXPECT_GE(v, 4.0);
        EXPECT_LE(v, 6.0);
        EXPECT_EQ(v, sampleSource(noise, t * 1000)); // same time, same value
        seen.insert(v);
    }
    EXPECT_GT(seen.size(), 190U);
    EXPECT_NE(sampleSource(noise, 1234), sampleSource(NoiseSource{5.0, 1.0, 43}, 1234));
}

TEST(ModuleModel, SamplesNarrowToFloat) {
    ModuleModel model;
    model.setChannelValue(0, 1e300);
    model.setChannelValue(1, -1e300);
    model.setChannelValue(2, std::numeric_limits<double>::quiet_NaN());
    model.setChannelValue(3, 0.1);
    const auto s = model.sample(0);
    EXPECT_EQ(s[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(s[1], -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(s[2]));
    EXPECT_EQ(s[3], 0.1f);
    EXPECT_EQ(s[4], 0.0f);
}

TEST(ModuleModel, SettersValidate) {
    ModuleModel model;
    EXPECT_THROW(model.setChannelValue(8, 1.0), InputError);
    EXPECT_THROW(model.setChannel(0, SineSource{1, 0, 0, 0}), InputError);
    EXPECT_THROW(model.setChannel(0, RampSource{0, 1, -1}), InputError);
    EXPECT_THROW(model.setChannel(0, TimelineSource{}), InputError);
    EXPECT_THROW(model.setChannelFromText("9=1"), InputError);
    EXPECT_THROW(model.setFaultFromText("late@x"), InputError);
    model.setChannelFromText("5=-inf");
    EXPECT_EQ(model.sample(0)[5], -std::numeric_limits<float>::infinity());
}

} // namespace
} // namespace panelsim
