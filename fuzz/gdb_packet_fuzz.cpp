// libFuzzer target: any byte stream through the packet reader, and every packet it yields
// through a session on a small fake target. Nothing may crash, hang or grow without bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/debug/gdb_packet.h"
#include "sim/debug/gdb_session.h"

namespace {

class FuzzTarget final : public panelsim::gdb::Target {
  public:
    int registerCount() const override { return 23; }
    std::uint32_t readRegister(int n) override { return regs_.at(static_cast<std::size_t>(n)); }
    void writeRegister(int n, std::uint32_t v) override {
        regs_.at(static_cast<std::size_t>(n)) = v;
    }
    bool readMemory(std::uint32_t a, std::span<std::uint8_t> out) override {
        if (a < kBase || a - kBase + out.size() > ram_.size()) {
            return false;
        }
        std::copy_n(ram_.begin() + (a - kBase), out.size(), out.begin());
        return true;
    }
    bool writeMemory(std::uint32_t a, std::span<const std::uint8_t> bytes) override {
        if (a < kBase || a - kBase + bytes.size() > ram_.size()) {
            return false;
        }
        std::copy(bytes.begin(), bytes.end(), ram_.begin() + (a - kBase));
        return true;
    }
    bool insertPoint(panelsim::gdb::PointKind, std::uint32_t, std::uint32_t) override {
        return true;
    }
    bool removePoint(panelsim::gdb::PointKind, std::uint32_t, std::uint32_t) override {
        return true;
    }
    std::string targetDescription() override { return "<target/>"; }
    std::string memoryMap() override { return "<memory-map/>"; }
    std::string monitor(std::string_view command) override { return std::string(command); }

  private:
    static constexpr std::uint32_t kBase = 0x1000;
    std::vector<std::uint32_t> regs_ = std::vector<std::uint32_t>(23, 0);
    std::vector<std::uint8_t> ram_ = std::vector<std::uint8_t>(256, 0);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzTarget target;
    panelsim::gdb::Session session(target);
    panelsim::gdb::PacketReader reader;
    // Fed in two chunks, so that state carried between reads is exercised too.
    const std::size_t half = size / 2;
    for (const auto chunk : {std::span(data, half), std::span(data + half, size - half)}) {
        for (const auto& event : reader.feed(chunk)) {
            if (event.kind == panelsim::gdb::PacketEvent::Kind::Packet) {
                const auto outcome = session.handle(event.payload);
                if (outcome.reply) {
                    (void)panelsim::gdb::framePacket(*outcome.reply);
                }
            }
        }
    }
    return 0;
}
