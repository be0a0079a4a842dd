/*
 * A reset routine that faults in one of three ways, chosen when assembling:
 * FAULT_UNMAPPED reads an address nothing is mapped at, FAULT_PARK branches into the hard
 * fault handler's endless loop, FAULT_UNDEFINED executes a permanently undefined instruction,
 * FAULT_LOOP spins for ever outside any handler, FAULT_LATE reads the unmapped address in the
 * middle of a block after a hundred thousand rounds of a loop.
 */
    .syntax unified
    .cpu cortex-m3
    .thumb

    .text
    .global ResetISR
    .type ResetISR, %function
    .thumb_func
ResetISR:
    push {r4, lr}
#if defined(FAULT_UNMAPPED)
    ldr r0, =0xB0000000
    ldr r0, [r0]
#elif defined(FAULT_PARK)
    b FaultISR
#elif defined(FAULT_UNDEFINED)
    udf #0
#elif defined(FAULT_LOOP)
spin:
    adds r0, r0, #1
    b spin
#elif defined(FAULT_LATE)
    ldr r1, =100000
rounds:
    subs r1, r1, #1
    bne rounds
    movs r2, #1
    ldr r0, =0xB0000000
    ldr r0, [r0]
#endif
    pop {r4, pc}
    .ltorg

#define STACK_BYTES 256
#include "image_frame.inc"
