// The table of process variables that the output scan walks. The application defines the
// table, its length and its fill; the framework only walks it.
//
// An application defines, with C linkage:
//   PVar* __var_table[N]       the scanned variables (N of the application's choosing); null
//                              entries are skipped, so the table may start empty
//   int32_t __var_count(void)  N: the output scan reads its bound from here on every pass
//   void var_table_init(void)  fills the table, raising table_init_flag first (the helper
//                              panel::fillVariableTable below does both)
// panelsim lists the variables by reading __var_table, so keep that name and its symbol size.
// Every unit declares the table with the unknown bound of this header: a unit that gives it a
// length of its own is found by the image's declaration check (tools/image_check).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "runtime/pvar.h"

extern "C" {

extern PVar* __var_table[];
int32_t __var_count(void);
void var_table_init(void);

// 0 until the table is filled, then 1 for good; the tick requests no I/O scan while it is 0.
// Read by the tick interrupt: a whole aligned word, never cached.
extern volatile int32_t table_init_flag;

} // extern "C"

namespace panel {

// What var_table_init does: the tick's gate goes up first (the tick only requests a scan, which
// runs at thread level after this returns), then the entries are stored in order.
template <std::size_t N>
void fillVariableTable(const std::array<PVar*, N>& order) {
    table_init_flag = 1;
    for (std::size_t i = 0; i < N; ++i) {
        __var_table[i] = order[i];
    }
}

} // namespace panel
