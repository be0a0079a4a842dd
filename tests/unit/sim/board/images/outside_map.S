/* An image linked where the board has no memory for it. */
    .syntax unified
    .cpu cortex-m3
    .thumb
    .section .isr_vector, "a", %progbits
    .global g_pfnVectors
g_pfnVectors:
    .word 0, ResetISR
    .text
    .global ResetISR
    .type ResetISR, %function
    .thumb_func
ResetISR:
    bx lr
