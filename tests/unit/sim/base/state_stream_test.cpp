// The state streams: what goes in comes out, a stream cut or changed is refused, never half
// read; and one `transfer` description writes exactly the bytes its fields make and reads
// them back, refusing every value its checks do not allow.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

#include "sim/base/state_stream.h"

namespace panelsim {
namespace {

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

TEST(StateStream, ReadsBackWhatWasWritten) {
    const auto bytes = sampleState();
    StateReader r(bytes);
    r.tag("part");
    EXPECT_EQ(r.u8(), 7);
    EXPECT_EQ(r.u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.u64(), 1ull << 60);
    EXPECT_EQ(r.i64(), -5);
    EXPECT_TRUE(r.boolean());
    EXPECT_EQ(r.f64(), -0.25);
    EXPECT_EQ(r.text(), "COM1,115200,N,8,1");
    EXPECT_EQ(r.blob(), (std::vector<std::uint8_t>{0, 255, 1}));
    EXPECT_TRUE(r.atEnd());
}

TEST(StateStream, RefusesWhatItCannotReadBack) {
    const auto bytes = sampleState();
    // Cut anywhere: the reader runs out and says so instead of reading past the end.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const std::vector<std::uint8_t> cut(bytes.begin(),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(n));
        StateReader r(cut);
        EXPECT_THROW(
            {
                r.tag("part");
                r.u8();
                r.u32();
                r.u64();
                r.i64();
                r.boolean();
                r.f64();
                r.text();
                r.blob();
            },
            StateError)
            << n;
    }
    StateReader wrongPart(bytes);
    EXPECT_THROW(wrongPart.tag("other"), StateError);

    StateWriter huge;
    huge.count(std::uint64_t{1} << 40); // a count no stream of this size can hold
    StateReader r(huge.bytes());
    EXPECT_THROW(r.count(), StateError);

    StateWriter flag;
    flag.u8(2);
    StateReader notAFlag(flag.bytes());
    EXPECT_THROW(notAFlag.boolean(), StateError);
}

// A class as the simulation's classes describe themselves: every kind of field, each with
// the check it needs.
struct Circle {
    double radius = 0;
    bool operator==(const Circle&) const = default;
};
struct Square {
    std::uint32_t side = 0;
    bool operator==(const Square&) const = default;
};

struct Sample {
    enum class Colour { Red, Green, Blue };

    std::uint32_t level = 0; // 0 … 255
    std::uint64_t total = 0;
    std::uint64_t part = 0; // at most total
    int x = 0;              // an i64 in the stream
    char parity = 'N';
    Colour colour = Colour::Red;
    std::optional<std::uint64_t> until;
    std::deque<std::uint64_t> times; // never backwards, at most 4
    std::map<std::string, std::uint64_t> counts;
    std::variant<Circle, Square> shape;
    std::string name; // at most 8 bytes
    double ratio = 0; // finite
    std::array<std::uint8_t, 3> raw{};
    bool on = false; // never on at level 0

    template <typename Stream, typename Self>
    static void transfer(Stream& s, Self& self) {
        s.tag("sample");
        s.u32(self.level, inRange<std::uint32_t>(0, 255, "level"));
        s.u64(self.total);
        s.u64(self.part, atMost(self.total, "part"));
        s.i64(self.x);
        s.u8(self.parity);
        s.enumeration(self.colour, Colour::Blue, "colour");
        s.optionalU64(self.until, atLeast(self.total, "end"));
        std::uint64_t earliest = 0;
        s.sequence(self.times, {4, "times", 8}, [&](auto& t) {
            s.u64(t, atLeast(earliest, "time"));
            earliest = t;
        });
        s.entries(self.counts, {16, "counts"}, [&](auto& key, auto& n) {
            s.text(key, 8);
            s.u64(n);
        });
        s.variant(self.shape, "shape", [&](auto& shape) {
            using Shape = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<Shape, Circle>) {
                s.f64(shape.radius, finite("radius"));
            } else {
                s.u32(shape.side);
            }
        });
        s.text(self.name, 8);
        s.f64(self.ratio, finite("ratio"));
        s.bytes(self.raw);
        s.boolean(self.on);
        s.check(!self.on || self.level > 0, "a switch on at level 0");
    }
    bool operator==(const Sample&) const = default;
};

// The same stream written field by field, so that a test can put in what no Sample holds.
struct Raw {
    std::uint32_t level = 200;
    std::uint64_t total = 10;
    std::uint64_t part = 3;
    std::int64_t x = -2;
    std::uint8_t parity = 'E';
    std::uint32_t colour = 2;
    bool hasUntil = true;
    std::uint64_t until = 12;
    std::vector<std::uint64_t> times = {1, 5, 5};
    std::vector<std::pair<std::string, std::uint64_t>> counts = {{"a", 1}, {"b", 2}};
    std::uint32_t shape = 1;
    std::uint32_t side = 9; // of a square (shape 1)
    double radius = 1.5;    // of a circle (shape 0)
    std::string name = "abc";
    double ratio = 0.5;
    std::uint64_t rawLength = 3;
    bool on = true;

    std::vector<std::uint8_t> bytes() const {
        StateWriter w;
        w.tag("sample");
        w.u32(level);
        w.u64(total);
        w.u64(part);
        w.i64(x);
        w.u8(parity);
        w.u32(colour);
        w.boolean(hasUntil);
        w.u64(until);
        w.count(times.size());
        for (const auto t : times) {
            w.u64(t);
        }
        w.count(counts.size());
        for (const auto& [key, n] : counts) {
            w.text(key);
            w.u64(n);
        }
        w.u32(shape);
        if (shape == 0) {
            w.f64(radius);
        } else {
            w.u32(side);
        }
        w.text(name);
        w.f64(ratio);
        w.count(rawLength);
        for (std::uint64_t i = 0; i < rawLength; ++i) {
            w.u8(static_cast<std::uint8_t>(i + 1));
        }
        w.boolean(on);
        return w.take();
    }
};

Sample read(const std::vector<std::uint8_t>& bytes) {
    Sample s;
    StateReader r(bytes);
    Sample::transfer(r, s);
    EXPECT_TRUE(r.atEnd());
    return s;
}

std::vector<std::uint8_t> write(const Sample& s) {
    StateWriter w;
    Sample::transfer(w, s);
    return w.take();
}

TEST(StateTransfer, OneDescriptionWritesTheFieldsBytesAndReadsThemBack) {
    const Raw raw;
    const Sample s = read(raw.bytes());
    EXPECT_EQ(s.level, 200u);
    EXPECT_EQ(s.part, 3u);
    EXPECT_EQ(s.x, -2);
    EXPECT_EQ(s.parity, 'E');
    EXPECT_EQ(s.colour, Sample::Colour::Blue);
    EXPECT_EQ(s.until, 12u);
    EXPECT_EQ(s.times, (std::deque<std::uint64_t>{1, 5, 5}));
    EXPECT_EQ(s.counts, (std::map<std::string, std::uint64_t>{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(std::get<Square>(s.shape).side, 9u);
    EXPECT_EQ(s.name, "abc");
    EXPECT_EQ(s.raw, (std::array<std::uint8_t, 3>{1, 2, 3}));
    EXPECT_TRUE(s.on);
    // Written back, the very bytes: the description adds nothing and leaves nothing out.
    EXPECT_EQ(write(s), raw.bytes());

    // The other alternatives, an empty optional, empty sequences.
    Sample other = s;
    other.shape = Circle{2.5};
    other.until.reset();
    other.times.clear();
    other.counts.clear();
    other.on = false;
    other.level = 0;
    EXPECT_EQ(read(write(other)), other);
}

TEST(StateTransfer, RefusesEveryValueItsChecksDoNotAllow) {
    struct Case {
        const char* what;
        void (*change)(Raw&);
        const char* says;
    };
    const Case cases[] = {
        {"a value above its range", [](Raw& r) { r.level = 256; }, "impossible level (256)"},
        {"a bound set by an earlier field", [](Raw& r) { r.part = 11; }, "impossible part"},
        {"a number its field cannot hold", [](Raw& r) { r.x = std::int64_t{1} << 40; },
         "does not fit"},
        {"an enumerator past the last", [](Raw& r) { r.colour = 3; }, "unknown colour"},
        {"an optional below its bound", [](Raw& r) { r.until = 9; }, "impossible end"},
        {"a filler where no value is", [](Raw& r) { r.hasUntil = false; }, "where none belongs"},
        {"a time that goes backwards",
         [](Raw& r) {
             r.times = {4, 3};
         },
         "impossible time"},
        {"more elements than allowed",
         [](Raw& r) {
             r.times = {1, 2, 3, 4, 5};
         },
         "5 times, more than 4"},
        {"a key twice",
         [](Raw& r) {
             r.counts = {{"a", 1}, {"a", 2}};
         },
         "counts twice"},
        {"a text too long",
         [](Raw& r) {
             r.counts = {{"ninechars", 1}};
         },
         "at most 8"},
        {"an unknown alternative", [](Raw& r) { r.shape = 2; }, "unknown shape"},
        {"an alternative's own check",
         [](Raw& r) {
             r.shape = 0;
             r.radius = std::numeric_limits<double>::infinity();
         },
         "impossible radius"},
        {"NaN", [](Raw& r) { r.ratio = std::numeric_limits<double>::quiet_NaN(); },
         "impossible ratio"},
        {"infinity", [](Raw& r) { r.ratio = -std::numeric_limits<double>::infinity(); },
         "impossible ratio"},
        {"bytes of another length", [](Raw& r) { r.rawLength = 2; }, "2 bytes where 3 belong"},
        {"fields that do not go together", [](Raw& r) { r.level = 0; }, "on at level 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Raw raw;
        c.change(raw);
        const auto bytes = raw.bytes();
        Sample s;
        StateReader r(bytes);
        try {
            Sample::transfer(r, s);
            ADD_FAILURE() << "accepted";
        } catch (const StateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(StateTransfer, ACountIsRefusedBeforeAnythingIsMadeForIt) {
    Raw raw;
    raw.times.clear();
    auto bytes = raw.bytes();
    // The times' count, 8 bytes after everything before it, set to 2^62: far more than the
    // bytes left could hold at 8 bytes each.
    StateWriter head;
    head.tag("sample");
    const std::size_t at = head.bytes().size() + 4 + 8 + 8 + 8 + 1 + 4 + 1 + 8;
    bytes[at + 7] = 0x40;
    Sample s;
    StateReader r(bytes);
    try {
        Sample::transfer(r, s);
        FAIL() << "accepted";
    } catch (const StateError& e) {
        EXPECT_NE(std::string(e.what()).find("cut short"), std::string::npos) << e.what();
    }
}

// States kept in memory hold blobs by reference, and flatten to what a plain writer writes.
TEST(SavedState, HoldsAPlainWritersBytesAndSharesWhatItIsGiven) {
    const SharedBytes page =
        std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    auto describe = [&](StateWriter& w) {
        w.tag("kept");
        w.u32(7);
        w.count(page->size());
        w.sharedBytes(page);
        w.text("after");
        w.count(page->size());
        w.sharedBytes(page);
    };
    StateWriter plain;
    describe(plain);
    const std::vector<std::uint8_t> bytes(plain.bytes().begin(), plain.bytes().end());

    SavedState saved;
    for (int round = 0; round < 2; ++round) { // the second into the first's memory
        StateWriter w(std::move(saved));
        // What a moved-from state holds is promised: nothing.
        EXPECT_TRUE(saved.empty()); // NOLINT(bugprone-use-after-move)
        EXPECT_TRUE(w.sharing());
        describe(w);
        saved = w.takeSaved();
        EXPECT_EQ(saved.flat(), bytes);
        EXPECT_EQ(saved.size(), bytes.size());
        EXPECT_EQ(saved.ownBytes(), bytes.size() - 2 * page->size()) << "the page is shared";
    }
    EXPECT_EQ(page.use_count(), 3);
}

} // namespace
} // namespace panelsim
