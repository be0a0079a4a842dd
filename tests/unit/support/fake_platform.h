// A fake resident firmware for host tests: a service table whose words are distinct markers,
// with recording services at the entries the image calls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "graphics/context.h"
#include "platform/service_table.h"
#include "widgets/widget.h"

namespace fake {

// One call that reached the fake platform, with its arguments widened to 64 bits.
struct Call {
    std::string name;
    std::vector<std::uint64_t> args;
    bool operator==(const Call&) const = default;
};

// As failures print it: name(arg, ...), the arguments in hex.
inline void PrintTo(const Call& call, std::ostream* out) {
    *out << call.name << "(" << std::hex;
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        *out << (i == 0 ? "0x" : ", 0x") << call.args[i];
    }
    *out << std::dec << ")";
}

// Marker word of an unserved table slot: recognisable and never a valid host address.
constexpr platform::TableWord markerFor(unsigned index) {
    return 0x5A5A0000u + index;
}

class FakePlatform {
  public:
    static constexpr unsigned kTableWords = 96;

    // Installs the fake as the table the image reads and snapshots every image slot; the
    // destructor restores them, so one test's binding never leaks into the next.
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    static FakePlatform& current();

    // Points the widget entries (slots 7–20) at the image's own implementations.
    void useImageWidgetCalls();
    // Sets one table word.
    void setWord(unsigned index, platform::TableWord word) { table[index] = word; }

    // Names of the recorded calls, in order.
    std::vector<std::string> callNames() const;
    void record(std::string name, std::vector<std::uint64_t> args = {});

    std::array<platform::TableWord, kTableWords> table{};
    std::array<platform::TableWord, 10> displayTable{};
    std::array<GrDisplay, 4> driverRecords{};
    std::vector<Call> calls;

    // Controls.
    std::uint32_t uartOpenHandle = 0x1234;
    std::int32_t readAIAllResult = 1;
    std::array<float, 8> readings{};
    // Runs inside a driver's init entry (with the driver's number), e.g. to fill in its record.
    std::function<void(unsigned)> onDriverInit;

    // What widgetInit observed.
    int widgetInitCount = 0;
    Widget* widgetInitRoot = nullptr;
    bool widgetSlotsWereImageOwnAtWidgetInit = false;

  private:
    struct Snapshot;
    Snapshot* saved_;
};

} // namespace fake
