// The error of bad user input to the module: a command-line form, a scenario or CSV file, a
// live-view setting.
#pragma once

#include <stdexcept>

namespace panelsim {

// Its message is one line that names what was wrong.
class ModuleError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace panelsim
