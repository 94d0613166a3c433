// The interrupt entry of the mixing cycle, and the private stack that every
// entry of the shape in isr_entry.inc runs on.

#include "platform/dos/isr_entry.inc"

    .code16

    .section .bss.isr_stack,"aw",@nobits
    .balign 16
    .globl  isr_stack, isr_stack_top
isr_stack:
    .skip   2048
isr_stack_top:

    .section .bss.isr_state,"aw",@nobits
    .balign 4
    .globl  isr_saved_esp, isr_saved_ss, isr_depth
isr_saved_esp:
    .skip   4
isr_saved_ss:
    .skip   2
isr_depth:      // entries running: 1 on the private stack, more when nested
    .skip   2

    ISR_ENTRY mixer_isr_entry, mixer_isr

// far_addr seam_isr_entry() (C linkage): CS in the high word, the entry's offset in the low.
    .section .text.seam_isr_entry,"ax",@progbits
    .globl  seam_isr_entry
seam_isr_entry:
    xorl    %eax, %eax
    mov     %cs, %ax
    shll    $16, %eax
    mov     $mixer_isr_entry, %ax
    retl

    .section .note.GNU-stack,"",@progbits
