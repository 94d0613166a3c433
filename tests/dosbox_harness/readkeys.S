# READKEYS.COM: reads keys with INT 16h AH=00h until Escape and prints one
# line per key: the timer ticks since the previous key (since the start for
# the first one) and the key word (scan code, character) in hex.

        .include "tools/dosbox/dostool.inc"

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
        call    newline
        cmpw    $0x011b, %si
        jne     1b
        movw    $0x4c00, %ax
        int     $0x21

        TOOL_OUTPUT

crlf_text:      .ascii  "\r\n$"
