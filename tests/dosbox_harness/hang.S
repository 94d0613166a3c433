# HANG.COM: never ends.

        .code16
        .text
        .globl  _start
_start:
        jmp     _start
