// The output scan over the application's variable table, and the default input hook.
#pragma once

#include <cstdint>

extern "C" {

// Snapshot, display of changed variables, pulse writes, over __var_table up to __var_count()
// (runtime/variable_table.h). Ignores its argument; returns 0.
//
// A variable's display procedure is called on every scan while its dirty mark is set, and
// nothing but the procedure itself ever clears the mark: a procedure that should show each
// change once clears dirty when it has shown it (runtime/pvar.h).
int32_t default_output(int32_t unused);
// The input hook of the standard I/O scan: nothing to do. Ignores its argument; returns 0.
int32_t default_input(int32_t unused);

} // extern "C"
