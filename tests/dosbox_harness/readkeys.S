# READKEYS.COM: reads keys with INT 16h AH=00h until Escape and prints one
# line per key: the timer ticks since the previous key (since the start for
# the first one) and the key word (scan code, character) in hex.

        .code16
        .text
        .globl  _start
_start:
        xor     %ax, %ax
        movw    %ax, %es
        movw    %es:0x46c, %bp          # tick of the previous key
1:      xorb    %ah, %ah
        int     $0x16
        movw    %ax, %si
        movw    %es:0x46c, %ax
        movw    %ax, %bx
        subw    %bp, %ax
        movw    %bx, %bp
        call    put_dec
        movb    $' ', %dl
        call    putc
        movw    %si, %ax
        call    put_hex16
        movb    $0x0d, %dl
        call    putc
        movb    $0x0a, %dl
        call    putc
        cmpw    $0x011b, %si
        jne     1b
        movw    $0x4c00, %ax
        int     $0x21

putc:
        movb    $0x02, %ah
        int     $0x21
        ret

put_hex16:
        movw    $4, %cx
1:      rolw    $4, %ax
        push    %ax
        andb    $0x0f, %al
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     2f
        addb    $'A' - '9' - 1, %al
2:      movb    %al, %dl
        call    putc
        pop     %ax
        loop    1b
        ret

put_dec:
        movw    $10, %bx
        xor     %cx, %cx
1:      xor     %dx, %dx
        divw    %bx
        push    %dx
        inc     %cx
        testw   %ax, %ax
        jnz     1b
2:      pop     %dx
        addb    $'0', %dl
        call    putc
        loop    2b
        ret
