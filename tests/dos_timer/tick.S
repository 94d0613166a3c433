// A timer interrupt handler for channel 0 running faster than the BIOS's
// 18.2 Hz, as a resident program installs one: it counts its interrupts and
// passes every one in 65536 / timer_step on to the BIOS handler (through
// timer_bios), so that the BIOS tick count keeps its rate; the others it ends
// with its own EOI.  timer_step is the reload value the channel runs with.

    .code16

    .section .data.timer_tick,"aw",@progbits
    .balign 4
    .globl  timer_bios, timer_step, timer_count
timer_bios:
    .long   0           // offset, then segment
timer_count:
    .long   0
timer_step:
    .word   0
timer_sum:
    .word   0

    .section .text.timer_tick,"ax",@progbits
    .globl  timer_tick
timer_tick:
    push    %ax
    addl    $1, %cs:timer_count
    mov     %cs:timer_step, %ax
    add     %ax, %cs:timer_sum
    jc      1f                      // the sum passed 65536: the BIOS's turn
    mov     $0x20, %al
    out     %al, $0x20
    pop     %ax
    iret
1:
    pop     %ax
    ljmpw   *%cs:timer_bios

    .section .note.GNU-stack,"",@progbits
