/* A tiny image for the board's console tests: a semihosting call, loads and stores of any
   width anywhere (the trace unit's registers), a text and a buffer for argument blocks. */
#include "thumb_function.inc"

    .section .isr_vector, "a", %progbits
    .align 2
    .global g_pfnVectors
g_pfnVectors:
    .word 0x60801000
    .word ResetISR
    .word NmiSR
    .word FaultISR
    .rept 11
    .word IntDefaultHandler
    .endr
    .word IntDefaultHandler     /* 15: no tick handler */
    .rept 55
    .word IntDefaultHandler
    .endr

    .section .rodata
    .global hello
hello:
    .asciz "hello\n"

    .bss
    .align 2
    .global block
block:
    .space 64

    .text

function ResetISR
    bx lr

/* semihost(operation, argument): the call itself; returns what the host answered. */
function semihost
    bkpt 0xab
    bx lr

/* semihost_twice(operation, argument): two calls in a row, r4 kept across them; returns the
   sum of both answers (the run goes on after each bkpt). */
function semihost_twice
    push {r4, r5, lr}
    mov r4, r0
    mov r5, r1
    bkpt 0xab
    mov r2, r0
    mov r0, r4
    mov r1, r5
    push {r2}
    bkpt 0xab
    pop {r2}
    add r0, r0, r2
    pop {r4, r5, pc}

/* store8/16/32(address, value), load32(address) */
function store8
    strb r1, [r0]
    bx lr
function store16
    strh r1, [r0]
    bx lr
function store32
    str r1, [r0]
    bx lr
function load32
    ldr r0, [r0]
    bx lr

/* store32_unprivileged(address, value): the store from thread mode without privilege (the
   core cannot go back: for a board of its own). */
function store32_unprivileged
    movs r2, #1
    msr control, r2
    isb
    str r1, [r0]
    bx lr

function NmiSR
    b NmiSR
function FaultISR
    b FaultISR
function IntDefaultHandler
    b IntDefaultHandler
