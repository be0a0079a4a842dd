#include "sim/module/module_fault.h"

#include <array>
#include <string>

#include "sim/base/value_text.h"

namespace panelsim {
namespace {

constexpr std::array<std::string_view, 6> kFaultNames = {
    "silence", "late", "garbage", "truncated", "wrong-address", "bad-checksum"};

} // namespace

std::string_view faultName(ModuleFault kind) {
    return kFaultNames.at(static_cast<std::size_t>(kind));
}

std::optional<ModuleFault> faultFromName(std::string_view name) {
    const std::string wanted = asciiLower(name);
    for (std::size_t i = 0; i < kFaultNames.size(); ++i) {
        if (kFaultNames[i] == wanted) {
            return static_cast<ModuleFault>(i);
        }
    }
    return std::nullopt;
}

std::string faultNameList() {
    std::string list;
    for (const std::string_view name : kFaultNames) {
        list += list.empty() ? "" : ", ";
        list += name;
    }
    return list;
}

bool ScheduledFault::activeAt(std::uint64_t nowMicroseconds) const {
    return nowMicroseconds >= fromMicroseconds &&
           (!untilMicroseconds || nowMicroseconds < *untilMicroseconds);
}

} // namespace panelsim
