// How many copies the store keeps: two, so that a save never touches the newest whole one.
#include "examples/flash/counter/settings_store.h"

namespace flash_counter {

extern const int32_t kCopies = 2;

} // namespace flash_counter
