/* Tiny images that misbehave on purpose: code at 0x60000000, data at 0x60800000. */
ENTRY(ResetISR)
MEMORY
{
    CODE (rx) : ORIGIN = 0x60000000, LENGTH = 64K
    DATA (rwx) : ORIGIN = 0x60800000, LENGTH = 64K
}
SECTIONS
{
    .text : { _text = .; KEEP(*(.isr_vector)) *(.text .text.*) . = ALIGN(4); _etext = .; } > CODE
    .data : AT(_etext) { _data = .; *(.data .data.*) . = ALIGN(4); _edata = .; } > DATA
    .bss (NOLOAD) : { _bss = .; *(.bss .bss.*) . = ALIGN(4); _ebss = .; _end = .; } > DATA
}
