// The options tests' way in: parses a panelsim command line for the usual image.
#pragma once

#include <vector>

#include "sim/app/options.h"

namespace panelsim {

inline ParseResult parse(std::vector<const char*> args) {
    args.insert(args.begin(), {"panelsim", "panel_app.elf"});
    return parseOptions(static_cast<int>(args.size()), args.data());
}

} // namespace panelsim
