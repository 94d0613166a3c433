# HANG.COM: prints "waiting" and never ends.

        .code16
        .text
        .globl  _start
_start:
        movw    $text, %dx
        movb    $0x09, %ah
        int     $0x21
1:      jmp     1b

text:   .ascii  "waiting\r\n$"
