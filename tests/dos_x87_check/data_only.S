// Integer code, and data whose bytes read as coprocessor instructions (D9 E8
// is fld1, DB E3 fninit, 9B fwait): only code is disassembled, so the check
// passes.
    .code16
    .text
    .globl  plain_sample
plain_sample:
    mov     $looks_like_x87, %si
    ret
    .section .rodata
looks_like_x87:
    .byte   0xD9, 0xE8, 0xDB, 0xE3, 0x9B, 0xDD, 0x07
