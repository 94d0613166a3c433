# EXITWITH.COM n ...: prints its command line and "bye", then exits with
# status n (a decimal number, 0 when there is none).

        .code16
        .text
        .globl  _start
_start:
        movw    $args_text, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x81, %si              # echo the command tail up to its CR
1:      movb    (%si), %dl
        cmpb    $0x0d, %dl
        je      2f
        movb    $0x02, %ah
        int     $0x21
        inc     %si
        jmp     1b
2:      movw    $bye_text, %dx
        movb    $0x09, %ah
        int     $0x21

        movw    $0x81, %si
        xorb    %bl, %bl
3:      lodsb
        cmpb    $' ', %al
        je      3b
4:      subb    $'0', %al
        cmpb    $9, %al
        ja      5f
        movb    %al, %cl
        movb    $10, %al
        mulb    %bl
        addb    %cl, %al
        movb    %al, %bl
        lodsb
        jmp     4b
5:      movb    %bl, %al
        movb    $0x4c, %ah
        int     $0x21

args_text:      .ascii  "args:$"
bye_text:       .ascii  "\r\nbye\r\n$"
