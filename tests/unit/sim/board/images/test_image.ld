/* Layout of the board's test images: the panel image's regions, nothing else. */
ENTRY(ResetISR)

MEMORY
{
    CODE (rx) : ORIGIN = 0x60000000, LENGTH = 8M
    DATA (rw) : ORIGIN = 0x60800000, LENGTH = 1M
}

SECTIONS
{
    .text : { KEEP(*(.isr_vector)) *(.text .text.*) *(.rodata .rodata.*) . = ALIGN(4); } > CODE
    _etext = .;
    .data : AT(_etext) { _data = .; *(.data .data.*) . = ALIGN(4); _edata = .; } > DATA
    .bss (NOLOAD) : { _bss = .; *(.bss .bss.*) . = ALIGN(4); _ebss = .; } > DATA
}
