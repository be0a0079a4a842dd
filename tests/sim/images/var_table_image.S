/*
 * An image of another project: its own process variables, named unlike this project's, in a
 * __var_table of PVar addresses. Pump_ERROR and Tank_ERROR flag errors by their names; with
 * NO_ERROR_VARIABLES the table holds none.
 */
    .syntax unified
    .cpu cortex-m3
    .thumb

    /* PVar: value, lastValue, reserved, dirty, pulse, flags, displayProc. */
    .macro PVAR name, value
    .global \name
    .type \name, %object
    .size \name, 16
    .align 2
\name:
    .word \value, \value
    .byte 0, 0, 0, 0
    .word 0
    .endm

    .data
    PVAR Pump_Pressure, 42
#if defined(NO_ERROR_VARIABLES)
    PVAR Tank_Level, 7
#else
    PVAR Pump_ERROR, 1
    PVAR Tank_ERROR, 0
#endif

    .global __var_table
    .type __var_table, %object
    .size __var_table, 12
    .align 2
__var_table:
#if defined(NO_ERROR_VARIABLES)
    .word Pump_Pressure, Tank_Level, 0
#else
    .word Pump_Pressure, Pump_ERROR, Tank_ERROR
#endif

    .text
    .global ResetISR
    .type ResetISR, %function
    .thumb_func
ResetISR:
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
    movs r0, #0
    bx lr
    .ltorg

#define STACK_BYTES 1024
#include "image_frame.inc"
