/* Memory layout of every panel image: code at 0x60000000, data at 0x60800000. */
ENTRY(ResetISR)

MEMORY
{
    CODE (rx) : ORIGIN = 0x60000000, LENGTH = 8M
    DATA (rwx) : ORIGIN = 0x60800000, LENGTH = 1M
}

SECTIONS
{
    .text :
    {
        _text = .;
        KEEP(*(.isr_vector))
        *(.text .text.*)
    } > CODE

    .rodata :
    {
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > CODE

    /* Static constructors would never run: the platform calls ResetISR, which runs none. */
    .init_array : { KEEP(*(.init_array .init_array.*)) } > CODE
    .fini_array : { KEEP(*(.fini_array .fini_array.*)) } > CODE

    . = ALIGN(4);
    _etext = .;

    /* Initial values are stored directly behind the code region. */
    .data : AT(_etext)
    {
        _data = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > DATA

    .bss (NOLOAD) :
    {
        _bss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
        _end = .;
    } > DATA

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}

ASSERT(_text == 0x60000000, "the vector table must sit at 0x60000000")
ASSERT(g_pfnVectors == _text, "g_pfnVectors must be the first thing in the code region")
ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0, "no static constructors or destructors")
ASSERT(_etext % 4 == 0, "_etext must be word aligned")
ASSERT(LOADADDR(.data) == _etext, "initial values must follow the code region directly")
ASSERT(_data == 0x60800000, "initialised data must start at 0x60800000")
ASSERT(_data % 4 == 0 && _edata % 4 == 0, "data boundaries must be word aligned")
ASSERT(_bss == _edata, "zero-initialised data must follow the initialised data")
ASSERT(_ebss % 4 == 0 && _end == _ebss, "_ebss must be word aligned and equal _end")
ASSERT(pulStack >= _bss && pulStack + 4096 <= _ebss, "pulStack must lie in the zero-initialised data")
