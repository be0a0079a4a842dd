// How failures print a display-driver call of the resident model: the operation and its
// arguments, not the record's raw bytes. Include it wherever DriverCalls are compared.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "sim/resident/display_drivers.h"

namespace panelsim {

inline void PrintTo(const DriverCall& call, std::ostream* out) {
    constexpr std::array<const char*, kDriverOps> kNames{
        "pixelDraw", "pixelDrawMultiple", "lineDrawH", "lineDrawV",
        "rectFill",  "colorTranslate",    "flush"};
    *out << "driver " << call.driver << " " << kNames.at(static_cast<std::size_t>(call.op)) << "("
         << call.displayData;
    for (const std::int64_t a : call.args) {
        *out << ", " << a;
    }
    *out << ")";
    const auto bytes = [out](const char* what, const std::vector<std::uint8_t>& b) {
        if (b.empty()) {
            return;
        }
        *out << " " << what << std::hex;
        for (const std::uint8_t v : b) {
            *out << " " << unsigned{v};
        }
        *out << std::dec;
    };
    bytes("data", call.data);
    bytes("palette", call.palette);
}

} // namespace panelsim
