# TONE.COM: a 1000 Hz square wave on the PC speaker for 18 timer ticks
# (about 1 s), then 9 ticks of silence so that the sound is all captured.

        .code16
        .text
        .globl  _start
_start:
        movb    $0xb6, %al              # PIT channel 2, square wave
        outb    %al, $0x43
        movw    $1193, %ax              # 1193182 Hz / 1193
        outb    %al, $0x42
        movb    %ah, %al
        outb    %al, $0x42
        inb     $0x61, %al              # gate and speaker on
        orb     $3, %al
        outb    %al, $0x61
        movw    $18, %cx
        call    wait_ticks
        inb     $0x61, %al
        andb    $0xfc, %al
        outb    %al, $0x61
        movw    $9, %cx
        call    wait_ticks
        movw    $0x4c00, %ax
        int     $0x21

# Wait CX timer ticks, counted on the BIOS tick counter at 0040:006Ch.
wait_ticks:
        xor     %ax, %ax
        movw    %ax, %es
        movw    %es:0x46c, %bx
        addw    %cx, %bx
1:      cmpw    %es:0x46c, %bx
        jne     1b
        ret
