# TICKS.COM: appends the BIOS tick count (the dword at 0040:006Ch, 18.2 a
# second) to C:\TICKS.TXT as eight hex digits and CR LF, and prints nothing,
# so that a test can put it before and after a program to see how long the
# program took in the emulated machine's own time, whatever the host's load,
# without changing what the before and after commands print.

        .code16
        .text
        .globl  _start
_start:
        cld
        xor     %ax, %ax
        mov     %ax, %es
        movw    %es:0x46c, %ax
        movw    %es:0x46e, %dx
        movw    $text, %di
        push    %ds
        pop     %es
        push    %ax
        movw    %dx, %ax
        call    hex16
        pop     %ax
        call    hex16

        movw    $0x3d01, %ax            # open for writing
        movw    $name, %dx
        int     $0x21
        jnc     1f
        movb    $0x3c, %ah              # or create
        xor     %cx, %cx
        int     $0x21
        jc      9f
1:      movw    %ax, %bx
        movw    $0x4202, %ax            # to the end
        xor     %cx, %cx
        xor     %dx, %dx
        int     $0x21
        movb    $0x40, %ah
        movw    $10, %cx
        movw    $text, %dx
        int     $0x21
        movb    $0x3e, %ah
        int     $0x21
        movw    $0x4c00, %ax
        int     $0x21
9:      movw    $0x4c01, %ax
        int     $0x21

# AX as four hex digits at ES:DI.
hex16:
        movw    $4, %cx
1:      rolw    $4, %ax
        push    %ax
        andb    $0x0f, %al
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     2f
        addb    $'A' - '0' - 10, %al
2:      stosb
        pop     %ax
        loop    1b
        ret

name:   .asciz  "C:\\TICKS.TXT"
text:   .ascii  "00000000\r\n"
