/* Tiny model .COM: one 64 KB segment, CS = DS = ES = SS = the PSP's segment.
   DOS loads the file at offset 100h, right after the program segment prefix.
   Layout: code, read-only data, data, bss, then the heap up to the stack,
   which grows down from the top of the segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Overridable from the link command with --defsym. */
__dos_stack_size = DEFINED(__dos_stack_size) ? __dos_stack_size : 0x2000;
__dos_heap_min   = DEFINED(__dos_heap_min)   ? __dos_heap_min   : 0x2000;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.crt0))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
        *(.data .data.*)
    }
    __file_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(2);
        __bss_end = .;
    }
    __heap_start = ALIGN(16);
    __heap_end = 0x10000 - __dos_stack_size;

    /DISCARD/ : {
        *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*)
    }
}

ASSERT(__heap_start + __dos_heap_min <= __heap_end,
       "program too large: code, data, bss, minimum heap and stack exceed the 64 KB segment")
