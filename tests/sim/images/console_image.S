/*
 * An image that writes to its debug console what a page must not take for markup or
 * controls: tags, an ampersand, a terminal's colour escapes, a bell, a byte that is no UTF-8,
 * a character that turns text around, and a line ended the DOS way; then one record on the
 * trace unit's port 1. All of it from the reset routine, once.
 */
    .syntax unified
    .cpu cortex-m3
    .thumb

    .section .rodata
text:
    .ascii "<b>bold</b> & \033[31mred\033[0m caf\303\251\r\n"
    .ascii "bell\007 byte\377 turned\342\200\256txet\n"
    .byte 0
    .align 2

    .text
    .global ResetISR
    .type ResetISR, %function
    .thumb_func
ResetISR:
    movs r0, #4          /* SYS_WRITE0 */
    ldr r1, =text
    bkpt 0xab
    ldr r2, =0xE0000004  /* stimulus port 1 */
    movs r3, #42
    str r3, [r2]
    movs r0, #0
    bx lr
    .ltorg

#define STACK_BYTES 1024
#include "image_frame.inc"
