// The interrupt entry of the mixing cycle.
//
// The sound card's interrupt may come while any code runs: ours, DOS, the
// BIOS, the XMS driver, with any DS, ES and SS.  The compiled C++ code needs
// DS = ES = SS = our segment, a clear direction flag, and is free to change
// every 32-bit general register.  It uses no floating point (the programs are
// built without coprocessor instructions, which a 386SX or 486SX lacks), so
// there is no coprocessor state to save.  So the entry
//   1. saves DS and EAX on the interrupted stack and loads DS from CS (tiny
//      model: CS is our segment);
//   2. switches SS:ESP to a private stack in our segment, unless it is
//      already on it (an entry taken while a previous one runs, possible
//      only if something it calls enables interrupts);
//   3. saves all general registers, ES, FS and GS there,
//      loads ES, clears the direction flag and calls mixer_isr() with a
//      32-bit near call (the compiled code returns with a 32-bit RET);
//   4. undoes 3 and 2 in reverse and returns with IRET.
// It never sets the interrupt flag itself; IRET restores the interrupted
// code's flags.

    .code16

    .section .bss.isr_stack,"aw",@nobits
    .balign 16
isr_stack:
    .skip   2048
isr_stack_top:

    .section .bss.isr_state,"aw",@nobits
    .balign 4
isr_saved_esp:
    .skip   4
isr_saved_ss:
    .skip   2
isr_depth:
    .skip   2

    .section .text.mixer_isr_entry,"ax",@progbits
    .globl  mixer_isr_entry
mixer_isr_entry:
    push    %ds
    pushl   %eax
    mov     %cs, %ax
    mov     %ax, %ds
    incw    isr_depth
    cmpw    $1, isr_depth
    jne     1f
    mov     %ss, isr_saved_ss
    movl    %esp, isr_saved_esp
    mov     %ax, %ss
    movl    $isr_stack_top, %esp
1:
    pushal
    push    %es
    push    %fs
    push    %gs
    mov     %ax, %es
    cld
    calll   _Z9mixer_isrv
    pop     %gs
    pop     %fs
    pop     %es
    popal
    decw    isr_depth
    jnz     2f
    mov     isr_saved_ss, %ss
    movl    isr_saved_esp, %esp
2:
    popl    %eax
    pop     %ds
    iret

// far_addr seam_isr_entry(): CS in the high word, the entry's offset in the low.
    .section .text.seam_isr_entry,"ax",@progbits
    .globl  _Z14seam_isr_entryv
_Z14seam_isr_entryv:
    xorl    %eax, %eax
    mov     %cs, %ax
    shll    $16, %eax
    mov     $mixer_isr_entry, %ax
    retl

    .section .note.GNU-stack,"",@progbits
