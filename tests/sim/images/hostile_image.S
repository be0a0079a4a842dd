/*
 * Images that misbehave towards the platform, one way each, chosen when assembling:
 *   HOSTILE_DELAY_STORM      asks for the longest delay, again and again
 *   HOSTILE_SIBLING_LOOP     B.next = A under the root, then a pre-order paint of the root
 *   HOSTILE_CLIMB_LOOP       A is its own parent, then a post-order paint of the root
 *   HOSTILE_CHILD_LOOP       A.child = root; a touch then walks the tree post-order
 *   HOSTILE_SELF_PAINT       a paint procedure that queues a paint of itself
 *   HOSTILE_WILD_SLOT        calls service-table slot WILD_SLOT with every argument wild
 *   HOSTILE_WILD_DISPLAY     the same for display-table word WILD_SLOT
 *   HOSTILE_WILD_DRIVER      driver 1's pixelDrawMultiple with wild data and palette
 *   HOSTILE_STACK_OVERFLOW   recursion without end
 *   HOSTILE_ARM_MODE         a branch into ARM-state code
 *   HOSTILE_FPU              a floating-point instruction the Cortex-M3 does not have
 *   HOSTILE_BXNS             bxns r0 to address 0, an ARMv8-M instruction the Cortex-M3 lacks
 *   HOSTILE_BLXNS            the same with blxns r0
 *   HOSTILE_SPIN             a loop without end in the reset routine
 *   HOSTILE_MODBUS_BUFFER    opens COM2 and reads holding registers into a wild buffer
 *   HOSTILE_SERIAL_BUFFER    opens COM2 and receives a text frame into a wild buffer
 *   HOSTILE_SERIAL_LENGTH    opens COM2 and writes bytes from its own code with a wild length
 *   HOSTILE_VEXA_BUFFER      opens COM2 and reads a module's analog inputs into a wild buffer
 *   HOSTILE_SERIAL_WAIT      opens COM2 with the longest time-out and receives, again and again
 * Each reset routine copies its data, sets up what it needs and returns to the platform.
 */
    .syntax unified
    .cpu cortex-m3
    .thumb

    .equ SERVICE_TABLE_POINTER, 0x182C
    .equ WILD, 0xB0000000
    .equ MSG_PAINT, 1

    /* Calls service-table slot n; arguments in r0-r3 (and the stack) as AAPCS has them. */
    .macro SERVICE n
    ldr r12, =SERVICE_TABLE_POINTER
    ldr r12, [r12]
    ldr r12, [r12, #(\n * 4)]
    blx r12
    .endm

    .equ SLOT_DEVICE_CONTROL, 3
    .equ SLOT_DISPLAY_TABLE, 4
    .equ SLOT_WIDGET_INIT, 5
    .equ SLOT_QUEUE_ADD, 11

    /* Widget headers: size, parent, next, child, display, position (8 bytes), msgProc. */
    .data
    .align 2
    .global g_sRoot
g_sRoot:
    .word 32, 0, 0, widget_a, 0, 0, 0, plain_proc
    .global widget_a
widget_a:
    .word 32, g_sRoot, widget_b, 0, 0, 0, 0, widget_a_proc
    .global widget_b
widget_b:
    .word 32, g_sRoot, 0, 0, 0, 0, 0, plain_proc

    .text
    .global ResetISR
    .type ResetISR, %function
    .thumb_func
ResetISR:
    push {r4-r7, lr}
    ldr r0, =_etext
    ldr r1, =_data
    ldr r2, =_edata
copy:
    cmp r1, r2
    bhs copied
    ldr r3, [r0], #4
    str r3, [r1], #4
    b copy
copied:
    ldr r0, =g_sRoot
    SERVICE SLOT_WIDGET_INIT

#if defined(HOSTILE_DELAY_STORM)
storm:
    ldr r0, =0x1002
    movs r1, #0
    mvn r2, #0
    SERVICE SLOT_DEVICE_CONTROL
    b storm
#elif defined(HOSTILE_SIBLING_LOOP)
    ldr r0, =widget_b
    ldr r1, =widget_a
    str r1, [r0, #8]            /* B.next = A */
    movs r4, #0                 /* pre-order */
    bl queue_root_paint
#elif defined(HOSTILE_CLIMB_LOOP)
    ldr r0, =widget_a
    str r0, [r0, #4]            /* A.parent = A */
    movs r1, #0
    str r1, [r0, #8]            /* A.next = null */
    movs r4, #1                 /* post-order */
    bl queue_root_paint
#elif defined(HOSTILE_CHILD_LOOP)
    ldr r0, =widget_a
    ldr r1, =g_sRoot
    str r1, [r0, #12]           /* A.child = root */
#elif defined(HOSTILE_SELF_PAINT)
    movs r4, #0
    bl queue_root_paint
#elif defined(HOSTILE_WILD_SLOT) || defined(HOSTILE_WILD_DISPLAY)
    ldr r4, =WILD
    sub sp, #8
    str r4, [sp]
    str r4, [sp, #4]
    mov r0, r4
    mov r1, r4
    mov r2, r4
    mov r3, r4
#if defined(HOSTILE_WILD_SLOT)
    SERVICE WILD_SLOT
#else
    ldr r12, =SERVICE_TABLE_POINTER
    ldr r12, [r12]
    ldr r12, [r12, #(SLOT_DISPLAY_TABLE * 4)]
    ldr r12, [r12, #(WILD_SLOT * 4)]
    blx r12
#endif
    add sp, #8
#elif defined(HOSTILE_WILD_DRIVER)
    ldr r12, =SERVICE_TABLE_POINTER
    ldr r12, [r12]
    ldr r5, [r12, #(SLOT_DISPLAY_TABLE * 4)]
    ldr r12, [r5, #8]           /* driver 1's initialisation entry */
    movs r0, #0
    blx r12
    ldr r5, [r5, #12]           /* driver 1's record */
    ldr r4, =WILD
    sub sp, #16
    movs r0, #8
    str r0, [sp]                /* count */
    movs r0, #1
    str r0, [sp, #4]            /* bits per pixel */
    str r4, [sp, #8]            /* data */
    str r4, [sp, #12]           /* palette */
    ldr r0, [r5, #4]            /* displayData */
    movs r1, #10
    movs r2, #10
    movs r3, #0
    ldr r12, [r5, #16]          /* pixelDrawMultiple */
    blx r12
    add sp, #16
#elif defined(HOSTILE_STACK_OVERFLOW)
    bl recurse
#elif defined(HOSTILE_ARM_MODE)
    adr r0, arm_code
    bx r0
#elif defined(HOSTILE_FPU)
    .inst.w 0xee000a10          /* vmov s0, r0 */
#elif defined(HOSTILE_BXNS)
    movs r0, #0
    .inst.n 0x4704              /* bxns r0: the assembler refuses it for this core */
#elif defined(HOSTILE_BLXNS)
    movs r0, #0
    .inst.n 0x4784              /* blxns r0 */
#elif defined(HOSTILE_MODBUS_BUFFER)
    ldr r0, =com2_text
    SERVICE 34                  /* uart_Open */
    sub sp, #8
    movs r1, #4
    str r1, [sp]                /* count */
    ldr r1, =WILD
    str r1, [sp, #4]            /* values */
    movs r1, #1                 /* slave */
    movs r2, #3                 /* read holding registers */
    movs r3, #0                 /* start */
    SERVICE 81                  /* mrm_ReadAIO */
    add sp, #8
#elif defined(HOSTILE_SERIAL_BUFFER)
    ldr r0, =com2_text
    SERVICE 34                  /* uart_Open */
    ldr r1, =WILD               /* text */
    movs r2, #64                /* size */
    SERVICE 37                  /* uart_Recv */
#elif defined(HOSTILE_SERIAL_LENGTH)
    ldr r0, =com2_text
    SERVICE 34                  /* uart_Open */
    ldr r1, =ResetISR           /* data: real, but far shorter than the length */
    mvn r2, #0                  /* length */
    SERVICE 45                  /* uart_BinWrite */
#elif defined(HOSTILE_VEXA_BUFFER)
    ldr r0, =com2_text
    SERVICE 34                  /* uart_Open */
    movs r1, #1                 /* address */
    ldr r2, =WILD               /* values */
    SERVICE 64                  /* vexa_ReadAIAll */
#elif defined(HOSTILE_SERIAL_WAIT)
    ldr r0, =com2_text
    SERVICE 34                  /* uart_Open */
    mov r4, r0
    mvn r1, #0                  /* the longest time-out: about 49 days */
    movs r2, #0
    SERVICE 39                  /* uart_SetTimeOut */
wait_again:
    mov r0, r4
    ldr r1, =frame
    movs r2, #64
    SERVICE 37                  /* uart_Recv */
    b wait_again
#elif defined(HOSTILE_SPIN)
spin:
    adds r0, r0, #1
    b spin
#endif
    movs r0, #0
    pop {r4-r7, pc}

    /* Queues a paint of the root; r4: 1 for post-order. */
    .type queue_root_paint, %function
    .thumb_func
queue_root_paint:
    push {r4, lr}
    sub sp, #8
    str r4, [sp]                /* postOrder */
    movs r0, #0
    str r0, [sp, #4]            /* stopOnHandled */
    ldr r0, =g_sRoot
    movs r1, #MSG_PAINT
    movs r2, #0
    movs r3, #0
    SERVICE SLOT_QUEUE_ADD
    add sp, #8
    pop {r4, pc}

    /* A's procedure: with HOSTILE_SELF_PAINT it answers a paint by queueing one of itself. */
    .type widget_a_proc, %function
    .thumb_func
widget_a_proc:
#if defined(HOSTILE_SELF_PAINT)
    cmp r1, #MSG_PAINT
    bne plain_proc
    push {r4, lr}
    sub sp, #8
    movs r1, #0
    str r1, [sp]
    str r1, [sp, #4]
    movs r1, #MSG_PAINT
    movs r2, #0
    movs r3, #0
    SERVICE SLOT_QUEUE_ADD
    add sp, #8
    movs r0, #1
    pop {r4, pc}
#endif
    .type plain_proc, %function
    .thumb_func
plain_proc:
    movs r0, #0
    bx lr

    .type recurse, %function
    .thumb_func
recurse:
    push {r4-r7, lr}
    sub sp, #256
    bl recurse
    add sp, #256
    pop {r4-r7, pc}

    .ltorg

#if defined(HOSTILE_MODBUS_BUFFER) || defined(HOSTILE_SERIAL_BUFFER) || \
    defined(HOSTILE_SERIAL_LENGTH) || defined(HOSTILE_VEXA_BUFFER) || defined(HOSTILE_SERIAL_WAIT)
com2_text:
    .asciz "COM2,19200,N,8,1"
    .align 2
#endif
#if defined(HOSTILE_SERIAL_WAIT)
    .bss
    .align 2
frame:
    .space 64
    .text
#endif

#if defined(HOSTILE_ARM_MODE)
    /* ARM-state code, as words: the assembler refuses ARM opcodes for this core. */
    .align 2
arm_code:
    .word 0xe3a00000            /* mov r0, #0 */
    .word 0xe12fff1e            /* bx lr */
#endif

#define STACK_BYTES 1024
#include "image_frame.inc"
