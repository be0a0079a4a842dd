// A serial exchange as front ends show it: the trace's fields, and what the module protocol
// makes of it in words (the command, the readings), so that no front end parses the
// protocol itself.
#pragma once

#include <nlohmann/json.hpp>

namespace panelsim {

struct SerialRecord;

// {"t_us" (the exchange's end), "start_us", "port", "request", "reply", "timed_out",
// "elapsed_us", "accepted", "command", "result" and, for a good read of all inputs,
// "readings"}. The result of another command's good reply is its body ("done" when empty). Readings
// that are no numbers are the strings "nan", "inf", "-inf".
nlohmann::json serialRecordJson(const SerialRecord& record);

} // namespace panelsim
