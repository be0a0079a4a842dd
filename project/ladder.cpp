#include "project/ladder.h"

#include "project/ladder_q_5120_ladder_ldx.h"

extern "C" int32_t ladder_main(void) {
    ladder_q_5120_ladder_ldx();
    return 1;
}
