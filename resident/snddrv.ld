/* The resident driver's segment.  DOS loads the file at 100h; only the lower
   part stays when the driver goes resident:

     100h         a jump to the start-up, then the resident code, read-only
                  data, data and bss (interrupt and call stacks among them)
     __heap_start the heap: the double buffer, the tables, the sound records;
                  the installation keeps what it used and a reserve for later
                  loads, and closes the rest off
     transient    the installation's code and texts, the start-up, card_open's
                  check, card_detect and the BLASTER parser: used once, then
                  given back to DOS with the installation's stack above them
                  (at the top of the segment; the part ends at least 2 KB
                  below it)

   The file holds the zeros of the bss and the heap between the two parts, so
   that DOS loads the transient part at the address it was linked for.
   NOCROSSREFS_TO makes the link fail when resident code or data refers to
   anything in the transient part. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_drv_start)

SECTIONS
{
    /* First in the script, so that these input sections go here and not to
       .text below; placed as high as the installation's stack allows, so
       that the heap below it is as large as it can be.  Only whole files and
       the library's public functions that the installation alone calls are
       named, so that a change inside the library at worst keeps more
       resident, and a resident reference into this part fails the link. */
    .transient (0xF7E0 - SIZEOF(.transient)) & ~0xF : {
        __transient_start = .;
        KEEP(*(.text.crt0))
        *resident_install_cpp.o(.text .text.* .rodata .rodata.* .bss .bss.*)
        *mixlib_card_blaster_cpp.o(.text .text.* .rodata .rodata.*)
        *:platform_dos_format_cpp.o(.text .text.* .rodata .rodata.*)
        *:platform_dos_args_cpp.o(.text .text.* .rodata .rodata.* .bss .bss.*)
        *:platform_dos_stdlib_cpp.o(.text.strtoul .text.strtol .text.getenv .text.atoi .text.atol)
        *mixlib_card_card_cpp.o(.text._Z9card_open* .text._Z15card_error_text*
                                .rodata._Z15card_error_text*)
        *mixlib_card_probe_cpp.o(.text._Z10card_check* .text._Z11card_detect*
                                 .text._Z17card_irq_possible*
                                 .text._ZN12_GLOBAL__N_113probe_restore*
                                 .text._ZN12_GLOBAL__N_118probe_find_channel*)
        *mixlib_card_dsp_cpp.o(.text._Z16dsp_version_read* .text._Z16dsp_version_bits*)
        *mixlib_card_dma_cpp.o(.text._Z18dma_channel_select*)
        *mixlib_card_output_cpp.o(.text._Z12output_start*)
        *mixlib_mixer_mixer_cpp.o(.text._Z10mixer_open*)
        *mixlib_mixer_buffers_cpp.o(.text._Z12buffers_open*)
        __transient_end = .;
    }

    /* Its own section: the one reference into the transient part. */
    .start 0x100 : {
        KEEP(*(.text.drv_start))
    }
    .text : {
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
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(2);
        __bss_end = .;
    }
    __resident_end = .;
    __heap_start = ALIGN(16);
    __heap_end = ABSOLUTE(ADDR(.transient));

    /DISCARD/ : {
        *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*)
    }
}

NOCROSSREFS_TO(.transient .text .rodata .data .bss)

/* The heap must hold the 16-bit stereo output's double buffer (4 KB) and
   the tables (9 KB) while the installation runs; the reserve for the loads
   is taken above them when it ends, reaching into the transient part if it
   must.  The installation's stack (2 KB at the top) must fit above the
   transient part. */
ASSERT(__heap_start + 0x3400 <= __heap_end, "resident part too large for its heap")
ASSERT(__transient_end + 0x800 <= 0xFFF0, "transient part too large")
