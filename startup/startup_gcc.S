/* Vector table, reset routine, fault handlers and stack of the panel image. */
    .syntax unified
    .cpu cortex-m3
    .thumb

/* The image's own stack: 1024 words in the zero-initialised data. */
    .section .bss.pulStack, "aw", %nobits
    .align 2
    .global pulStack
    .type pulStack, %object
pulStack:
    .space 4096
    .size pulStack, . - pulStack

/* 71 slots at the very start of the code region. */
    .section .isr_vector, "a", %progbits
    .align 2
    .global g_pfnVectors
    .type g_pfnVectors, %object
g_pfnVectors:
    .word pulStack + 4096       /*  0 initial stack pointer */
    .word ResetISR              /*  1 reset */
    .word NmiSR                 /*  2 NMI */
    .word FaultISR              /*  3 hard fault */
    .word IntDefaultHandler     /*  4 memory management fault */
    .word IntDefaultHandler     /*  5 bus fault */
    .word IntDefaultHandler     /*  6 usage fault */
    .word 0, 0, 0, 0            /*  7-10 reserved */
    .word IntDefaultHandler     /* 11 SVCall */
    .word IntDefaultHandler     /* 12 debug monitor */
    .word 0                     /* 13 reserved */
    .word IntDefaultHandler     /* 14 PendSV */
    .word SysTickIntHandler     /* 15 SysTick */
    .rept 55                    /* 16-70 peripheral interrupts */
    .word IntDefaultHandler
    .endr
    .size g_pfnVectors, . - g_pfnVectors

    .text

/*
 * Called by the platform like a function, on the platform's own stack: it rewrites both data
 * regions (pulStack included), so it keeps nothing there and touches no global.
 * The platform's SysTick may already run. Until the data hold their initial values a tick would
 * read garbage slots, so interrupts are masked first thing and stay masked while copying and
 * clearing; the caller's PRIMASK is kept in r4 (which main preserves) and put back before main,
 * so a tick raised meanwhile is taken then.
 */
    .global ResetISR
    .type ResetISR, %function
    .thumb_func
ResetISR:
    mrs r1, primask
    cpsid i
    push {r4, lr}
    mov r4, r1
    ldr r0, =_etext
    ldr r1, =_data
    ldr r2, =_edata
    /* Both loops test at the bottom and are entered at their test, so an empty region stores
       nothing: four instructions a word to copy, three to clear. */
    b copy_test
copy_loop:
    ldr r3, [r0], #4
    str r3, [r1], #4
copy_test:
    cmp r1, r2
    blo copy_loop
    ldr r1, =_bss
    ldr r2, =_ebss
    movs r3, #0
    b zero_test
zero_loop:
    str r3, [r1], #4
zero_test:
    cmp r1, r2
    blo zero_loop
zero_done:
    msr primask, r4
    bl main
    pop {r4, pc}
    .ltorg
    .size ResetISR, . - ResetISR

/* Each fault handler parks the core in place; the platform or a debugger sees where. */
    .global NmiSR
    .type NmiSR, %function
    .thumb_func
NmiSR:
1:  b 1b
    .size NmiSR, . - NmiSR

    .global FaultISR
    .type FaultISR, %function
    .thumb_func
FaultISR:
1:  b 1b
    .size FaultISR, . - FaultISR

    .global IntDefaultHandler
    .type IntDefaultHandler, %function
    .thumb_func
IntDefaultHandler:
1:  b 1b
    .size IntDefaultHandler, . - IntDefaultHandler
