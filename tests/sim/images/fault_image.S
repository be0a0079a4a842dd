/*
 * A reset routine that faults in one of three ways, chosen when assembling:
 * FAULT_UNMAPPED reads an address nothing is mapped at, FAULT_PARK branches into the hard
 * fault handler's endless loop, FAULT_UNDEFINED executes a permanently undefined instruction,
 * FAULT_LOOP spins for ever outside any handler.
 */
    .syntax unified
    .cpu cortex-m3
    .thumb

    .section .bss.stack, "aw", %nobits
    .align 2
stack:
    .space 256

    .section .isr_vector, "a", %progbits
    .align 2
    .global g_pfnVectors
g_pfnVectors:
    .word stack + 256
    .word ResetISR
    .word NmiSR
    .word FaultISR
    .rept 11
    .word IntDefaultHandler
    .endr
    .word SysTickIntHandler     /* 15 SysTick: returns at once */
    .rept 55
    .word IntDefaultHandler
    .endr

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
#endif
    pop {r4, pc}
    .ltorg

    .global SysTickIntHandler
    .type SysTickIntHandler, %function
    .thumb_func
SysTickIntHandler:
    bx lr

    .global NmiSR
    .type NmiSR, %function
    .thumb_func
NmiSR:
    b NmiSR

    .global FaultISR
    .type FaultISR, %function
    .thumb_func
FaultISR:
    b FaultISR

    .global IntDefaultHandler
    .type IntDefaultHandler, %function
    .thumb_func
IntDefaultHandler:
    b IntDefaultHandler
