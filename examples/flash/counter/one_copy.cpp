// The naive scheme the tests hold against the power-cut sweep: one copy, erased and written in
// place, which a cut during its erase or its write loses.
#include "examples/flash/counter/settings_store.h"

namespace flash_counter {

extern const int32_t kCopies = 1;

} // namespace flash_counter
