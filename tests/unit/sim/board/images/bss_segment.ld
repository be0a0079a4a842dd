/* As test_image.ld, but the zero-initialised data is a segment of its own with no file bytes,
   placed at its run address (as linkers do for a NOLOAD section that follows no data). */
ENTRY(ResetISR)

MEMORY
{
    CODE (rx) : ORIGIN = 0x60000000, LENGTH = 8M
    DATA (rw) : ORIGIN = 0x60800000, LENGTH = 1M
}

PHDRS
{
    code PT_LOAD;
    data PT_LOAD;
    bss PT_LOAD;
}

SECTIONS
{
    .text : { KEEP(*(.isr_vector)) *(.text .text.*) *(.rodata .rodata.*) . = ALIGN(4); } > CODE :code
    _etext = .;
    .data : AT(_etext) { _data = .; *(.data .data.*) . = ALIGN(4); _edata = .; } > DATA :data
    .bss (NOLOAD) : { _bss = .; *(.bss .bss.*) . = ALIGN(4); _ebss = .; } > DATA AT> DATA :bss
}
