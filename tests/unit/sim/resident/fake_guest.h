// A host-memory guest for the resident model's tests: mapped regions, served entries that
// guest calls reach, fake "guest code" as host lambdas, a virtual clock and a trace log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/board/guest.h"

namespace fake {

using panelsim::GuestAddress;

class FakeGuest : public panelsim::Guest, public panelsim::ServiceHost {
  public:
    // Platform memory (tables, buffers) and the image's RAM, where tests lay out records.
    static constexpr GuestAddress kPlatformBase = 0x00001000;
    static constexpr GuestAddress kPlatformEnd = 0x00100000;
    static constexpr GuestAddress kRamBase = 0x60800000;
    static constexpr GuestAddress kRamEnd = 0x60820000;
    static constexpr GuestAddress kStackTop = 0x20010000;
    static constexpr GuestAddress kStackBase = 0x20000000;

    using GuestCode = std::function<std::uint32_t(const std::vector<std::uint32_t>& args)>;

    FakeGuest();

    // Guest
    void read(GuestAddress address, std::span<std::uint8_t> out) override;
    void write(GuestAddress address, std::span<const std::uint8_t> bytes) override;
    std::uint32_t call(GuestAddress entry, std::initializer_list<std::uint32_t> args) override;
    panelsim::VirtualClock& clock() override { return clock_; }
    void trace(nlohmann::json event) override { traces.push_back(std::move(event)); }

    // ServiceHost
    GuestAddress serve(std::string name, panelsim::ServiceHandler handler) override;
    GuestAddress allocate(std::size_t bytes, std::size_t alignment = 4) override;

    // Registers fake guest code; returns its Thumb entry address.
    GuestAddress code(GuestCode body);
    // Calls a served entry by name, as the image's code would.
    std::uint32_t callServed(const std::string& name, std::initializer_list<std::uint32_t> args);
    // Bump allocator in the image's RAM, for the test's own records.
    GuestAddress ram(std::size_t bytes);
    void writeBytes(GuestAddress at, const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> bytes(GuestAddress at, std::size_t count);

    // Reads at or beyond this address, below the fence's end, throw (never-read-past checks).
    void fenceReads(GuestAddress from, GuestAddress to) {
        fenceFrom_ = from;
        fenceTo_ = to;
    }
    // Served-call records written by the model, by name.
    std::vector<nlohmann::json> servedRecords(const std::string& name) const;

    std::map<std::string, GuestAddress> served;
    std::vector<std::string> servedAgain; // names served more than once: the last one wins
    std::vector<nlohmann::json> traces;
    std::uint64_t guestCalls = 0;
    std::uint64_t reads = 0; // calls of read(), of any size

  private:
    std::uint8_t* at(GuestAddress address, std::size_t count);

    std::vector<std::uint8_t> platform_;
    std::vector<std::uint8_t> ram_;
    std::vector<std::uint8_t> stack_;
    std::map<GuestAddress, panelsim::ServiceHandler> handlers_;
    std::map<GuestAddress, GuestCode> code_;
    panelsim::VirtualClock clock_;
    GuestAddress nextServed_ = 0x00100001;
    GuestAddress nextCode_ = 0x60000001;
    GuestAddress nextPlatform_ = 0x00002000;
    GuestAddress nextRam_ = kRamBase;
    GuestAddress sp_ = kStackTop;
    GuestAddress fenceFrom_ = 0;
    GuestAddress fenceTo_ = 0;
};

} // namespace fake
