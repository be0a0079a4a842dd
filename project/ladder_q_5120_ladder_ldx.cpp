#include "project/ladder_q_5120_ladder_ldx.h"

extern "C" int32_t ladder_q_5120_ladder_ldx(void) {
    return 0;
}
