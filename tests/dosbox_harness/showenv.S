# SHOWENV.COM: prints its environment, one variable a line.

        .code16
        .text
        .globl  _start
_start:
        movw    0x2c, %es
        xor     %di, %di
1:      cmpb    $0, %es:(%di)           # an empty string ends the block
        je      4f
2:      movb    %es:(%di), %dl
        inc     %di
        testb   %dl, %dl
        jz      3f
        movb    $0x02, %ah
        int     $0x21
        jmp     2b
3:      movb    $0x02, %ah
        movb    $0x0d, %dl
        int     $0x21
        movb    $0x0a, %dl
        int     $0x21
        jmp     1b
4:      movw    $0x4c00, %ax
        int     $0x21
