/* A tiny image for the board's tests: the panel image's entry points plus small routines
   that exercise guest calls, ticks, IT blocks and each kind of fault. */
#include "thumb_function.inc"

    .section .isr_vector, "a", %progbits
    .align 2
    .global g_pfnVectors
g_pfnVectors:
    .word 0x60801000            /* 0 initial stack (unused: the platform owns the stack) */
#ifndef NO_RESET
    .word ResetISR              /* 1 */
#else
    .word 0
#endif
    .word NmiSR                 /* 2 */
    .word FaultISR              /* 3 */
    .rept 11
    .word IntDefaultHandler     /* 4-14 */
    .endr
    .word SysTickHandler        /* 15 */
    .rept 55
    .word IntDefaultHandler     /* 16-70 */
    .endr

    .data
    .align 2
    .global init_words
init_words:
    .word 0x12345678, 0xCAFEF00D

    .bss
    .align 2
    .global zero_words
zero_words:
    .space 64
    .global lock_byte
lock_byte:
    .space 4
    .global tick_count
tick_count:
    .space 4
    .global in_tick
in_tick:
    .space 4
    .global reentered
reentered:
    .space 4
    .global tick_work
tick_work:
    .space 4
    .global tick_service
tick_service:                   /* TICK_SERVICE: a served entry the handler calls first */
    .space 4

    .text

#ifndef NO_RESET
/* Masks interrupts while the data hold garbage and puts the caller's PRIMASK back for main. */
function ResetISR
    mrs r1, primask
    cpsid i
    push {r4, lr}
    mov r4, r1
    ldr r0, =_etext
    ldr r1, =_data
    ldr r2, =_edata
1:  cmp r1, r2
    bhs 2f
    ldr r3, [r0], #4
    str r3, [r1], #4
    b 1b
2:  ldr r1, =_bss
    ldr r2, =_ebss
    movs r3, #0
3:  cmp r1, r2
    bhs 4f
    str r3, [r1], #4
    b 3b
4:  msr primask, r4
    bl main
    pop {r4, pc}
    .size ResetISR, . - ResetISR
#endif

/* masked_spin(n): n loop turns with interrupts masked; returns the ticks taken as the mask
   is lifted. */
function masked_spin
    cpsid i
1:  subs r0, r0, #1
    bne 1b
    ldr r1, =tick_count
    ldr r2, [r1]
    cpsie i
    ldr r0, [r1]
    subs r0, r0, r2
    bx lr

/* Returns with interrupts masked. */
function mask_and_return
    cpsid i
    bx lr

/* try_lock(byte): one exclusive test-and-set; 0 when this call took the byte, else 1. */
function try_lock
    mov r2, r0
    ldrexb r0, [r2]
    cbnz r0, 1f
    movs r1, #1
    strexb r0, r1, [r2]
    bx lr
1:  clrex
    movs r0, #1
    bx lr

/* Counts to 200 and back, long enough for a tick at the shortest period. */
function main
    movs r0, #200
1:  subs r0, r0, #1
    bne 1b
    bx lr

function NmiSR
    b NmiSR
function FaultISR
    b FaultISR
function IntDefaultHandler
    b IntDefaultHandler

/* Counts ticks, notes re-entry, burns tick_work loop turns and clobbers every register and
   flag that an exception entry would have to preserve. */
function SysTickHandler
#ifdef TICK_SERVICE
    push {r4, lr}
    ldr r0, =tick_service
    ldr r0, [r0]
    cbz r0, 9f
    blx r0
9:  pop.w {r4, lr}
#endif
    ldr r0, =in_tick
    ldr r1, [r0]
    cbz r1, 1f
    ldr r2, =reentered
    movs r3, #1
    str r3, [r2]
1:  movs r1, #1
    str r1, [r0]
    ldr r2, =tick_count
    ldr r3, [r2]
    adds r3, r3, #1
    str r3, [r2]
    ldr r2, =tick_work
    ldr r2, [r2]
2:  cbz r2, 3f
    subs r2, r2, #1
    b 2b
3:  movs r1, #0
    str r1, [r0]
    mov r12, r0
    mvn r1, #0
    mov r2, r1
    mov r3, r1
    adds r1, r1, r1           /* leaves N, Z, C, V in a state no caller expects */
    bx lr

/* r0+r1+r2+r3 + both stacked arguments. */
function add6
    adds r0, r0, r1
    adds r0, r0, r2
    adds r0, r0, r3
    ldr r1, [sp]
    adds r0, r0, r1
    ldr r1, [sp, #4]
    adds r0, r0, r1
    bx lr

/* Uses every callee-saved register the AAPCS way. */
function busy_callee
    push {r4-r11, lr}
    movs r4, #4
    movs r5, #5
    movs r6, #6
    movs r7, #7
    mov r8, r4
    mov r9, r5
    mov r10, r6
    mov r11, r7
    add r0, r4, r11
    pop {r4-r11, pc}

function bad_sp
    sub sp, sp, #8
    bx lr

function bad_r4
    movs r4, #1
    bx lr

/* Calls the entry in r0 with r1 as its argument, returns its result plus one. */
function call_entry
    push {r4, lr}
    mov r4, r0
    mov r0, r1
    blx r4
    adds r0, r0, #1
    pop {r4, pc}

/* n turns of a loop that mixes 16- and 32-bit instructions: 3 instructions per turn. */
function spin
    movs r1, #0
1:  add.w r1, r1, #3
    subs r0, r0, #1
    bne 1b
    mov r0, r1
    bx lr

/* Sum over i = n..1 of (i odd ? i : -1), computed with an IT block in the loop. */
function it_sum
    movs r1, #0
1:  tst r0, #1
    ite ne
    addne r1, r1, r0
    subeq r1, r1, #1
    subs r0, r0, #1
    bne 1b
    mov r0, r1
    bx lr

/* The same sum with the IT block split by a page boundary: the engine ends a translated block
   at a page end, so the next block starts inside the IT block. */
    .ltorg
    .p2align 12
    .skip 4096 - 8
function it_page_sum
    movs r1, #0
1:  tst r0, #1
    ite ne
    addne r1, r1, r0
    subeq r1, r1, #1
    subs r0, r0, #1
    bne 1b
    mov r0, r1
    bx lr

function read_unmapped
    ldr r0, =0x40000000
    ldr r0, [r0]
    bx lr

function write_unmapped
    ldr r0, =0x40000000
    str r0, [r0]
    bx lr

/* store_word(address, value): one 4-byte store, aligned or not. */
function store_word
    str r1, [r0]
    bx lr

function write_code
    ldr r0, =g_pfnVectors
    str r0, [r0]
    bx lr

function undefined_instruction
    udf #7
    bx lr

function enter_fault_handler
    b FaultISR

function branch_without_thumb
    ldr r0, =spin
    bic r0, r0, #1
    bx r0

function forever
    b forever

function recurse_forever
    push {r4, lr}
    bl recurse_forever
    pop {r4, pc}

function supervisor_call
    svc #3
    bx lr

function breakpoint
    bkpt #1
    bx lr

/* Faults on the first of three conditional instructions, leaving an IT block half run. */
function fault_in_it
    ldr r2, =0x40000000
    movs r0, #0
    cmp r0, #0
    ittt eq
    ldreq r1, [r2]
    addeq r0, r0, #1
    addeq r0, r0, #1
    bx lr

function read_null
    movs r0, #0
    ldr r0, [r0]
    bx lr

    .ltorg

/* Secure-state branches the M3 lacks (bxns r0, blxns r0), to address 0. */
function branch_nonsecure
    movs r0, #0
    .short 0x4704
    bx lr
function call_nonsecure
    movs r0, #0
    .short 0x4784
    bx lr
