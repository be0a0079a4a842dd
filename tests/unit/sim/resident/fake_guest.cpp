#include "fake_guest.h"

#include <algorithm>
#include <cstring>

namespace fake {

FakeGuest::FakeGuest()
    : platform_(kPlatformEnd - kPlatformBase), ram_(kRamEnd - kRamBase),
      stack_(kStackTop - kStackBase) {}

std::uint8_t* FakeGuest::at(GuestAddress address, std::size_t count) {
    const auto inside = [&](GuestAddress base, GuestAddress end) {
        return address >= base && address <= end && count <= end - address;
    };
    if (inside(kPlatformBase, kPlatformEnd)) {
        return &platform_[address - kPlatformBase];
    }
    if (inside(kRamBase, kRamEnd)) {
        return &ram_[address - kRamBase];
    }
    if (inside(kStackBase, kStackTop)) {
        return &stack_[address - kStackBase];
    }
    throw panelsim::GuestFault("unmapped guest access at " + std::to_string(address));
}

void FakeGuest::read(GuestAddress address, std::span<std::uint8_t> out) {
    ++reads;
    if (out.empty()) {
        return;
    }
    if (fenceTo_ > fenceFrom_ && address < fenceTo_ && address + out.size() > fenceFrom_) {
        throw panelsim::GuestFault("read behind the fence at " + std::to_string(address));
    }
    std::memcpy(out.data(), at(address, out.size()), out.size());
}

void FakeGuest::write(GuestAddress address, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    std::memcpy(at(address, bytes.size()), bytes.data(), bytes.size());
}

std::uint32_t FakeGuest::call(GuestAddress entry, std::initializer_list<std::uint32_t> args) {
    ++guestCalls;
    const std::vector<std::uint32_t> list(args);
    if (const auto c = code_.find(entry); c != code_.end()) {
        return c->second(list);
    }
    const auto h = handlers_.find(entry);
    if (h == handlers_.end()) {
        throw panelsim::GuestFault("call to no code at " + std::to_string(entry));
    }
    // AAPCS: the first four in registers, the rest on the stack.
    const GuestAddress saved = sp_;
    const std::size_t stacked = list.size() > 4 ? list.size() - 4 : 0;
    sp_ -= static_cast<GuestAddress>(4 * stacked + 64);
    for (std::size_t i = 0; i < stacked; ++i) {
        write32(sp_ + static_cast<GuestAddress>(4 * i), list[4 + i]);
    }
    panelsim::ServiceCall sc{*this, {}, sp_};
    for (std::size_t i = 0; i < std::min<std::size_t>(4, list.size()); ++i) {
        sc.r[i] = list[i];
    }
    const std::uint32_t result = h->second(sc);
    sp_ = saved;
    return result;
}

GuestAddress FakeGuest::serve(std::string name, panelsim::ServiceHandler handler) {
    const GuestAddress address = nextServed_;
    nextServed_ += 2;
    handlers_[address] = std::move(handler);
    if (served.contains(name)) {
        servedAgain.push_back(name);
    }
    served[std::move(name)] = address;
    return address;
}

GuestAddress FakeGuest::allocate(std::size_t bytes, std::size_t alignment) {
    nextPlatform_ =
        static_cast<GuestAddress>((nextPlatform_ + alignment - 1) / alignment * alignment);
    const GuestAddress address = nextPlatform_;
    nextPlatform_ += static_cast<GuestAddress>(bytes);
    return address;
}

GuestAddress FakeGuest::code(GuestCode body) {
    const GuestAddress address = nextCode_;
    nextCode_ += 4;
    code_[address] = std::move(body);
    return address;
}

std::uint32_t FakeGuest::callServed(const std::string& name,
                                    std::initializer_list<std::uint32_t> args) {
    return call(served.at(name), args);
}

GuestAddress FakeGuest::ram(std::size_t bytes) {
    const GuestAddress address = nextRam_;
    nextRam_ += static_cast<GuestAddress>((bytes + 3) / 4 * 4);
    return address;
}

void FakeGuest::writeBytes(GuestAddress address, const std::vector<std::uint8_t>& b) {
    write(address, b);
}

std::vector<std::uint8_t> FakeGuest::bytes(GuestAddress address, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    read(address, out);
    return out;
}

std::vector<nlohmann::json> FakeGuest::servedRecords(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& t : traces) {
        if (t.value("kind", "") == "service" && t.value("name", "") == name) {
            out.push_back(t);
        }
    }
    return out;
}

} // namespace fake
