#include "sim/debug/gdb_packet.h"

#include <gtest/gtest.h>

namespace panelsim::gdb {
namespace {

std::vector<PacketEvent> feed(PacketReader& reader, std::string_view bytes) {
    return reader.feed(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

using Kind = PacketEvent::Kind;

TEST(PacketReader, TellsPacketsAcksAndInterruptsApart) {
    PacketReader reader;
    const auto events = feed(reader, "+$qC#b4-\x03noise$?#3f");
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, Kind::Ack);
    EXPECT_EQ(events[1].kind, Kind::Packet);
    EXPECT_EQ(events[1].payload, "qC");
    EXPECT_EQ(events[2].kind, Kind::Nak);
    EXPECT_EQ(events[3].kind, Kind::Interrupt);
    EXPECT_EQ(events[4].payload, "?");
}

TEST(PacketReader, RefusesBadChecksumsAndOversizedPackets) {
    PacketReader reader;
    EXPECT_EQ(feed(reader, "$?#00")[0].kind, Kind::BadChecksum);
    EXPECT_EQ(feed(reader, "$?#zz")[0].kind, Kind::BadChecksum);
    const std::string big = "$" + std::string(kMaxPayload + 1, 'm') + "#00";
    EXPECT_EQ(feed(reader, big)[0].kind, Kind::Oversized);
    // Still in step afterwards.
    EXPECT_EQ(feed(reader, "$?#3f")[0].payload, "?");
}

// The limit counts payload bytes after escapes are undone: exactly kMaxPayload is taken, one
// more is not, however it is written.
TEST(PacketReader, TakesAPayloadOfExactlyTheLimit) {
    for (const char filler : {'m', '}'}) {
        for (const std::size_t size : {kMaxPayload, kMaxPayload + 1}) {
            PacketReader reader;
            const auto events = feed(reader, framePacket(std::string(size, filler)));
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, size == kMaxPayload ? Kind::Packet : Kind::Oversized)
                << size << " of " << filler;
            if (size == kMaxPayload) {
                EXPECT_EQ(events[0].payload.size(), kMaxPayload);
            }
        }
    }
}

TEST(PacketReader, KeepsStateAcrossChunksAndRestartsOnDollar) {
    PacketReader reader;
    EXPECT_TRUE(feed(reader, "$m60").empty());
    EXPECT_TRUE(reader.inPacket());
    // A client that gave up starts again: the half packet is dropped.
    const auto events = feed(reader, "$qC#b");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(feed(reader, "4")[0].payload, "qC");
    EXPECT_FALSE(reader.inPacket());
}

TEST(PacketReader, UndoesEscapesAndRoundTripsFramedPayloads) {
    const std::string payload = std::string("X0,4:") + "#$}*" + std::string(1, '\0');
    PacketReader reader;
    const auto events = feed(reader, framePacket(payload));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Packet);
    EXPECT_EQ(events[0].payload, payload);
    EXPECT_EQ(framePacket("OK"), "$OK#9a");
}

TEST(HexText, DecodesOnlyWellFormedText) {
    EXPECT_EQ(hexDecode("00ff7A"), (std::vector<std::uint8_t>{0x00, 0xff, 0x7a}));
    EXPECT_FALSE(hexDecode("abc"));
    EXPECT_FALSE(hexDecode("zz"));
    EXPECT_EQ(parseHex32("60000000"), 0x60000000u);
    EXPECT_FALSE(parseHex32(""));
    EXPECT_FALSE(parseHex32("123456789"));
    EXPECT_FALSE(parseHex32("-1"));
    EXPECT_EQ(hexWord(0x12345678), "78563412");
    EXPECT_EQ(hexEncode(std::string_view("OK\n")), "4f4b0a");
}

} // namespace
} // namespace panelsim::gdb
