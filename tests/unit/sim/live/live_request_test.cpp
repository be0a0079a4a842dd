// The checks a control request passes before anything reaches the simulation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/live/live_request.h"
#include "sim/module/analog_input_device.h"

namespace panelsim::live {
namespace {

// The analog-input module on COM1 and COM2, a peer outside on COM3.
const std::vector<PortView>& ports() {
    // Built once on first use and handed out by reference, so every parse in these tests sees the
    // same table. The tests rely on its make-up: a body that names no port is expected to land on
    // COM1, COM3 is listed with no controls, and COM4 is left out altogether.
    static const std::vector<PortView> views{
        {"COM1", "module model at address 01", "ai", AnalogInputDevice().controls()},
        {"COM2", "module model at address 02", "ai", AnalogInputDevice().controls()},
        {"COM3", "pty /dev/pts/9", "", {}}};
    return views;
}
// Passing "channel" as the second argument plays the part of the request path. With the control
// fixed that way, a body that carries its own "control" key is refused as having an unknown key.
ParsedRequest parseChannel(std::string_view body) {
    return parseDeviceControl(body, "channel", ports());
}
ParsedRequest parseFault(std::string_view body) {
    return parseDeviceControl(body, "fault", ports());
}
// The braces become a JSON object because each inner pair starts with a string. The value stays
// JSON rather than double, so the same helper can expect a number such as 12.7 or a text such as
// "-inf".
ControlRequest channel(const char* port, int k, nlohmann::json value) {
    return DeviceRequest{port, "channel", {{"channel", k}, {"value", std::move(value)}}};
}
ControlRequest fault(const char* name, bool on) {
    return DeviceRequest{"COM1", "fault", {{"fault", name}, {"on", on}}};
}

// The name ends up in a gtest test name, so it must be unique within the list and made of letters,
// digits or underscores. The body is a C string and cannot carry a NUL; bodies with one are tested
// apart, through std::string.
struct Refused {
    const char* name; // the case's name in the test list
    const char* body;
    // Only a fragment is compared, usually the offending key in its quotes. The wording of a
    // reason may change as long as it still names what was wrong.
    const char* reasonPart;
};

class TouchRefused : public ::testing::TestWithParam<Refused> {};

// Searching the reason for the fragment also fails on an empty reason, so a refusal without an
// explanation does not pass.
TEST_P(TouchRefused, WithAReason) {
    const ParsedRequest parsed = parseTouch(GetParam().body);
    EXPECT_FALSE(parsed.request.has_value()) << GetParam().body;
    EXPECT_NE(parsed.error.find(GetParam().reasonPart), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos); // one line
}

// Valid pixels run from 0 to 319 across and 0 to 239 down, so 320 and 240 are the first values
// outside. The lambda at the end labels each test with its case name, which gives names like
// Bodies/TouchRefused.WithAReason/XIsTheWidth.
INSTANTIATE_TEST_SUITE_P(
    Bodies, TouchRefused,
    ::testing::Values(
        Refused{"XIsTheWidth", R"({"kind":"down","x":320,"y":0})", "\"x\""},
        Refused{"XNegative", R"({"kind":"down","x":-1,"y":0})", "\"x\""},
        Refused{"YIsTheHeight", R"({"kind":"down","x":0,"y":240})", "\"y\""},
        Refused{"XFractional", R"({"kind":"down","x":12.5,"y":3})", "\"x\""},
        Refused{"XHuge", R"({"kind":"down","x":1e300,"y":3})", "\"x\""},
        Refused{"XAString", R"({"kind":"down","x":"5","y":3})", "\"x\""},
        Refused{"NaNIsNoJson", R"({"kind":"down","x":NaN,"y":3})", "JSON"},
        Refused{"UnknownKind", R"({"kind":"tap","x":1,"y":3})", "\"kind\""},
        Refused{"MissingY", R"({"kind":"down","x":1})", "missing \"y\""},
        Refused{"UnknownKey", R"({"kind":"down","x":1,"y":2,"z":3})", "unknown key \"z\""},
        // A key is quoted as JSON, so the reason stays one line.
        Refused{"KeyWithANewline", R"({"kind":"down","x":1,"y":2,"a\nb":3})",
                R"(unknown key "a\nb")"},
        Refused{"NotAnObject", R"([1,2])", "object"}, Refused{"EmptyBody", "", "JSON"},
        Refused{"UnclosedObject", R"({"kind":"down","x":1,"y":2)", "JSON"},
        // The parsed value would keep the last of two, silently.
        Refused{"KeyTwice", R"({"kind":"down","x":1,"y":2,"x":300})", "key \"x\" given twice"},
        Refused{"NestedKeyTwice", R"({"kind":{"a":1,"a":2},"x":1,"y":2})", "key \"a\" given twice"},
        Refused{"TrailingBytes", R"({"kind":"down","x":1,"y":2} x)", "JSON"},
        Refused{"SecondObject", R"({"kind":"down","x":1,"y":2}{})", "JSON"}),
    [](const ::testing::TestParamInfo<Refused>& param) { return std::string(param.param.name); });

TEST(TouchAccepted, AtTheScreenEdgesAndForEachKind) {
    EXPECT_EQ(parseTouch(R"({"kind":"down","x":0,"y":0})").request,
              ControlRequest(TouchRequest{TouchKind::Down, 0, 0}));
    // The last column and the last row, with the keys in another order than in the other bodies:
    // the order of keys carries no meaning.
    EXPECT_EQ(parseTouch(R"({"y":239,"x":319,"kind":"move"})").request,
              ControlRequest(TouchRequest{TouchKind::Move, 319, 239}));
    // A whole number written as a float is still a whole pixel.
    EXPECT_EQ(parseTouch(R"({"kind":"up","x":52.0,"y":71})").request,
              ControlRequest(TouchRequest{TouchKind::Up, 52, 71}));
}

TEST(Channel, AcceptsFiniteValuesOnTheEightChannels) {
    EXPECT_EQ(parseChannel(R"({"channel":0,"value":12.7})").request, channel("COM1", 0, 12.7));
    // No measuring range is applied at this stage: -3e9 lies beyond a 32-bit integer and is still
    // taken as a reading.
    EXPECT_EQ(parseChannel(R"({"channel":7,"value":-3e9})").request, channel("COM1", 7, -3e9));
    // The body holds an integer and the expected value a float. They compare equal because
    // nlohmann::json compares numbers of different kinds by value.
    EXPECT_EQ(parseChannel(R"({"channel":3,"value":5})").request, channel("COM1", 3, 5.0));
    // Another port by name, in either case.
    EXPECT_EQ(parseChannel(R"({"port":"com2","channel":3,"value":5})").request,
              channel("COM2", 3, 5.0));
}

// Looking at the parsed double alone is not enough here. 1e-400 is below the smallest double and
// reads as 0, and 4.9999999999999999999 rounds to exactly 5. Exponents are refused even where the
// value is whole, as in 5e1 for 50, and so is a negative zero.
TEST(TouchNumbers, ThatOnlyTurnIntoAPixelOnTheWayAreRefused) {
    // Each would be read as (0, 0) or another pixel by a lax parser.
    for (const char* body :
         {R"({"kind":"down","x":-0.0,"y":1e-400})", R"({"kind":"down","x":-0.0,"y":0})",
          R"({"kind":"down","x":0,"y":1e-400})", R"({"kind":"down","x":5e1,"y":0})",
          R"({"kind":"down","x":1E1,"y":0})", R"({"kind":"down","x":0.5e1,"y":0})",
          R"({"kind":"down","x":4.9999999999999999999,"y":0})",
          R"({"kind":"down","x":1,"y":0.0000000000000000001})"}) {
        const ParsedRequest parsed = parseTouch(body);
        EXPECT_FALSE(parsed.request.has_value()) << body;
        EXPECT_FALSE(parsed.error.empty()) << body;
    }
    // A fraction made of zeros only is still accepted, so 10.000 is pixel 10 and 0.0 is pixel 0. A
    // stricter check on the spelling must keep these two working.
    EXPECT_EQ(parseTouch(R"({"kind":"down","x":0.0,"y":10.000})").request,
              ControlRequest(TouchRequest{TouchKind::Down, 0, 10}));
}

TEST(Channel, TakesNanAndInfinitiesAsTheCommandLineWritesThem) {
    for (const char* text : {"nan", "NaN", "inf", "-inf", "+inf"}) {
        // The word goes in as a JSON string, for example {"channel":2,"value":"nan"}, because JSON
        // has no literal for these values.
        const auto parsed = parseChannel(std::string(R"({"channel":2,"value":")") + text + "\"}");
        ASSERT_TRUE(parsed.request.has_value()) << text << ": " << parsed.error;
        // The assertion before this line keeps the empty optional from being dereferenced. The
        // argument is stored in the form it was sent, and readingOf turns it into the double.
        const double v = readingOf(std::get<DeviceRequest>(*parsed.request).arguments.at("value"));
        EXPECT_TRUE(std::isnan(v) || std::isinf(v)) << text;
        // signbit is used because a comparison with zero is false for a NaN. Of the five words
        // only "-inf" starts with a minus; "+inf" must come out positive like the unsigned ones.
        EXPECT_EQ(std::signbit(v), text[0] == '-') << text;
    }
}

// 1e-400 would become 0, while 4e-320 and -1e-310 fall below the smallest normal double, about
// 2.2e-308, where digits are lost. A quoted "12" is no reading, and "nan " is not trimmed into
// one.
TEST(Channel, RefusesReadingsADoubleCannotHoldAsWritten) {
    for (const char* body : {R"({"channel":0,"value":1e-400})", R"({"channel":0,"value":4e-320})",
                             R"({"channel":0,"value":-1e-310})", R"({"channel":0,"value":"12"})",
                             R"({"channel":0,"value":"nan "})"}) {
        EXPECT_FALSE(parseChannel(body).request.has_value()) << body;
    }
    // Zero in any spelling is zero; tiny normal numbers are what they say.
    for (const char* text : {"0.0", "-0.0", "0e-400", "2.3e-308"}) {
        // 0e-400 is accepted although 1e-400 is not: its digits are all zero, so nothing is lost.
        // 2.3e-308 sits just above the smallest normal double and marks the other side of the
        // limit.
        EXPECT_TRUE(
            parseChannel(std::string(R"({"channel":0,"value":)") + text + "}").request.has_value())
            << text;
    }
}

// Channels 8 and -1 lie one step outside the range 0 to 7, and a channel must be a number, not a
// label. 1e999 overflows a double; bare NaN and Infinity are not JSON, unlike the quoted words
// accepted above.
TEST(Channel, RefusesUnknownChannelsAndNonFiniteValues) {
    for (const char* body : {R"({"channel":8,"value":1})", R"({"channel":-1,"value":1})",
                             R"({"channel":"AI0","value":1})", R"({"channel":0,"value":"1"})",
                             R"({"channel":0,"value":1e999})", R"({"channel":0,"value":null})",
                             R"({"channel":0,"value":NaN})", R"({"channel":0,"value":Infinity})",
                             R"({"channel":0})"}) {
        const ParsedRequest parsed = parseChannel(body);
        EXPECT_FALSE(parsed.request.has_value()) << body;
        EXPECT_FALSE(parsed.error.empty()) << body;
    }
}

TEST(Fault, KnowsTheModuleFaultsByName) {
    EXPECT_EQ(parseFault(R"({"fault":"silence","on":true})").request, fault("silence", true));
    EXPECT_EQ(parseFault(R"({"fault":"wrong-address","on":false})").request,
              fault("wrong-address", false));
    // The second body has a line break between its keys, which JSON allows, so what remains to
    // refuse is the empty name. The last two vary "on": it must be a JSON boolean, with 1 not
    // taken for true, and it has no default.
    for (const char* body :
         {R"({"fault":"melt","on":true})", R"({"fault":"",
                             "on":true})",
          R"({"fault":7,"on":true})", R"({"fault":"late","on":1})", R"({"fault":"late"})"}) {
        EXPECT_FALSE(parseFault(body).request.has_value()) << body;
    }
}

TEST(DeviceControl, NamesItsPortAndItsControl) {
    // The body names the control when the path does not.
    EXPECT_EQ(parseDeviceControl(R"({"control":"clear-faults"})", "", ports()).request,
              ControlRequest(DeviceRequest{"COM1", "clear-faults", nlohmann::json::object()}));
    // An empty second argument makes the body's "control" key required instead of forbidden. The
    // remaining keys then count as that control's arguments.
    EXPECT_EQ(parseDeviceControl(
                  R"({"port":"COM2","control":"channel","channel":1,"value":"-inf"})", "", ports())
                  .request,
              channel("COM2", 1, "-inf"));
    // The conflict flag separates a request that is wrong in itself from one that is well formed
    // but that nothing on the port can carry out. The server answers the first with 400 and the
    // second with 409.
    struct Case {
        const char* body;
        const char* reason;
        bool conflict;
    };
    // COM5 is refused as a bad "port" value, whereas COM4 is a conflict even though the table does
    // not list it. A known port name without the module is thus told apart from a name that is no
    // port.
    for (const auto& c : {Case{R"({"port":"COM5","channel":0,"value":1})", "\"port\"", false},
                          Case{R"({"port":1,"channel":0,"value":1})", "\"port\"", false},
                          Case{R"({"port":"COM3","channel":0,"value":1})",
                               "COM3 is not wired to the built-in module", true},
                          Case{R"({"port":"COM4","channel":0,"value":1})",
                               "COM4 is not wired to the built-in module", true},
                          Case{R"({"channel":0,"value":1,"control":"channel"})",
                               "unknown key \"control\"", false}}) {
        const ParsedRequest parsed = parseChannel(c.body);
        EXPECT_FALSE(parsed.request) << c.body;
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
        EXPECT_EQ(parsed.conflict, c.conflict) << c.body;
    }
    const ParsedRequest unnamed = parseDeviceControl(R"({"channel":0})", "", ports());
    EXPECT_NE(unnamed.error.find("missing \"control\""), std::string::npos) << unnamed.error;
    // An unknown control on a port that has the module is a conflict too, while leaving "control"
    // out is an ordinary error.
    const ParsedRequest unknown = parseDeviceControl(R"({"control":"melt"})", "", ports());
    EXPECT_TRUE(unknown.conflict);
}

TEST(Clock, KnowsPauseResumeAndStepOnly) {
    EXPECT_EQ(parseClock("pause").request, ControlRequest(ClockRequest::Pause));
    EXPECT_EQ(parseClock("resume").request, ControlRequest(ClockRequest::Resume));
    EXPECT_EQ(parseClock("step").request, ControlRequest(ClockRequest::Step));
    // Besides the three words in the test's name, the parser takes this one. Words outside the
    // four, such as "stop", give no request.
    EXPECT_EQ(parseClock("power-cut").request, ControlRequest(ClockRequest::PowerCut));
    EXPECT_FALSE(parseClock("stop").request.has_value());
}

TEST(Body, UpToTheLimitIsReadAndOneByteMoreIsRefusedBeforeParsing) {
    // Valid JSON, padded with white space to the limit and past it.
    std::string body = R"({"kind":"down","x":1,"y":2})";
    // Fills the body with spaces to exactly kMaxBodyBytes, so the limit itself is tested as still
    // allowed.
    body.resize(kMaxBodyBytes, ' ');
    EXPECT_TRUE(parseTouch(body).request.has_value());
    // A line break is white space to JSON as well, so the text stays valid and its size is the one
    // thing that can cause the refusal.
    body += '\n';
    const ParsedRequest parsed = parseTouch(body);
    EXPECT_FALSE(parsed.request.has_value());
    EXPECT_NE(parsed.error.find("too large"), std::string::npos);
}

TEST(Body, BytesAfterANulAreNotTakenForTheEndOfTheText) {
    using namespace std::string_literals;
    // The s suffix makes each piece a std::string, which keeps the NUL and whatever follows it.
    // The NUL stands before more bytes, at the very end, and inside an object that is not yet
    // closed; all three must be refused with a reason that names it.
    for (const std::string& body : {R"({"kind":"down","x":1,"y":2})"s + '\0' + "junk",
                                    R"({"kind":"down","x":1,"y":2})"s + '\0',
                                    R"({"kind":"down","x":1,"y":2)"s + '\0' + "}"}) {
        const ParsedRequest parsed = parseTouch(body);
        EXPECT_FALSE(parsed.request.has_value()) << testing::PrintToString(body);
        EXPECT_NE(parsed.error.find("NUL"), std::string::npos) << parsed.error;
    }
    // White space after the object is no trailing byte.
    EXPECT_TRUE(parseTouch(" {\"kind\":\"down\",\"x\":1,\"y\":2}\r\n\t ").request.has_value());
}

TEST(ContentType, OnlyTheJsonMediaTypeWithWellFormedParameters) {
    // The type and the charset are compared without regard to case. Spaces around the semicolon, a
    // quoted charset, an unrelated parameter and empty parameters are all allowed.
    for (const char* accepted :
         {"application/json", "Application/JSON", "application/json; charset=utf-8",
          "application/json;charset=\"UTF-8\"", "application/json ; a=b ;", "application/json;;"}) {
        EXPECT_TRUE(isJsonContentType(accepted)) << accepted;
    }
    // A match on the beginning of the type would let "application/jsonx" and
    // "application/json-seq" through. A parameter needs a name, an equals sign and a closed quote
    // where one was opened, and a charset other than UTF-8 is refused.
    for (const char* refused :
         {"", "text/plain", "application/jsonx", "application/json-seq", "application/json text",
          "application/json, text/plain", "application/json; charset=latin1",
          "application/json; charset", "application/json; =x", "application/json; a=\"open",
          "application/json; a b=c", "application /json", "xapplication/json"}) {
        EXPECT_FALSE(isJsonContentType(refused)) << refused;
    }
}

} // namespace
} // namespace panelsim::live
