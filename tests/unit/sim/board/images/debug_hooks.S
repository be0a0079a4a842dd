/* Routines for the debugger hooks' tests: straight-line code to step through, a call into a
   served entry, stores that meet a watched range in awkward ways, and faults: in mid-block, and
   in fetching the instruction after a branch. */
#include "thumb_function.inc"

    .section .isr_vector, "a", %progbits
    .align 2
    .global g_pfnVectors
g_pfnVectors:
    .word 0x60801000
    .word ResetISR
    .rept 69
    .word IntDefaultHandler
    .endr

    .data
    .align 2
    .global watched
watched:
    .word 0, 0, 0, 0
    .align 3
    .global ranged
ranged:
    .word 0, 0, 0, 0, 0, 0

    .text
function ResetISR
    bx lr
function IntDefaultHandler
    b IntDefaultHandler

/* Four instructions in one block. */
function straight
    movs r0, #1
    adds r0, #1
    adds r0, #1
    bx lr

/* Calls the served entry in r0 and adds one to what it returns. */
function calls_service
    push {r4, lr}
    blx r0
    adds r0, #1
    pop {r4, pc}

/* A word stored at watched+2: it starts before watched+4 and reaches into it. */
function store_overlapping
    ldr r0, =watched
    movs r1, #7
    str r1, [r0, #2]
    bx lr

/* Three words in one instruction. */
function store_many
    ldr r0, =watched
    movs r1, #1
    movs r2, #2
    movs r3, #3
    stmia r0!, {r1, r2, r3}
    bx lr

/* Reads page 0 in the middle of a block. */
function fault_mid_block
    movs r1, #1
    movs r0, #0
    ldr r0, [r0]
    bx lr

/* Branches to unmapped memory: the fault comes in fetching, after the bx has run. */
function branch_away
    movs r0, #1
    ldr r1, =0x50000001
    bx r1

/* Branches to an even address: the core would leave Thumb state. */
function branch_arm
    movs r0, #1
    adr r1, arm_target
    bx r1
    .align 2
arm_target:
    movs r0, r0
    bx lr

/* One access of each size at the address in r0. */
function store_byte
    strb r1, [r0]
    bx lr
function store_half
    strh r1, [r0]
    bx lr
function store_word
    str r1, [r0]
    bx lr
function store_double
    strd r1, r1, [r0]
    bx lr
function load_byte
    ldrb r1, [r0]
    bx lr
function load_half
    ldrh r1, [r0]
    bx lr
function load_word
    ldr r1, [r0]
    bx lr
function load_double
    ldrd r2, r3, [r0]
    bx lr

/* Counts r0 up to r1, one block a round. */
function spin
    movs r0, #0
spin_round:
    adds r0, #1
    cmp r0, r1
    bne spin_round
    bx lr
