/* A tiny image for the profiler's tests: calls, a tail call, a call through a served entry
   whose handler calls back into the image, a loop long enough for ticks, branches both ways
   and a fault. */
#include "thumb_function.inc"

    .section .isr_vector, "a", %progbits
    .align 2
    .global g_pfnVectors
g_pfnVectors:
    .word 0x60801000            /* 0 */
    .word ResetISR              /* 1 */
    .word NmiSR                 /* 2 */
    .word FaultISR              /* 3 */
    .rept 11
    .word IntDefaultHandler     /* 4-14 */
    .endr
    .word SysTickHandler        /* 15 */
    .rept 55
    .word IntDefaultHandler     /* 16-70 */
    .endr

    .text

function ResetISR
    bx lr
    .size ResetISR, . - ResetISR

function NmiSR
    b .
    .size NmiSR, . - NmiSR

function FaultISR
    b .
    .size FaultISR, . - FaultISR

function IntDefaultHandler
    b .
    .size IntDefaultHandler, . - IntDefaultHandler

function SysTickHandler
    movs r0, #0
    movs r1, #1
    bx lr
    .size SysTickHandler, . - SysTickHandler

/* outer(service): 7 instructions of its own; leaf, tailer (which ends in leaf2) and the
   service, whose handler calls inner. */
function outer
    push {r4, lr}
    mov r4, r0
    bl leaf
    mov r0, r4
    bl tailer
    blx r4
    pop {r4, pc}
    .size outer, . - outer

function leaf
    movs r1, #1
    adds r1, #2
    bx lr
    .size leaf, . - leaf

function tailer
    movs r2, #5
    b leaf2
    .size tailer, . - tailer

function leaf2
    movs r3, #7
    bx lr
    .size leaf2, . - leaf2

function inner
    push {r4, lr}
    bl leaf
    pop {r4, pc}
    .size inner, . - inner

/* spin(n): three instructions a round, n rounds. */
function spin
    movs r1, #0
spin_loop:
    adds r1, #1
    cmp r1, r0
    bne spin_loop
    bx lr
    .size spin, . - spin

/* choose(x): x == 0 takes the branch. */
function choose
    cmp r0, #0
    beq choose_zero
    movs r0, #2
    bx lr
choose_zero:
    movs r0, #1
    bx lr
    .size choose, . - choose

/* crash(service): calls the service, whose handler runs crashing, which reads address 0. */
function crash
    push {r4, lr}
    blx r0
    pop {r4, pc}
    .size crash, . - crash

function crashing
    movs r0, #0
    ldr r0, [r0]
    bx lr
    .size crashing, . - crashing
